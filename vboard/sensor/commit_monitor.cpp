/*
 * Runs a small state machine, fed one finished transaction at a time by the subscription made in
 * the constructor. The expected step advances it; anything else ends the commit, with a fault only
 * when no missed acknowledge or doubtful start could explain the break.
 */
#include "vboard/sensor/commit_monitor.h"

#include <string>

#include "vboard/sensor/sensor_registers.h"

namespace vb {

namespace {
// Step s of a commit: register and value (-1: any value).
struct CommitStep {
  int reg;
  int value;
};
// Odd steps walk the registers, later even ones write 1: step 31 is register 2 + 15 = 17, step 32
// the 0x11 <- 1 after it.
CommitStep commit_step(int s) {
  if (s == 0) return {kSensorUpdateReg, 0};
  if (s % 2 == 1) return {kSensorFirstSentReg + (s - 1) / 2, -1};
  return {kSensorUpdateReg, 1};
}
}  // namespace

SensorCommitMonitor::SensorCommitMonitor(Board &board, SensorRegisters &regs)
    : board_(board), finished_(regs.on_transaction([this](const SensorTransaction &tx) { check(tx); })) {}

void SensorCommitMonitor::check(const SensorTransaction &tx) {
  const bool single = tx.single_write();
  // `single` is tested first, so data[0] is read only for a single write.
  auto matches = [&](int s) {
    const CommitStep st = commit_step(s);
    return single && tx.reg == st.reg && (st.value < 0 || tx.data[0] == st.value);
  };
  if (active_) {
    if (matches(step_)) {
      last_ack_ = tx.ack;
      if (!tx.ack) tainted_ = true;
      tentative_ = false;
      if (++step_ == kCommitLength) {
        active_ = false;
        ++commits_;
      }
      return;
    }
    // What follows step 31 of a commit the check lost: 0x11 <- 1.
    const bool lost_step32 = tentative_ && matches(2);
    if (last_ack_ && tx.ack && !tainted_ && !lost_step32) {
      const std::string at = " (at step " + std::to_string(step_) + " of " + std::to_string(kCommitLength) +
                             ", expected register " + std::to_string(commit_step(step_).reg) + ")";
      if (matches(0))
        board_.fault("sensor: commit started while another is in progress" + at);
      else if (single)
        board_.fault("sensor: register " + std::to_string(tx.reg) + " written out of commit sequence" + at);
      else
        board_.fault("sensor: transaction at address " + std::to_string(tx.addr) + " inside a commit" + at);
    }
    active_ = false;
  }
  // Also reached after a broken commit: the 0x11 <- 0 that interrupted one opens the next.
  if (matches(0)) {
    active_ = true;
    step_ = 1;
    last_ack_ = tx.ack;
    tainted_ = !tx.ack;
    tentative_ = true;
  }
}

}  // namespace vb
