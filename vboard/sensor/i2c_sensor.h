// The sensor as an I2C slave on the GIO pins: decodes the bus, acknowledges, holds its registers.
//
// It watches the resolved SCL and SDA levels: a start is SDA falling while
// SCL is high, a stop SDA rising while SCL is high; bits are sampled on rising
// SCL. It acknowledges a byte by pulling SDA low from the falling SCL edge
// after the eighth bit until the falling edge after the ninth clock. Address
// byte 0x80 writes (register pointer, then data bytes, auto-increment); 0x81
// reads from the register pointer, the slave driving SDA for eight bits and
// letting go for the master's acknowledge.
//
// It also checks that sensor commits (0x11 <- 0, then registers 2..24 in
// order, each followed by 0x11 <- 1) do not interleave, and records a board
// fault when they do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class Gio;

class SensorI2C {
 public:
  static constexpr int kWriteAddr = 0x80;
  static constexpr int kReadAddr = 0x81;
  static constexpr int kUpdateReg = 0x11;
  static constexpr int kFirstCommitReg = 2;
  static constexpr int kLastCommitReg = 24;
  // 0x11 <- 0, then each register followed by 0x11 <- 1.
  static constexpr int kCommitLength = 1 + 2 * (kLastCommitReg - kFirstCommitReg + 1);

  using RegObserver = std::function<void(int reg, std::uint8_t value)>;

  SensorI2C(Board &board, Gio &gio);
  ~SensorI2C();
  SensorI2C(const SensorI2C &) = delete;
  SensorI2C &operator=(const SensorI2C &) = delete;

  // Takes the acknowledge setting; a byte budget counts from here.
  void configure(const BoardSettings &settings);

  std::uint8_t reg(int i) const { return regs_[static_cast<std::uint8_t>(i)]; }
  void set_reg(int i, std::uint8_t v) { regs_[static_cast<std::uint8_t>(i)] = v; }
  // The register file and counters, for peek "sensor".
  json dump() const;

  // Transactions seen (at least one whole byte), and complete commits.
  std::uint64_t transactions() const { return transactions_; }
  std::uint64_t commits() const { return commits_; }
  bool commit_in_progress() const { return commit_active_; }

  // Reports a transaction still open on the bus (one the master abandoned
  // and nothing has followed yet), as the next start would; for the end of a run.
  void flush();

  // Hears every register value the master writes (acknowledged bytes only).
  void on_register(RegObserver fn) { observers_.push_back(std::move(fn)); }

 private:
  enum class Phase { idle, recv, ack_out, send, ack_in, ignore };

  struct Transaction {
    int addr = -1;
    int reg = -1;  // none yet
    std::vector<std::uint8_t> data;
    bool ack = true;
  };

  void on_lines(std::uint16_t levels, std::uint16_t changed);
  void on_start();
  void on_stop();
  void on_scl_rise();
  void on_scl_fall();
  void byte_received(std::uint8_t b);
  void begin_send();
  bool take_ack();
  void hold_sda_low(bool on);
  void finish();
  void check_commit(const Transaction &tx);

  Board &board_;
  Gio &gio_;
  int listener_;

  SensorAckSetting ack_;
  long acked_ = 0;  // bytes acknowledged since configure

  std::array<std::uint8_t, 256> regs_{};
  std::uint8_t ptr_ = 0;
  std::vector<RegObserver> observers_;

  // Bus decoding.
  bool scl_ = true;
  bool sda_ = true;
  bool holding_ = false;
  Phase phase_ = Phase::idle;
  bool in_tx_ = false;
  int bits_ = 0;
  std::uint8_t shift_ = 0;
  bool acking_ = false;     // this byte is being acknowledged
  bool nacked_ = false;     // a byte of this transaction went unacknowledged
  bool saw_ninth_ = false;  // the ninth clock's rising edge has come
  bool master_ack_ = false;
  bool reading_ = false;
  Transaction tx_;

  std::uint64_t transactions_ = 0;
  std::uint64_t commits_ = 0;
  bool commit_active_ = false;
  int commit_step_ = 0;  // next expected transaction of the commit
  bool commit_last_ack_ = false;
  // The commit has had a byte go unacknowledged (passed by time-out, or the
  // point where the master gave up: the wire shows no difference).
  bool commit_tainted_ = false;
  // Its 0x11 <- 0 is not yet followed by register 2: it may be step 31 of a
  // commit this check lost track of (register 17 is 0x11, SYS[17] often 0),
  // which 0x11 <- 1 would show.
  bool commit_tentative_ = false;
};

}  // namespace vb
