#include "vboard/sensor/sensor_registers.h"

#include "sensor/registers.h"
#include "vboard/check/fail_points.h"

namespace vb {

// ---- SensorAckPolicy -----------------------------------------------------------

void SensorAckPolicy::configure(const SensorAckSetting &setting) {
  setting_ = setting;
  acked_ = 0;
}

bool SensorAckPolicy::acknowledge(bool willing) {
  const bool refused = FailPoints::hit(board_, FailPoint::ack);  // injected: this byte goes unacknowledged
  if (!willing || refused) return false;
  switch (setting_.mode) {
    case SensorAckSetting::Mode::always:
      return true;
    case SensorAckSetting::Mode::never:
      return false;
    case SensorAckSetting::Mode::bytes:
      if (acked_ >= setting_.bytes) return false;
      ++acked_;
      return true;
  }
  return false;
}

// ---- SensorTransaction -----------------------------------------------------------

bool SensorTransaction::single_write() const {
  return addr == kSensorWriteAddr && reg >= 0 && data.size() == 1;
}

// ---- SensorRegisters -------------------------------------------------------------

SensorRegisters::SensorRegisters(Board &board) : board_(board), ack_(board) {}

void SensorRegisters::configure(const BoardSettings &settings) { ack_.configure(settings.sensor); }

json SensorRegisters::dump() const {
  json regs = json::array();
  for (std::uint8_t v : regs_) regs.push_back(v);
  return {{"regs", regs}, {"transactions", transactions_}};
}

void SensorRegisters::start() {
  tx_ = SensorTransaction{};
  nacked_ = false;
}

// The address names the sensor when its upper seven bits do; after a byte
// goes unacknowledged the rest of the transaction does too.
bool SensorRegisters::write(std::uint8_t b) {
  const bool first = tx_.addr < 0;
  const bool ours = !first || (b & 0xFE) == kSensorWriteAddr;
  const bool ack = ack_.acknowledge(ours && !nacked_);
  if (!ack) {
    nacked_ = true;
    tx_.ack = false;
  }
  if (first) {
    tx_.addr = b;
  } else if (tx_.reg < 0) {
    tx_.reg = b;
    if (ack) ptr_ = b;
  } else {
    tx_.data.push_back(b);
    if (ack) {
      const int r = ptr_++;
      regs_[static_cast<std::size_t>(r)] = b;
      registers_.notify(r, b);
    }
  }
  return ack;
}

std::uint8_t SensorRegisters::read() {
  if (tx_.reg < 0) tx_.reg = ptr_;
  sending_ = regs_[ptr_];
  return sending_;
}

void SensorRegisters::sent() {
  tx_.data.push_back(sending_);
  ++ptr_;
}

void SensorRegisters::stop() {
  if (tx_.addr < 0) return;  // a start and a stop with no byte between
  const SensorTransaction tx = std::move(tx_);
  tx_ = SensorTransaction{};
  ++transactions_;
  // The event is built only when the trace takes it: a load alone is 47 transactions.
  if (board_.trace().on(Ev::i2c)) {
    json data = json::array();
    for (std::uint8_t b : tx.data) data.push_back(b);
    board_.emit(Ev::i2c, {{"addr", tx.addr},
                          {"reg", tx.reg < 0 ? json(nullptr) : json(tx.reg)},
                          {"data", data},
                          {"ack", tx.ack}});
  }
  finished_.notify(tx);
}

}  // namespace vb
