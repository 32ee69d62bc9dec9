#include "vboard/sensor/i2c_target.h"

#include "vboard/gio/gio.h"

namespace vb {

I2CTargetDecoder::I2CTargetDecoder(Gio &gio, I2CTarget &target)
    : gio_(gio),
      target_(target),
      lines_(gio_.add_listener(
          [this](std::uint16_t levels, std::uint16_t changed) { on_lines(levels, changed); })),
      scl_((gio_.line_levels() & Gio::kScl) != 0),
      sda_((gio_.line_levels() & Gio::kSda) != 0) {}

// SCL first: when a direction change moves both lines at once, the clock edge
// is taken before the data edge.
void I2CTargetDecoder::on_lines(std::uint16_t levels, std::uint16_t changed) {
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
void I2CTargetDecoder::on_start() {
  end_transaction();
  in_tx_ = true;
  addressed_ = false;
  reading_ = false;
  target_.start();
  phase_ = Phase::recv;
  bits_ = 0;
  shift_ = 0;
}

void I2CTargetDecoder::on_stop() {
  end_transaction();
  phase_ = Phase::idle;
}

void I2CTargetDecoder::flush() {
  if (!in_tx_ || !addressed_) return;
  end_transaction();
  phase_ = Phase::idle;
}

void I2CTargetDecoder::end_transaction() {
  if (in_tx_) {
    in_tx_ = false;
    target_.stop();
  }
  hold_sda_low(false);
}

void I2CTargetDecoder::on_scl_rise() {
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

void I2CTargetDecoder::on_scl_fall() {
  switch (phase_) {
    case Phase::recv:
      if (bits_ == 8) byte_received();
      break;
    case Phase::ack_out:
      if (!saw_ninth_) break;
      hold_sda_low(false);
      if (!reading_) {
        phase_ = Phase::recv;
        bits_ = 0;
        shift_ = 0;
      } else if (acking_) {
        begin_send();
      } else {
        phase_ = Phase::ignore;  // a read nobody answers
      }
      break;
    case Phase::send:
      if (bits_ < 8) {
        hold_sda_low(((shift_ << bits_) & 0x80) == 0);
      } else {
        // Eight bits out: let go for the master's acknowledge.
        hold_sda_low(false);
        target_.sent();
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

// At the falling edge after the eighth bit: the acknowledge slot begins.
void I2CTargetDecoder::byte_received() {
  acking_ = target_.write(shift_);
  if (!addressed_) {
    addressed_ = true;
    reading_ = (shift_ & 1) != 0;
  }
  phase_ = Phase::ack_out;
  saw_ninth_ = false;
  hold_sda_low(acking_);
}

void I2CTargetDecoder::begin_send() {
  shift_ = target_.read();
  bits_ = 0;
  phase_ = Phase::send;
  hold_sda_low((shift_ & 0x80) == 0);
}

void I2CTargetDecoder::hold_sda_low(bool on) {
  if (holding_ == on) return;
  holding_ = on;
  gio_.pull_low(Gio::kSda, on);
}

}  // namespace vb
