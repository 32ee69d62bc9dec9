#include "vboard/sensor/sensor_model.h"

namespace vb {

SensorModel::SensorModel(Board &board, class SensorI2C &regs) : board_(board) {}

void SensorModel::configure(const BoardSettings &) {}

}  // namespace vb
