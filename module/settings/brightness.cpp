// Brightness and sensor timing: a level's exposure row and brightness row turned
// into sensor bytes, the preview global gain, and the ccdc/preview timing.
#include "driver/state.h"
#include "frontend/frontend.h"
#include "hw/regmap.h"
#include "kernel_api/io.h"
#include "kernel_api/kernel.h"
#include "sensor/sensor.h"
#include "settings/settings.h"

using namespace regmap;

namespace {

// The sensor's line is kLineFixed + 2 x pixClk pixel clocks.
constexpr std::int32_t kLineFixed = 643;
// The shortest frame: ccdc 0x06 counts the lines beyond it.
constexpr std::int32_t kMinFrameLines = 485;

struct Range {
  std::int32_t lo;
  std::int32_t hi;
};

// The exposure row values the sensor's timing bytes are made from, and the
// range each is accepted in: a frame of at least the shortest frame's lines,
// a shutter of at most as many. Both mains tables keep inside them.
constexpr Range kPixClkRange{64, 256};
constexpr Range kFrameLinesRange{kMinFrameLines, 4695};
constexpr Range kShutterRange{1, kMinFrameLines};
constexpr Range kReg13Range{12, 161};

// lo <= v <= hi, tested by unsigned difference so that a value below lo
// fails like one above hi.
constexpr bool InRange(std::int32_t v, Range r) {
  return static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(r.lo) <=
         static_cast<std::uint32_t>(r.hi) - static_cast<std::uint32_t>(r.lo);
}

}  // namespace

std::int32_t CMOSCalcPixClk(std::int32_t x) { return 2 * x - 8; }

int CMOSCalcExpTimeRegValue(ExpTimeRegValue *rec, std::int32_t pixClk, std::int32_t frameLines,
                            std::int32_t shutter, std::int32_t reg13, std::uint32_t level) {
  if (!InRange(pixClk, kPixClkRange)) return -EINVAL;
  if (!InRange(frameLines, kFrameLinesRange)) return -EINVAL;
  if (!InRange(shutter, kShutterRange)) return -EINVAL;
  if (!InRange(reg13, kReg13Range)) return -EINVAL;

  rec->reg3 = static_cast<std::uint8_t>(pixClk);
  rec->reg4 = static_cast<std::uint8_t>(frameLines >> 6);
  rec->reg5 = static_cast<std::uint8_t>(frameLines & 0x3f);
  rec->reg13 = static_cast<std::uint8_t>(reg13);
  rec->reg14 = static_cast<std::uint8_t>(shutter & 1);
  rec->reg15 = static_cast<std::uint8_t>(shutter >> 1);

  // The exposure fields above stay filled when the level is refused.
  if (level - 1 >= static_cast<std::uint32_t>(kLevels) || CMOSGetExpTimeIndexByBrightness(level) < 0)
    return -EINVAL;

  const BrightRow &b = BRIGHT_TAB[level - 1];
  rec->reg16 = static_cast<std::uint8_t>(b.sensorGain + 8);
  rec->globalGain = static_cast<std::uint16_t>(24 * b.globalGainStep + 192);
  rec->reg2 = 4;
  rec->reg12 = 4;
  return 0;
}

int CMOSBrightnessRegSetup(ExpTimeRegValue *rec, std::uint16_t level) {
  const int row = CMOSGetExpTimeIndexByBrightness(level);
  if (row < 0) return -EINVAL;
  const ExpRow &e = cmos.CMOS_TAB[row];
  if (CMOSCalcExpTimeRegValue(rec, e.pixClk, e.frameLines, e.shutter, e.reg13, level) == 0) {
    cmos.sVideoInfo.frameRate = static_cast<std::uint16_t>(e.frameRate);
    return 0;
  }
  printk("Invalid parameters for calculating exposure time.\n");
  return -EINVAL;
}

int CMOSBrightnessSetup(std::uint16_t level) {
  ExpTimeRegValue rec{};
  const int result = CMOSBrightnessRegSetup(&rec, level);
  if (result != 0) return result;

  const CommitUnit unit;
  CMOSStoreExpTimeRegValue(&rec);
  if (CCDTGInit() != 0) return -1;
  // The global gain belongs to the same settings: it stays inside the unit.
  PrevSetGlobalGain(rec.globalGain);
  return 0;
}

void CMOSStoreExpTimeRegValue(const ExpTimeRegValue *rec) {
  cmos.SYS[kSensorReg2] = rec->reg2;
  cmos.SYS[kSensorPixClk] = rec->reg3;
  cmos.SYS[kSensorLinesHi] = rec->reg4;
  cmos.SYS[kSensorLinesLo] = rec->reg5;
  cmos.SYS[kSensorReg12] = rec->reg12;
  cmos.SYS[kSensorReg13] = rec->reg13;
  cmos.SYS[kSensorShutterLo] = rec->reg14;
  cmos.SYS[kSensorShutterHi] = rec->reg15;
  cmos.SYS[kSensorGain] = rec->reg16;
}

void CMOSTimingSetup(int row) {
  const ExpRow &e = cmos.CMOS_TAB[row];
  // Row 0 has no preceding row: its own line length is the nearest defined value, within 771..847.
  const ExpRow &prev = cmos.CMOS_TAB[row > 0 ? row - 1 : 0];
  const std::int32_t p = CMOSCalcPixClk(e.pixClk);

  RegWrite(reg::ccdc, kCcdcPixClk, static_cast<std::uint16_t>(p));
  RegWrite(reg::ccdc, kCcdcFrameLines, static_cast<std::uint16_t>(e.frameLines - kMinFrameLines));
  RegWrite(reg::ccdc, kCcdcLineLength, static_cast<std::uint16_t>(kLineFixed + 2 * prev.pixClk));
  RegWrite(reg::ccdc, kCcdcHalfFrame, static_cast<std::uint16_t>((e.frameLines + 1) / 2));
  RegWrite(reg::ccdc, kCcdcPixClkLate, static_cast<std::uint16_t>(p + 8));
  RegWrite(reg::ccdc, kCcdcLineFixed, static_cast<std::uint16_t>(kLineFixed));
  // 0x10 and 0x12 follow 0x06 as the controller reads it back, each from its own read.
  RegWrite(reg::ccdc, kCcdcFrameLinesA, static_cast<std::uint16_t>(RegRead(reg::ccdc, kCcdcFrameLines) + 1));
  RegWrite(reg::ccdc, kCcdcFrameLinesB, static_cast<std::uint16_t>(RegRead(reg::ccdc, kCcdcFrameLines) + 1));
  RegWrite(reg::ccdc, kCcdcLines, 483);
  RegWrite(reg::ccdc, kCcdcHalfHeight, 240);
  RegWrite(reg::ccdc, kCcdcHeight, 480);
  RegWrite(reg::preview, kPrevPixClk, static_cast<std::uint16_t>(p + 16));
  RegWrite(reg::preview, kPrevHSize, 640);
}

int CMOSPixClkSetup(std::uint16_t level) {
  const int row = CMOSGetExpTimeIndexByBrightness(level);
  if (row < 0) return -EINVAL;
  CMOSTimingSetup(row);
  return 0;
}
