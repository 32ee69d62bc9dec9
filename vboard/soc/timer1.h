// Timer 1: an up-counter clocked at 27 MHz / prescale from virtual time,
// wrapping at its period. The module's millisecond clock reads its count.
#pragma once

#include <cstdint>

#include "hw/regnames.h"
#include "vboard/core/board.h"
#include "vboard/core/mmio.h"
#include "vboard/machine/settings.h"

namespace vb {

class Timer1 {
 public:
  // The space the block decodes; its base, registers and names are the module's.
  static constexpr std::uint32_t kBytes = 0x20;
  static constexpr std::uint64_t kInputHz = 27'000'000;

  // Register offsets: the mode runs the count at 2 and stops it at anything else.
  static constexpr std::uint16_t kMode = regmap::kTimerMode.offset;
  static constexpr std::uint16_t kPrescale = regmap::kTimerPrescale.offset;
  static constexpr std::uint16_t kPeriod = regmap::kTimerPeriod.offset;
  static constexpr std::uint16_t kCount = regmap::kTimerCount.offset;
  static constexpr std::uint16_t kModeRun = regmap::kTimerModeRun;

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
  RegisterBank bank_{regnames::kTimer1Block.name, static_cast<std::uint32_t>(regnames::kTimer1Block.base),
                     kBytes, regnames::kTimer1Block.name_of};
  bool running_ = false;
  Nanos start_ = 0;
};

}  // namespace vb
