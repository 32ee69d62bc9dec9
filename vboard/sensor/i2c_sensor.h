// The sensor as an I2C slave on the GIO pins: decodes the bus, acknowledges, holds its registers.
#pragma once

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class SensorI2C {
 public:
  SensorI2C(Board &board, class Gio &gio);
  void configure(const BoardSettings &settings);

 private:
  Board &board_;
};

}  // namespace vb
