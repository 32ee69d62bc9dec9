// Watches the sensor's finished transactions for commits (0x11 <- 0, then
// registers 2..24 in order, each followed by 0x11 <- 1) and records a board
// fault when one is interleaved with anything else.
//
// It sees only the wire, so it cannot always tell a commit the master gave up
// from a fault: a transaction that went unacknowledged and is not the
// commit's next step, a commit whose last transaction or any earlier byte went
// unacknowledged (a time-out let pass and a failed wait look the same), and a
// 0x11 <- 0 followed by 0x11 <- 1 (step 31 of a commit it lost track of,
// register 17 being 0x11, then step 32) end the check of that commit without
// a fault.
#pragma once

#include <cstdint>

#include "sensor/registers.h"
#include "vboard/core/board.h"
#include "vboard/core/listeners.h"

namespace vb {

class SensorRegisters;
struct SensorTransaction;

class SensorCommitMonitor {
 public:
  // 0x11 <- 0, then each register followed by 0x11 <- 1.
  static constexpr int kCommitLength = 1 + 2 * (kSensorLastSentReg - kSensorFirstSentReg + 1);

  SensorCommitMonitor(Board &board, SensorRegisters &regs);
  SensorCommitMonitor(const SensorCommitMonitor &) = delete;
  SensorCommitMonitor &operator=(const SensorCommitMonitor &) = delete;

  // Complete commits seen.
  std::uint64_t commits() const { return commits_; }
  bool in_progress() const { return active_; }

  // One finished transaction.
  void check(const SensorTransaction &tx);

 private:
  Board &board_;
  Subscription finished_;
  std::uint64_t commits_ = 0;
  bool active_ = false;
  int step_ = 0;  // next expected transaction of the commit
  bool last_ack_ = false;
  // A byte of the commit has gone unacknowledged.
  bool tainted_ = false;
  // Its 0x11 <- 0 is not yet followed by register 2: it may be step 31 of a
  // commit the check lost, which 0x11 <- 1 would show.
  bool tentative_ = false;
};

}  // namespace vb
