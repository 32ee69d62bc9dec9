// Sensor timing and exposure model derived from the sensor's registers.
#pragma once

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class SensorModel {
 public:
  SensorModel(Board &board, class SensorI2C &regs);
  void configure(const BoardSettings &settings);

 private:
  Board &board_;
};

}  // namespace vb
