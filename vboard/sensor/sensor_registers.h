// The sensor's side of the bus: its register file behind the I2C target
// interface, and the policy that decides which bytes it acknowledges.
//
// Address byte 0x80 writes (register pointer, then data bytes, the pointer
// incrementing and wrapping at 256); 0x81 reads from the register pointer.
// Every finished transaction of at least one byte is counted, traced as an
// `i2c` event and handed to the transaction listeners (the commit monitor).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/core/listeners.h"
#include "vboard/machine/settings.h"
#include "vboard/sensor/i2c_target.h"

namespace vb {

// Whether the sensor acknowledges a byte it could take: the board setting
// (always, never, or a budget of bytes counted from configure) and the
// injected `ack` fail point, which every byte on the bus counts towards.
class SensorAckPolicy {
 public:
  explicit SensorAckPolicy(Board &board) : board_(board) {}
  void configure(const SensorAckSetting &setting);
  // `willing`: the byte is addressed to the sensor, and nothing before it in
  // its transaction went unacknowledged.
  bool acknowledge(bool willing);

 private:
  Board &board_;
  SensorAckSetting setting_;
  long acked_ = 0;  // bytes acknowledged since configure
};

// One finished transaction as the sensor saw it.
struct SensorTransaction {
  int addr = -1;
  int reg = -1;  // the register written first or read from; -1: none
  std::vector<std::uint8_t> data;
  bool ack = true;  // every byte the master sent was acknowledged
  // A write of one byte to one register.
  bool single_write() const;
};

class SensorRegisters final : public I2CTarget {
 public:
  using RegisterFn = Listeners<int, std::uint8_t>::Fn;
  using TransactionFn = Listeners<const SensorTransaction &>::Fn;

  explicit SensorRegisters(Board &board);
  // Takes the acknowledge setting; a byte budget counts from here.
  void configure(const BoardSettings &settings);

  std::uint8_t reg(int i) const { return regs_[static_cast<std::uint8_t>(i)]; }
  void set_reg(int i, std::uint8_t v) { regs_[static_cast<std::uint8_t>(i)] = v; }
  // Transactions seen (at least one whole byte).
  std::uint64_t transactions() const { return transactions_; }
  // The register file and the transaction count.
  json dump() const;

  // Hears every register value the master writes (acknowledged bytes only).
  Subscription on_register(RegisterFn fn) { return registers_.add(std::move(fn)); }
  // Hears every finished transaction, after its trace event.
  Subscription on_transaction(TransactionFn fn) { return finished_.add(std::move(fn)); }

  // ---- the target interface ----------------------------------------------------
  void start() override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void sent() override;
  void stop() override;

 private:
  Board &board_;
  SensorAckPolicy ack_;
  std::array<std::uint8_t, 256> regs_{};
  std::uint8_t ptr_ = 0;
  std::uint8_t sending_ = 0;  // the byte of a read going out
  SensorTransaction tx_;
  bool nacked_ = false;  // a byte of this transaction went unacknowledged
  std::uint64_t transactions_ = 0;
  Listeners<int, std::uint8_t> registers_;
  Listeners<const SensorTransaction &> finished_;
};

}  // namespace vb
