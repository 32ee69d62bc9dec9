// Shared set-up for the picture tests: the exposure and brightness tables as
// the module holds them, the register values a level gives, the preview
// registers as the module initialises them, interrupt recording and the
// luma measure the automatic exposure loop makes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/board_test.h"
#include "vboard/kernel/kernel.h"

namespace picture {

struct ExpRowT {
  int pixClk, frameLines, shutter, reg13, frameRate;
};
// The module's two exposure tables, restated.
inline constexpr std::array<ExpRowT, 10> kTab60{{{70, 485, 358, 53, 31},
                                                 {70, 485, 230, 141, 31},
                                                 {70, 485, 103, 33, 31},
                                                 {96, 485, 7, 63, 30},
                                                 {64, 648, 1, 32, 24},
                                                 {74, 758, 1, 47, 20},
                                                 {64, 907, 1, 19, 17},
                                                 {94, 962, 1, 49, 15},
                                                 {76, 1131, 1, 31, 13},
                                                 {74, 1263, 1, 37, 12}}};
inline constexpr std::array<ExpRowT, 10> kTab50{{{66, 485, 331, 37, 32},
                                                 {68, 485, 178, 26, 32},
                                                 {68, 485, 24, 56, 32},
                                                 {102, 567, 1, 153, 25},
                                                 {78, 751, 1, 161, 20},
                                                 {72, 914, 1, 22, 17},
                                                 {82, 1040, 1, 39, 14},
                                                 {90, 1166, 1, 151, 12},
                                                 {78, 1351, 1, 161, 11},
                                                 {86, 1471, 1, 41, 10}}};

struct BrightRowT {
  int row, sensorGain, globalGainStep;
};
// The module's brightness table: level L is entry L - 1.
std::array<BrightRowT, 64> bright_tab();

// What the module programs for one level: sensor registers 3, 4, 5, 14, 15,
// 16 and the preview global gain.
struct LevelRegs {
  std::uint8_t reg3, reg4, reg5, reg14, reg15, reg16;
  std::uint16_t global;
};
LevelRegs level_regs(const std::array<ExpRowT, 10> &tab, int level);
// The sensor registers of an exposure row alone.
void set_row(vb::SensorRegisters &s, const ExpRowT &row);

class PictureTest : public vbtest::BoardTest {
 protected:
  PictureTest();
  ~PictureTest() override;

  vb::RegisterBank &preview() { return m.blocks.preview(); }
  vb::RegisterBank &ccdc() { return m.blocks.ccdc(); }

  // The preview registers as the module's initialisation leaves them, the
  // capture size, the colour levels 32 of a default start, the controller on.
  void init_preview(std::uint32_t cap_addr = 32);
  void set_cap_addr(std::uint32_t addr);
  void set_size(int width);  // 640, 320 or 160, as the module's resolution setup
  void enable_input(bool on) { preview().write(0x00, on ? 1 : 0); }
  void apply_level(const std::array<ExpRowT, 10> &tab, int level);

  // Interrupts 4 and 5 as (line, time) in order of delivery.
  const std::vector<std::pair<unsigned, vb::Nanos>> &irqs() const;
  std::vector<vb::Nanos> irq_times(unsigned line) const;

  // Runs until just after the n-th frame from now has been written (or
  // would have been): n frame starts, then the 480 lines of the last.
  void run_frames(int n);
  // Y value of a frame at `cap_addr`: mean of the luma bytes over `bytes`,
  // halved, as the automatic exposure loop measures it.
  double y_value(std::uint32_t cap_addr, std::size_t bytes) const;
  const std::uint8_t *frame_at(std::uint32_t cap_addr) const {
    return reinterpret_cast<const std::uint8_t *>(static_cast<std::uintptr_t>(vb::kFrameMemBase) + cap_addr);
  }
};

namespace detail {

inline std::vector<std::pair<unsigned, vb::Nanos>> g_irqs;

inline void record_irq(int irq, void *, struct pt_regs *) {
  detail::g_irqs.emplace_back(static_cast<unsigned>(irq), vb::Board::current().now());
}

}  // namespace detail

inline std::array<BrightRowT, 64> bright_tab() {
  struct Group {
    int row;
    std::vector<int> gain, step;
  };
  const Group groups[] = {
      {0, {0, 2, 4, 4, 5}, {0, 0, 0, 1, 1}},
      {1, {0, 1, 2, 3, 4}, {0, 0, 1, 2, 3}},
      {2, {0, 1, 2, 3, 4}, {3, 3, 4, 4, 4}},
      {3, {0, 1, 2, 3, 4, 5, 6}, {4, 4, 4, 4, 5, 5, 5}},
      {4, {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}, {6, 6, 6, 6, 6, 7, 7, 7, 7, 7}},
      {5,
       {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 14, 14, 15, 15},
       {8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 10, 10, 11, 11, 12}},
      {6, {9, 10, 11, 12}, {13, 14, 15, 16}},
      {7, {8, 9, 10, 11}, {15, 16, 17, 18}},
      {8, {9, 10, 11, 12}, {18, 18, 18, 18}},
      {9, {11, 12, 13, 14}, {17, 18, 19, 20}},
  };
  std::array<BrightRowT, 64> out{};
  std::size_t i = 0;
  for (const Group &g : groups)
    for (std::size_t k = 0; k < g.gain.size(); ++k) out.at(i++) = {g.row, g.gain[k], g.step[k]};
  EXPECT_EQ(i, 64u);
  return out;
}

inline LevelRegs level_regs(const std::array<ExpRowT, 10> &tab, int level) {
  const BrightRowT b = bright_tab().at(static_cast<std::size_t>(level - 1));
  const ExpRowT &r = tab.at(static_cast<std::size_t>(b.row));
  return {static_cast<std::uint8_t>(r.pixClk),
          static_cast<std::uint8_t>(r.frameLines >> 6),
          static_cast<std::uint8_t>(r.frameLines & 0x3f),
          static_cast<std::uint8_t>(r.shutter & 1),
          static_cast<std::uint8_t>(r.shutter >> 1),
          static_cast<std::uint8_t>(b.sensorGain + 8),
          static_cast<std::uint16_t>(24 * b.globalGainStep + 192)};
}

inline void set_row(vb::SensorRegisters &s, const ExpRowT &r) {
  s.set_reg(3, static_cast<std::uint8_t>(r.pixClk));
  s.set_reg(4, static_cast<std::uint8_t>(r.frameLines >> 6));
  s.set_reg(5, static_cast<std::uint8_t>(r.frameLines & 0x3f));
  s.set_reg(14, static_cast<std::uint8_t>(r.shutter & 1));
  s.set_reg(15, static_cast<std::uint8_t>(r.shutter >> 1));
}

inline PictureTest::PictureTest() {
  detail::g_irqs.clear();
  EXPECT_EQ(m.kernel().request_irq(4, detail::record_irq, SA_INTERRUPT, "test4", nullptr), 0);
  EXPECT_EQ(m.kernel().request_irq(5, detail::record_irq, SA_INTERRUPT, "test5", nullptr), 0);
}

inline PictureTest::~PictureTest() { detail::g_irqs.clear(); }

inline void PictureTest::init_preview(std::uint32_t cap_addr) {
  // The module's preview initialisation values for the registers the
  // engine reads, then a default start's colour levels (32, 32, 32:
  // pre-gains red 95, green 96, blue 96; sensor blue 3).
  const std::pair<std::uint16_t, std::uint16_t> init[] = {
      {0x00, 0},      {0x0e, 640},    {0x12, 480},    {0x20, 0},      {0x22, 0},      {0x18, 192},
      {0x1a, 0x6060}, {0x1c, 0x605f}, {0x28, 0x4000}, {0x2a, 0},      {0x2c, 0x4000}, {0x2e, 0},
      {0x30, 0x4000}, {0x3a, 0x1325}, {0x3c, 0x07f6}, {0x3e, 0xeb20}, {0x40, 0x20e6}, {0x42, 0xfb00}};
  for (auto [off, v] : init) preview().write(off, v);
  m.sensor_regs.set_reg(7, 3);
  m.sensor_regs.set_reg(8, 0);
  m.sensor_regs.set_reg(9, 0);
  set_cap_addr(cap_addr);
  ccdc().write(0x00, 1);
}

inline void PictureTest::set_cap_addr(std::uint32_t addr) {
  preview().write(0x08, static_cast<std::uint16_t>(addr >> 21));
  preview().write(0x0a, static_cast<std::uint16_t>(addr >> 5));
}

inline void PictureTest::set_size(int width) {
  const int scale_h = 640 * 16 / width;
  const int scale_v = width == 160 ? 60 : scale_h;
  preview().write(0x0e, 640);
  preview().write(0x20, static_cast<std::uint16_t>(scale_h));
  preview().write(0x12, 480);
  preview().write(0x22, static_cast<std::uint16_t>(scale_v));
}

inline void PictureTest::apply_level(const std::array<ExpRowT, 10> &tab, int level) {
  const LevelRegs r = level_regs(tab, level);
  m.sensor_regs.set_reg(3, r.reg3);
  m.sensor_regs.set_reg(4, r.reg4);
  m.sensor_regs.set_reg(5, r.reg5);
  m.sensor_regs.set_reg(14, r.reg14);
  m.sensor_regs.set_reg(15, r.reg15);
  m.sensor_regs.set_reg(16, r.reg16);
  preview().write(0x18, r.global);
}

inline const std::vector<std::pair<unsigned, vb::Nanos>> &PictureTest::irqs() const { return detail::g_irqs; }

inline std::vector<vb::Nanos> PictureTest::irq_times(unsigned line) const {
  std::vector<vb::Nanos> out;
  for (auto [l, t] : detail::g_irqs)
    if (l == line) out.push_back(t);
  return out;
}

inline void PictureTest::run_frames(int n) {
  for (int k = 0; k < n; ++k) {
    // The sensor's next frame start: power-on, or one frame after the last.
    const vb::Nanos next = m.sensor.frames_started() == 0
                               ? m.board.now()
                               : m.sensor.last_frame_start() + m.sensor.frame().frame_ns();
    m.board.advance(next > m.board.now() ? next - m.board.now() : 0);
    m.board.advance(m.sensor.frame().active_ns());
  }
}

inline double PictureTest::y_value(std::uint32_t cap_addr, std::size_t bytes) const {
  const std::uint8_t *p = frame_at(cap_addr);
  double sum = 0;
  for (std::size_t i = 0; i + 3 < bytes; i += 4) sum += p[i + 1] + p[i + 3];
  return sum / static_cast<double>(bytes / 2) / 2.0;
}

}  // namespace picture
