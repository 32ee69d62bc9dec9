// GIO port 2: output latches, directions, function select, open-drain lines.
//
// Every line of the port is open-drain with a pull-up: it is low when the
// master drives it low (direction output, latch 0) or a device pulls it low,
// and high otherwise. Listeners (the sensor's I2C slave, the waveform
// recorder) hear every change of a resolved level, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/core/listeners.h"
#include "vboard/machine/settings.h"

namespace vb {

class Gio {
 public:
  static constexpr int kPort = 2;
  static constexpr std::uint16_t kScl = 0x100;        // bit 8
  static constexpr std::uint16_t kSda = 0x200;        // bit 9
  static constexpr std::uint16_t kSensorCtl = 0x400;  // bit 10

  // As the board's start-up code leaves the port: every pin an input except
  // SENSOR_CTL, an output driven high; the I2C pins' latches high, so the bus
  // idles high whichever way its pins point.
  static constexpr std::uint16_t kResetDir = 0xFBFF;  // 1 = input
  static constexpr std::uint16_t kResetLatch = 0x0700;
  static constexpr std::uint16_t kResetFsel0 = 0x0007;  // function select word 0

  // levels: every resolved level now; changed: the lines that changed.
  using Listener = Listeners<std::uint16_t, std::uint16_t>::Fn;

  // One call of the GIO services, for tests that assert exact pin sequences.
  struct Call {
    enum Op { set, clear, get, get_dir, set_dir, get_fsel, set_fsel } op;
    int port;
    std::uint16_t arg;     // mask, direction or function-select word
    std::uint32_t result;  // what a read returned
    Nanos t;               // virtual time of the call
  };

  explicit Gio(Board &board);
  ~Gio();
  Gio(const Gio &) = delete;
  Gio &operator=(const Gio &) = delete;
  void configure(const BoardSettings &settings);

  // ---- the GIO services (port words are 16 bits) --------------------------
  void set_bits(int port, std::uint16_t mask);
  void clear_bits(int port, std::uint16_t mask);
  std::uint32_t levels(int port);
  std::uint16_t dir(int port);
  void set_dir(int port, std::uint16_t dir);
  std::uint16_t fsel0();
  void set_fsel0(std::uint16_t value);

  // ---- devices on the lines -----------------------------------------------------
  // A device pulls the lines in `mask` low (on) or lets them go (off).
  void pull_low(std::uint16_t mask, bool on);
  // Hears every change of a resolved level until the subscription goes.
  Subscription add_listener(Listener fn) { return listeners_.add(std::move(fn)); }

  // Present state, without a platform call.
  std::uint16_t line_levels() const { return levels_; }
  std::uint16_t latch() const { return latch_; }
  std::uint16_t direction() const { return dir_; }
  std::uint16_t function_select0() const { return fsel0_; }

  // A read of the levels right after another with the same answer, and no
  // platform call between: the module is polling (the acknowledge wait).
  // After kSpinReads such reads nothing can change before the next board
  // event (no line moves unless the master moves it), so time skips to it.
  // The spin holds only up to the next platform call: a read that follows
  // anything but the last poll (the wait over, the next byte clocked out)
  // is the first of a new wait, and never skips.
  static constexpr int kSpinReads = 32;
  void note_poll(std::uint32_t value);
  bool spinning() const { return spin_reads_ >= kSpinReads && board_.calls() == spin_call_; }

  // ---- call log (off unless a test asks for it) -------------------------------
  void log_calls(bool on) { logging_ = on; }
  const std::vector<Call> &calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }

 private:
  bool port_ok(int port, const char *what);
  std::uint16_t resolve() const;
  void update();
  void log(Call::Op op, int port, std::uint16_t arg, std::uint32_t result = 0);

  Board &board_;
  std::uint16_t latch_ = kResetLatch;
  std::uint16_t dir_ = kResetDir;
  std::uint16_t fsel0_ = kResetFsel0;
  std::uint16_t pulled_ = 0;
  std::uint16_t levels_;

  Listeners<std::uint16_t, std::uint16_t> listeners_;
  bool notifying_ = false;

  bool logging_ = false;
  std::vector<Call> calls_;

  std::uint64_t spin_call_ = 0;  // board call count after the last read
  std::uint32_t spin_value_ = 0;
  int spin_reads_ = 0;
};

}  // namespace vb
