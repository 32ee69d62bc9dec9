#include "vboard/sensor/i2c_sensor.h"

namespace vb {

SensorI2C::SensorI2C(Board &board, class Gio &gio) : board_(board) {}

void SensorI2C::configure(const BoardSettings &) {}

}  // namespace vb
