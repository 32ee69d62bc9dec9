// The sensor's timing and exposure, derived from its registers.
//
// The model fits the module's exposure tables exactly: a 12 MHz pixel clock,
// a line of 643 + 2 x reg3 clocks, a frame of (reg4 x 64 + reg5) lines, and an
// exposure of the frame's lines less (reg15 x 2 + reg14). Row 0 of the 60 Hz
// table (reg3 70, 485 lines, shutter 358) gives 783-clock lines of 65.25 us,
// 31.6 frames per second and 127 exposed lines: 8.29 ms, one half period of
// 60 Hz mains. Registers are latched at each frame start; a value written over
// the bus takes effect with the next frame.
#pragma once

#include <array>
#include <cstdint>

#include "sensor/registers.h"
#include "vboard/core/board.h"
#include "vboard/core/listeners.h"
#include "vboard/machine/settings.h"

namespace vb {

class SensorRegisters;

// What one frame is timed and exposed with.
struct SensorFrame {
  static constexpr std::uint32_t kPixelClockHz = 12'000'000;
  static constexpr std::uint32_t kLineBaseClocks = 643;
  // A frame never has fewer lines than the 480 it reads out plus blanking;
  // the tables' shortest frame is 485 lines, which is also the power-on value.
  static constexpr std::uint32_t kMinFrameLines = 485;
  static constexpr std::uint32_t kActiveLines = 480;

  std::uint32_t line_clocks = kLineBaseClocks;
  std::uint32_t frame_lines = kMinFrameLines;
  std::uint32_t exposure_lines = kMinFrameLines;
  double analog_gain = 1.0;
  std::array<double, 3> colour_gain{1.0, 1.0, 1.0};  // red, green, blue

  Nanos line_ns() const;
  Nanos frame_ns() const;
  // Time from frame start to the last active line read out: when the
  // preview engine has the whole picture.
  Nanos active_ns() const;
  double frame_rate() const;
  double exposure_s() const;
};

class SensorModel {
 public:
  // Registers 0 .. 24, by the numbers the module's image uses.
  using Registers = std::array<std::uint8_t, kSensorRegCount>;

  SensorModel(Board &board, SensorRegisters &regs);
  void configure(const BoardSettings &settings);

  // The timing, exposure and gains a register file gives.
  static SensorFrame derive(const Registers &regs);
  // Analog gain of register 16: 1.0 at 8, +1/40 per step.
  static double analog_gain(std::uint8_t reg16);
  // Per-channel gain of the colour registers 7, 8, 9: +1/32 per step.
  static double colour_gain(std::uint8_t value);
  // The pixels' own response per channel (red, green, blue): a touch weak in
  // blue, which the driver's middle colour levels (sensor blue 3, red
  // pre-gain 95 of 96) balance, so that white comes out white at 32, 32, 32.
  static constexpr std::array<double, 3> kNativeResponse{96.0 / 95.0, 1.0, 32.0 / 35.0};

  // Called at every frame start, after the registers have been latched.
  using FrameStartFn = Listeners<const SensorFrame &>::Fn;
  Subscription on_frame_start(FrameStartFn fn) { return listeners_.add(std::move(fn)); }

  bool streaming() const { return next_ != 0; }
  // The frame in progress (the one latched at the last frame start).
  const SensorFrame &frame() const { return frame_; }
  std::uint64_t frames_started() const { return frames_; }
  Nanos last_frame_start() const { return last_start_; }

 private:
  Registers read_registers() const;
  void start();
  void stop();
  void frame_start();

  Board &board_;
  SensorRegisters &regs_;
  Listeners<const SensorFrame &> listeners_;
  SensorFrame frame_;
  std::uint64_t frames_ = 0;
  Nanos last_start_ = 0;
  EventId next_ = 0;
};

}  // namespace vb
