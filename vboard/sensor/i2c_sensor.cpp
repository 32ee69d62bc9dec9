#include "vboard/sensor/i2c_sensor.h"

#include <string>

#include "vboard/check/fail_points.h"
#include "vboard/gio/gio.h"

namespace vb {

SensorI2C::SensorI2C(Board &board, Gio &gio) : board_(board), gio_(gio) {
  scl_ = (gio_.line_levels() & Gio::kScl) != 0;
  sda_ = (gio_.line_levels() & Gio::kSda) != 0;
  listener_ =
      gio_.add_listener([this](std::uint16_t levels, std::uint16_t changed) { on_lines(levels, changed); });
  board_.attach<SensorI2C>(this);
}

SensorI2C::~SensorI2C() { gio_.remove_listener(listener_); }

void SensorI2C::configure(const BoardSettings &settings) {
  ack_ = settings.sensor;
  acked_ = 0;
}

json SensorI2C::dump() const {
  json regs = json::array();
  for (std::uint8_t v : regs_) regs.push_back(v);
  return {{"regs", regs}, {"transactions", transactions_}, {"commits", commits_}};
}

// SCL first: when a direction change moves both lines at once, the clock edge
// is taken before the data edge.
void SensorI2C::on_lines(std::uint16_t levels, std::uint16_t changed) {
  if (changed & Gio::kScl) {
    scl_ = (levels & Gio::kScl) != 0;
    if (scl_)
      on_scl_rise();
    else
      on_scl_fall();
  }
  if (changed & Gio::kSda) {
    sda_ = (levels & Gio::kSda) != 0;
    if (scl_) {
      if (sda_)
        on_stop();
      else
        on_start();
    }
  }
}

// A start while a transaction is open is a repeated start, or the master
// abandoned the transaction: either way it ends there.
void SensorI2C::on_start() {
  finish();
  hold_sda_low(false);
  in_tx_ = true;
  tx_ = Transaction{};
  phase_ = Phase::recv;
  bits_ = 0;
  shift_ = 0;
  nacked_ = false;
  reading_ = false;
}

void SensorI2C::on_stop() {
  finish();
  hold_sda_low(false);
  in_tx_ = false;
  phase_ = Phase::idle;
}

void SensorI2C::on_scl_rise() {
  switch (phase_) {
    case Phase::recv:
      if (bits_ < 8) {
        shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda_ ? 1 : 0));
        ++bits_;
      }
      break;
    case Phase::ack_out:
      saw_ninth_ = true;
      break;
    case Phase::send:
      ++bits_;
      break;
    case Phase::ack_in:
      saw_ninth_ = true;
      master_ack_ = !sda_;
      break;
    case Phase::idle:
    case Phase::ignore:
      break;
  }
}

void SensorI2C::on_scl_fall() {
  switch (phase_) {
    case Phase::recv:
      if (bits_ == 8) byte_received(shift_);
      break;
    case Phase::ack_out:
      if (!saw_ninth_) break;
      hold_sda_low(false);
      if (!reading_) {
        phase_ = Phase::recv;
        bits_ = 0;
        shift_ = 0;
      } else if (acking_) {
        tx_.reg = ptr_;
        begin_send();
      } else {
        phase_ = Phase::ignore;
      }
      break;
    case Phase::send:
      if (bits_ < 8) {
        hold_sda_low(((shift_ << bits_) & 0x80) == 0);
      } else {
        // Eight bits out: let go for the master's acknowledge.
        hold_sda_low(false);
        tx_.data.push_back(shift_);
        ++ptr_;
        phase_ = Phase::ack_in;
        saw_ninth_ = false;
      }
      break;
    case Phase::ack_in:
      if (!saw_ninth_) break;
      if (master_ack_)
        begin_send();
      else
        phase_ = Phase::ignore;  // not acknowledged: the last byte read
      break;
    case Phase::idle:
    case Phase::ignore:
      break;
  }
}

// Called at the falling edge after the eighth bit: the acknowledge slot begins.
void SensorI2C::byte_received(std::uint8_t b) {
  const bool first = tx_.addr < 0;
  const bool ours = !first || (b & 0xFE) == kWriteAddr;
  const bool refused = FailPoints::hit(board_, FailPoint::ack);  // injected: this byte goes unacknowledged
  acking_ = ours && !nacked_ && !refused && take_ack();
  if (!acking_) {
    nacked_ = true;
    tx_.ack = false;
  }
  if (first) {
    tx_.addr = b;
    reading_ = b == kReadAddr;
  } else if (tx_.reg < 0) {
    tx_.reg = b;
    if (acking_) ptr_ = b;
  } else {
    tx_.data.push_back(b);
    if (acking_) {
      const int r = ptr_++;
      regs_[r] = b;
      for (auto &fn : observers_) fn(r, b);
    }
  }
  phase_ = Phase::ack_out;
  saw_ninth_ = false;
  hold_sda_low(acking_);
}

void SensorI2C::begin_send() {
  shift_ = regs_[ptr_];
  bits_ = 0;
  phase_ = Phase::send;
  hold_sda_low((shift_ & 0x80) == 0);
}

bool SensorI2C::take_ack() {
  switch (ack_.mode) {
    case SensorAckSetting::Mode::always:
      return true;
    case SensorAckSetting::Mode::never:
      return false;
    case SensorAckSetting::Mode::bytes:
      if (acked_ >= ack_.bytes) return false;
      ++acked_;
      return true;
  }
  return false;
}

void SensorI2C::hold_sda_low(bool on) {
  if (holding_ == on) return;
  holding_ = on;
  gio_.pull_low(Gio::kSda, on);
}

void SensorI2C::flush() {
  if (!in_tx_ || tx_.addr < 0) return;
  finish();
  hold_sda_low(false);
  in_tx_ = false;
  phase_ = Phase::idle;
}

void SensorI2C::finish() {
  if (!in_tx_ || tx_.addr < 0) return;
  Transaction tx = std::move(tx_);
  tx_ = Transaction{};
  ++transactions_;
  json data = json::array();
  for (std::uint8_t b : tx.data) data.push_back(b);
  board_.emit(Ev::i2c, {{"addr", tx.addr},
                        {"reg", tx.reg < 0 ? json(nullptr) : json(tx.reg)},
                        {"data", data},
                        {"ack", tx.ack}});
  check_commit(tx);
}

namespace {
// Step s of a commit: register and value (-1: any value).
struct CommitStep {
  int reg;
  int value;
};
CommitStep commit_step(int s) {
  if (s == 0) return {SensorI2C::kUpdateReg, 0};
  if (s % 2 == 1) return {SensorI2C::kFirstCommitReg + (s - 1) / 2, -1};
  return {SensorI2C::kUpdateReg, 1};
}
}  // namespace

// A transaction that went unacknowledged and is not the commit's next step
// is the master giving the commit up (a failed acknowledge ends its
// transaction at once); so is a commit whose last transaction went
// unacknowledged, or one that had any byte go unacknowledged (a time-out
// let pass and a failed wait look the same on the wire), or one whose
// 0x11 <- 0 is followed by 0x11 <- 1 (it was step 31 of a commit the check
// lost, whose step 32 that is).
// None is a fault: the check of that commit just ends there.
void SensorI2C::check_commit(const Transaction &tx) {
  const bool single = tx.addr == kWriteAddr && tx.reg >= 0 && tx.data.size() == 1;
  auto matches = [&](int s) {
    const CommitStep st = commit_step(s);
    return single && tx.reg == st.reg && (st.value < 0 || tx.data[0] == st.value);
  };
  if (commit_active_) {
    if (matches(commit_step_)) {
      commit_last_ack_ = tx.ack;
      if (!tx.ack) commit_tainted_ = true;
      commit_tentative_ = false;
      if (++commit_step_ == kCommitLength) {
        commit_active_ = false;
        ++commits_;
      }
      return;
    }
    // What follows step 31 of a commit this check lost: 0x11 <- 1.
    const bool lost_step32 = commit_tentative_ && matches(2);
    if (commit_last_ack_ && tx.ack && !commit_tainted_ && !lost_step32) {
      const std::string at = " (at step " + std::to_string(commit_step_) + " of " +
                             std::to_string(kCommitLength) + ", expected register " +
                             std::to_string(commit_step(commit_step_).reg) + ")";
      if (matches(0))
        board_.fault("sensor: commit started while another is in progress" + at);
      else if (single)
        board_.fault("sensor: register " + std::to_string(tx.reg) + " written out of commit sequence" + at);
      else
        board_.fault("sensor: transaction at address " + std::to_string(tx.addr) + " inside a commit" + at);
    }
    commit_active_ = false;
  }
  if (matches(0)) {
    commit_active_ = true;
    commit_step_ = 1;
    commit_last_ack_ = tx.ack;
    commit_tainted_ = !tx.ack;
    commit_tentative_ = true;
  }
}

}  // namespace vb
