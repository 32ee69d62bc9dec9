// The sensor model against the module's exposure tables, and its frame flow.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/vboard/picture/picture_fixture.h"
#include "vboard/sensor/sensor_model.h"

namespace {

using picture::ExpRowT;
using vb::SensorModel;

SensorModel::Registers row_registers(const ExpRowT &r) {
  SensorModel::Registers regs{};
  regs[3] = static_cast<std::uint8_t>(r.pixClk);
  regs[4] = static_cast<std::uint8_t>(r.frameLines >> 6);
  regs[5] = static_cast<std::uint8_t>(r.frameLines & 0x3f);
  regs[14] = static_cast<std::uint8_t>(r.shutter & 1);
  regs[15] = static_cast<std::uint8_t>(r.shutter >> 1);
  return regs;
}

// Every row of both tables: the row's frame rate within 5%, and an exposure
// of row + 1 half periods of the mains within 5%.
TEST(SensorModelFit, EveryExposureRowGivesItsFrameRateAndHalfMainsPeriods) {
  struct Table {
    const std::array<ExpRowT, 10> *rows;
    double mains_hz;
  };
  for (Table t : {Table{&picture::kTab60, 60.0}, Table{&picture::kTab50, 50.0}}) {
    for (int i = 0; i < 10; ++i) {
      const ExpRowT &r = t.rows->at(static_cast<std::size_t>(i));
      SCOPED_TRACE(testing::Message() << t.mains_hz << " Hz row " << i);
      vb::SensorFrame f = SensorModel::derive(row_registers(r));
      EXPECT_EQ(f.line_clocks, 643u + 2u * static_cast<unsigned>(r.pixClk));
      EXPECT_EQ(f.frame_lines, static_cast<unsigned>(r.frameLines));
      EXPECT_EQ(f.exposure_lines, static_cast<unsigned>(r.frameLines - r.shutter));
      EXPECT_NEAR(f.frame_rate(), r.frameRate, 0.05 * r.frameRate);
      const double half_periods = f.exposure_s() * 2.0 * t.mains_hz;
      EXPECT_NEAR(half_periods, i + 1, 0.05 * (i + 1));
    }
  }
}

TEST(SensorModelFit, TimingFromTheRegistersInNanoseconds) {
  // 60 Hz row 0: 783 clocks a line, 485 lines: 379755 clocks at 12 MHz.
  vb::SensorFrame f = SensorModel::derive(row_registers(picture::kTab60[0]));
  EXPECT_EQ(f.line_ns(), 65250u);
  EXPECT_EQ(f.frame_ns(), 31'646'250u);
  EXPECT_EQ(f.active_ns(), 31'320'000u);
  // 60 Hz row 9: 791 clocks, 1263 lines.
  f = SensorModel::derive(row_registers(picture::kTab60[9]));
  EXPECT_EQ(f.frame_ns(), 83'252'750u);
}

TEST(SensorModelFit, OutOfTableRegistersStayPhysical) {
  SensorModel::Registers regs{};  // power-on: all zero
  vb::SensorFrame f = SensorModel::derive(regs);
  EXPECT_EQ(f.frame_lines, 485u);  // never fewer than the readout needs
  EXPECT_EQ(f.exposure_lines, 485u);
  EXPECT_DOUBLE_EQ(f.analog_gain, 1.0);
  regs[4] = 7;
  regs[5] = 37;
  regs[15] = 255;  // a shutter longer than the frame still exposes one line
  regs[14] = 1;
  EXPECT_EQ(SensorModel::derive(regs).exposure_lines, 1u);
}

TEST(SensorModelGain, AnalogAndColourGainsGrowWithTheirRegisters) {
  SensorModel::Registers regs{};
  regs[16] = 8;
  const double g8 = SensorModel::derive(regs).analog_gain;
  regs[16] = 22;  // level 64's sensor gain 14
  const double g22 = SensorModel::derive(regs).analog_gain;
  EXPECT_DOUBLE_EQ(g8, 1.0);
  EXPECT_DOUBLE_EQ(g22, 1.0 + 14 / 40.0);
  // Red 9, green 8, blue 7; the module's colour values run 0..15.
  regs[9] = 12;
  regs[8] = 0;
  regs[7] = 15;
  vb::SensorFrame f = SensorModel::derive(regs);
  EXPECT_DOUBLE_EQ(f.colour_gain[0], 96.0 / 95.0 * (1.0 + 12 / 32.0));
  EXPECT_DOUBLE_EQ(f.colour_gain[1], 1.0);
  EXPECT_DOUBLE_EQ(f.colour_gain[2], 32.0 / 35.0 * (1.0 + 15 / 32.0));
}

class SensorFlow : public picture::PictureTest {};

// Register writes take effect at the next frame start, not mid-frame.
TEST_F(SensorFlow, NewRegistersTakeEffectAtTheNextFrameStart) {
  std::vector<vb::Nanos> starts;
  const vb::Subscription heard =
      m.sensor.on_frame_start([&](const vb::SensorFrame &) { starts.push_back(m.board.now()); });
  picture::set_row(m.sensor_regs, picture::kTab60[0]);
  run_frames(1);  // frame 1 runs with row 0
  picture::set_row(m.sensor_regs, picture::kTab60[9]);
  run_frames(2);  // frame 1 ends as it began; frame 2 is row 9
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], 0u);
  EXPECT_EQ(starts[1] - starts[0], 31'646'250u);
  EXPECT_EQ(starts[2] - starts[1], 83'252'750u);
  EXPECT_EQ(m.sensor.frame().frame_lines, 1263u);
}

TEST_F(SensorFlow, NoFramesWhileTheSensorDoesNotStream) {
  vb::BoardSettings s;
  s.frames = false;
  m.configure(s);
  m.board.advance(200 * vb::kMs);
  EXPECT_EQ(m.sensor.frames_started(), 0u);
  EXPECT_TRUE(irqs().empty());
  s.frames = true;
  m.configure(s);
  const vb::Nanos on = m.board.now();
  m.board.advance(1 * vb::kMs);
  EXPECT_EQ(m.sensor.frames_started(), 1u);
  EXPECT_EQ(m.sensor.last_frame_start(), on);
  EXPECT_EQ(irq_times(4), std::vector<vb::Nanos>{on});
}

}  // namespace
