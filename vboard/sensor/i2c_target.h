// An I2C target on the GIO pins: the bit-level decoder, and the narrow
// interface through which it asks a device what to answer.
//
// The decoder watches the resolved SCL and SDA levels: a start is SDA falling
// while SCL is high, a stop SDA rising while SCL is high; bits are sampled on
// rising SCL. It acknowledges a byte by pulling SDA low from the falling SCL
// edge after the eighth bit until the falling edge after the ninth clock. The
// first byte of a transaction is the address; when its low bit asks for a
// read and the target acknowledges it, the decoder drives SDA with the
// target's bytes, eight bits each, and lets go for the master's acknowledge.
#pragma once

#include <cstdint>

#include "vboard/core/listeners.h"

namespace vb {

class Gio;

// What a device on the bus answers at each step of a transaction.
class I2CTarget {
 public:
  virtual ~I2CTarget() = default;
  // A start condition: a transaction begins. Every start is followed by
  // exactly one stop(), whatever ends the transaction.
  virtual void start() = 0;
  // A byte the master sent, the address byte first. The answer is the
  // acknowledge: true pulls SDA low in the ninth clock.
  virtual bool write(std::uint8_t byte) = 0;
  // The next byte of a read, to be driven onto SDA.
  virtual std::uint8_t read() = 0;
  // The byte read() gave has gone out whole.
  virtual void sent() = 0;
  // The transaction ends: a stop, a repeated start, or the end of a run.
  virtual void stop() = 0;
};

class I2CTargetDecoder {
 public:
  I2CTargetDecoder(Gio &gio, I2CTarget &target);
  I2CTargetDecoder(const I2CTargetDecoder &) = delete;
  I2CTargetDecoder &operator=(const I2CTargetDecoder &) = delete;

  // Ends a transaction still open on the bus (one the master abandoned and
  // nothing has followed yet) as the next start would; for the end of a run.
  // A start with no byte after it stays open.
  void flush();

 private:
  enum class Phase { idle, recv, ack_out, send, ack_in, ignore };

  void on_lines(std::uint16_t levels, std::uint16_t changed);
  void on_start();
  void on_stop();
  void end_transaction();
  void on_scl_rise();
  void on_scl_fall();
  void byte_received();
  void begin_send();
  void hold_sda_low(bool on);

  Gio &gio_;
  I2CTarget &target_;
  Subscription lines_;

  bool scl_ = true;
  bool sda_ = true;
  bool holding_ = false;  // this side pulls SDA low
  Phase phase_ = Phase::idle;
  bool in_tx_ = false;      // a start has come, its stop not yet
  bool addressed_ = false;  // the transaction has had its address byte
  bool reading_ = false;    // the address asked for a read
  int bits_ = 0;
  std::uint8_t shift_ = 0;
  bool acking_ = false;     // the last byte received is being acknowledged
  bool saw_ninth_ = false;  // the ninth clock's rising edge has come
  bool master_ack_ = false;
};

}  // namespace vb
