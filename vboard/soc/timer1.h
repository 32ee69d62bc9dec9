// Timer 1: an up-counter clocked at 27 MHz / prescale from virtual time,
// wrapping at its period. The module's millisecond clock reads its count.
#pragma once

#include <cstdint>

#include "vboard/core/board.h"
#include "vboard/core/mmio.h"
#include "vboard/machine/settings.h"

namespace vb {

class Timer1 {
 public:
  static constexpr std::uint32_t kBase = 0x30080;
  static constexpr std::uint32_t kBytes = 0x20;
  static constexpr std::uint64_t kInputHz = 27'000'000;

  // Register offsets.
  static constexpr std::uint16_t kMode = 0x00;      // 2 runs, anything else stops
  static constexpr std::uint16_t kPrescale = 0x04;  // division - 1
  static constexpr std::uint16_t kPeriod = 0x06;    // counts per wrap - 1
  static constexpr std::uint16_t kCount = 0x0a;     // read only: current count
  static constexpr std::uint16_t kModeRun = 2;

  explicit Timer1(Board &board);
  Timer1(const Timer1 &) = delete;
  Timer1 &operator=(const Timer1 &) = delete;

  // The timer has no board settings.
  void configure(const BoardSettings &settings);

  RegisterBank &bank() { return bank_; }
  bool running() const { return running_; }
  // The count a load of register 0x0a would see now.
  std::uint16_t count() const;
  // Virtual time at which the count last started from 0.
  Nanos started_at() const { return start_; }

 private:
  Board &board_;
  RegisterBank bank_{"timer1", kBase, kBytes};
  bool running_ = false;
  Nanos start_ = 0;
};

}  // namespace vb
