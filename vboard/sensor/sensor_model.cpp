/*
 * Turns register bytes into frame timing and gains, and runs the frame clock from them.
 * configure() starts or stops a chain of board events in which each frame start latches the
 * registers, books the next start one frame length later and then tells the listeners. next_
 * doubles as the streaming flag, so it must be nonzero exactly while a start is booked.
 */
#include "vboard/sensor/sensor_model.h"

#include <algorithm>

#include "vboard/sensor/sensor_registers.h"

namespace vb {

// ---- SensorFrame ----------------------------------------------------------------

Nanos SensorFrame::line_ns() const { return static_cast<Nanos>(line_clocks) * kSec / kPixelClockHz; }

Nanos SensorFrame::frame_ns() const {
  // One product before the division so that long frames do not accumulate
  // the rounding of a line.
  return static_cast<Nanos>(line_clocks) * frame_lines * kSec / kPixelClockHz;
}

// Counted over 480 lines whatever the frame length: at 783 clocks a line, 31.32 ms.
Nanos SensorFrame::active_ns() const {
  return static_cast<Nanos>(line_clocks) * kActiveLines * kSec / kPixelClockHz;
}

double SensorFrame::frame_rate() const {
  return static_cast<double>(kPixelClockHz) / (static_cast<double>(line_clocks) * frame_lines);
}

double SensorFrame::exposure_s() const {
  return static_cast<double>(line_clocks) * exposure_lines / kPixelClockHz;
}

// ---- SensorModel ----------------------------------------------------------------

SensorModel::SensorModel(Board &board, SensorRegisters &regs) : board_(board), regs_(regs) {}

void SensorModel::configure(const BoardSettings &settings) {
  if (settings.frames && !streaming()) start();
  if (!settings.frames && streaming()) stop();
}

double SensorModel::analog_gain(std::uint8_t reg16) {
  // Codes below 8 are unity: the module never programs them.
  return 1.0 + std::max(0, static_cast<int>(reg16) - 8) / 40.0;
}

double SensorModel::colour_gain(std::uint8_t value) { return 1.0 + value / 32.0; }

SensorFrame SensorModel::derive(const Registers &r) {
  SensorFrame f;
  f.line_clocks = SensorFrame::kLineBaseClocks + 2u * r[kSensorPixClk];
  // High byte 7 and low byte 37 give 7 x 64 + 37 = 485; smaller sums are raised to the minimum.
  f.frame_lines =
      std::max<std::uint32_t>(SensorFrame::kMinFrameLines, r[kSensorLinesHi] * 64u + r[kSensorLinesLo]);
  const std::uint32_t shutter = r[kSensorShutterHi] * 2u + r[kSensorShutterLo];
  // At least one line is always exposed.
  f.exposure_lines = shutter < f.frame_lines ? f.frame_lines - shutter : 1;
  f.analog_gain = analog_gain(r[kSensorGain]);
  f.colour_gain = {kNativeResponse[0] * colour_gain(r[kSensorRed]),
                   kNativeResponse[1] * colour_gain(r[kSensorGreen]),
                   kNativeResponse[2] * colour_gain(r[kSensorBlue])};
  return f;
}

SensorModel::Registers SensorModel::read_registers() const {
  Registers r{};
  for (int i = 0; i < kSensorRegCount; ++i) r[static_cast<std::size_t>(i)] = regs_.reg(i);
  return r;
}

// The first frame goes through the event queue even at zero delay, so its registers are read when
// the event runs, not here.
void SensorModel::start() {
  next_ = board_.after(0, kPrioSensor, [this] { frame_start(); });
}

void SensorModel::stop() {
  board_.cancel(next_);
  next_ = 0;
}

void SensorModel::frame_start() {
  frame_ = derive(read_registers());
  ++frames_;
  last_start_ = board_.now();
  // Booked before the listeners run, so streaming() holds during their calls and a stop made from
  // one cancels this event.
  next_ = board_.after(frame_.frame_ns(), kPrioSensor, [this] { frame_start(); });
  listeners_.notify(frame_);
}

}  // namespace vb
