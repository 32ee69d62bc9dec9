// Timer 1: counts from virtual time at 27 MHz / prescale, wrapping at the period.
#pragma once

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class Timer1 {
 public:
  Timer1(Board &board);
  void configure(const BoardSettings &settings);

 private:
  Board &board_;
};

}  // namespace vb
