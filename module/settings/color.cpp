// Colour balance: red, green and blue levels turned into the sensor's colour
// registers and the preview engine's pre-gains.
#include "driver/state.h"
#include "frontend/frontend.h"
#include "kernel_api/kernel.h"
#include "sensor/sensor.h"
#include "settings/settings.h"

namespace {

// A preview entry p stands for the pre-gain 96 - p (96 is the engine's unity).
constexpr std::uint16_t kPreGainBase = 96;

// One colour: its columns of a COLOR_TAB row (the fourth sensor and preview
// entries are never read), its sensor register, its fields of the record and
// its colour field of sVideoInfo.
struct Channel {
  int sensorCol;
  int previewCol;
  SensorReg sensorReg;
  // Members of the record and of sVideoInfo are named by pointer, so CalcColor and ColorSetup each
  // exist once and serve all three colours.
  std::uint8_t ColorRegValue::*sensor;
  std::uint16_t ColorRegValue::*preGain;
  std::uint16_t VideoInfo::*inForce;
};

// Filled by position, so the values must keep the field order of Channel. A colour's preview
// column is its sensor column plus 4.
constexpr Channel kRed{
    0, 4, kSensorRed, &ColorRegValue::sensorR, &ColorRegValue::preGainR, &VideoInfo::colorR};
constexpr Channel kGreen{
    1, 5, kSensorGreen, &ColorRegValue::sensorG, &ColorRegValue::preGainG, &VideoInfo::colorG};
// Blue comes last in a table row but has the lowest register number of the three, so column and
// register order must not be taken for one another.
constexpr Channel kBlue{
    2, 6, kSensorBlue, &ColorRegValue::sensorB, &ColorRegValue::preGainB, &VideoInfo::colorB};

int CalcColor(const Channel &c, ColorRegValue *rec, std::uint32_t level) {
  // The subtraction is unsigned: level 0 wraps to the largest value and is refused together with
  // levels above 64. The test precedes the row lookup, and a refused level leaves the record
  // untouched.
  if (level - 1 >= static_cast<std::uint32_t>(kLevels)) return -EINVAL;
  const std::uint16_t *row = COLOR_TAB[level - 1];
  rec->*c.sensor = static_cast<std::uint8_t>(row[c.sensorCol]);
  // Preview entries run from 0 to 18, so the difference stays within 78..96 and cannot go below
  // zero. Level 64 for blue reads 15 and 16: sensor byte 15, pre-gain 96 - 16 = 80.
  rec->*c.preGain = static_cast<std::uint16_t>(kPreGainBase - row[c.previewCol]);
  return 0;
}

// One colour's level applied: its sensor byte and the commit that sends it as
// one unit, then its pre-gain beside the other two colours' pre-gains in force.
int ColorSetup(const Channel &c, std::uint16_t level) {
  // CalcColor fills just this colour's two fields and the others stay 0. Storing the whole record
  // with CMOSStoreColorRegValue would therefore clear the other two colours' registers in SYS.
  ColorRegValue rec{};
  const int result = CalcColor(c, &rec, level);
  if (result != 0) return result;
  {
    const CommitUnit unit;
    cmos.SYS[c.sensorReg] = rec.*c.sensor;
    // After a failed commit SYS keeps the new byte, and the next commit sends it, while the
    // recorded and the programmed pre-gain stay as they were. The return also ends the unit.
    if (CCDTGInit() != 0) return -1;
  }
  // Stored before the call below, which takes all three fields. The other two must already hold
  // pre-gains and not levels, since they are passed on as they stand.
  cmos.sVideoInfo.*c.inForce = rec.*c.preGain;
  PrevSetPreGain(cmos.sVideoInfo.colorR, cmos.sVideoInfo.colorG, cmos.sVideoInfo.colorB);
  return 0;
}

}  // namespace

// Level L is row L - 1: sensor R, G, B, 0, preview R, G, B, 0.
// Level 12's green preview entry is 0 (pre-gain 96), not between its neighbours'.
// clang-format off
const std::uint16_t COLOR_TAB[kLevels][8] = {
    { 0,  0,  0, 0, 16, 16, 16, 0},  // 1
    { 0,  0,  0, 0, 15, 15, 15, 0},  // 2
    { 0,  0,  0, 0, 15, 15, 14, 0},  // 3
    { 0,  0,  0, 0, 14, 14, 14, 0},  // 4
    { 0,  0,  0, 0, 14, 14, 13, 0},  // 5
    { 0,  0,  0, 0, 13, 13, 12, 0},  // 6
    { 0,  0,  0, 0, 13, 13, 12, 0},  // 7
    { 0,  0,  0, 0, 12, 12, 11, 0},  // 8
    { 0,  0,  0, 0, 12, 11, 10, 0},  // 9
    { 0,  0,  0, 0, 11, 11, 10, 0},  // 10
    { 0,  0,  0, 0, 11, 10,  9, 0},  // 11
    { 0,  0,  0, 0, 10,  0,  8, 0},  // 12
    { 0,  0,  0, 0, 10,  9,  8, 0},  // 13
    { 0,  0,  0, 0,  9,  9,  7, 0},  // 14
    { 0,  0,  0, 0,  9,  8,  6, 0},  // 15
    { 0,  0,  0, 0,  8,  7,  6, 0},  // 16
    { 0,  0,  0, 0,  8,  7,  5, 0},  // 17
    { 0,  0,  0, 0,  7,  6,  4, 0},  // 18
    { 0,  0,  0, 0,  7,  6,  4, 0},  // 19
    { 0,  0,  0, 0,  6,  5,  3, 0},  // 20
    { 0,  0,  0, 0,  6,  5,  3, 0},  // 21
    { 0,  0,  0, 0,  5,  4,  2, 0},  // 22
    { 0,  0,  0, 0,  5,  3,  2, 0},  // 23
    { 0,  0,  0, 0,  4,  3,  1, 0},  // 24
    { 0,  0,  1, 0,  4,  2,  0, 0},  // 25
    { 0,  0,  1, 0,  3,  2,  0, 0},  // 26
    { 0,  0,  1, 0,  3,  1,  0, 0},  // 27
    { 0,  0,  2, 0,  2,  1,  0, 0},  // 28
    { 0,  0,  2, 0,  2,  0,  0, 0},  // 29
    { 0,  0,  2, 0,  1,  0,  0, 0},  // 30
    { 0,  0,  3, 0,  1,  0,  0, 0},  // 31
    { 0,  0,  3, 0,  1,  0,  0, 0},  // 32
    { 1,  0,  3, 0,  0,  0,  0, 0},  // 33
    { 1,  1,  4, 0,  0,  0,  0, 0},  // 34
    { 2,  1,  4, 0,  0,  0,  0, 0},  // 35
    { 2,  1,  4, 0,  0,  0,  0, 0},  // 36
    { 2,  2,  5, 0,  0,  0,  0, 0},  // 37
    { 3,  2,  5, 0,  0,  0,  0, 0},  // 38
    { 3,  2,  5, 0,  0,  0,  0, 0},  // 39
    { 3,  3,  6, 0,  0,  0,  0, 0},  // 40
    { 4,  3,  6, 0,  0,  0,  0, 0},  // 41
    { 4,  4,  7, 0,  0,  0,  0, 0},  // 42
    { 5,  4,  7, 0,  0,  0,  0, 0},  // 43
    { 5,  4,  7, 0,  0,  0,  0, 0},  // 44
    { 5,  5,  8, 0,  0,  0,  0, 0},  // 45
    { 6,  5,  8, 0,  0,  0,  0, 0},  // 46
    { 6,  5,  8, 0,  0,  0,  0, 0},  // 47
    { 6,  6,  9, 0,  0,  0,  0, 0},  // 48
    { 7,  6,  9, 0,  4,  4,  4, 0},  // 49
    { 7,  7, 10, 0,  2,  2,  2, 0},  // 50
    { 8,  7, 10, 0,  7,  7,  7, 0},  // 51
    { 8,  7, 10, 0,  6,  6,  6, 0},  // 52
    { 8,  8, 11, 0,  5,  5,  5, 0},  // 53
    { 9,  8, 11, 0, 10, 10, 10, 0},  // 54
    { 9,  8, 11, 0,  9,  9,  9, 0},  // 55
    { 9,  9, 12, 0,  8,  8,  8, 0},  // 56
    {10,  9, 12, 0, 12, 12, 12, 0},  // 57
    {10, 10, 13, 0, 11, 11, 11, 0},  // 58
    {11, 10, 13, 0, 15, 15, 15, 0},  // 59
    {11, 10, 13, 0, 14, 14, 14, 0},  // 60
    {11, 11, 14, 0, 13, 13, 13, 0},  // 61
    {12, 11, 14, 0, 18, 18, 18, 0},  // 62
    {12, 11, 14, 0, 17, 17, 17, 0},  // 63
    {12, 12, 15, 0, 16, 16, 16, 0},  // 64
};
// clang-format on

int CMOSCalcColorRRegValue(ColorRegValue *rec, std::uint32_t level) { return CalcColor(kRed, rec, level); }

int CMOSCalcColorGRegValue(ColorRegValue *rec, std::uint32_t level) { return CalcColor(kGreen, rec, level); }

int CMOSCalcColorBRegValue(ColorRegValue *rec, std::uint32_t level) { return CalcColor(kBlue, rec, level); }

// Stops at the first refused level, with the colours before it already filled in, so the record is
// complete only when 0 is returned.
int CMOSCalcColorRGBRegValue(ColorRegValue *rec, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  int result = CMOSCalcColorRRegValue(rec, red);
  if (result != 0) return result;
  result = CMOSCalcColorGRegValue(rec, green);
  if (result != 0) return result;
  return CMOSCalcColorBRegValue(rec, blue);
}

int CMOSColorRGBSetup(const std::uint16_t *levels) {
  ColorRegValue rec{};
  // All three levels are checked before anything is stored: one bad level leaves SYS, the recorded
  // pre-gains and the preview engine unchanged.
  const int result = CMOSCalcColorRGBRegValue(&rec, levels[0], levels[1], levels[2]);
  if (result != 0) return result;

  {
    // One unit and one commit cover the three colours, so an exposure step from the timer cannot
    // commit an image with only some of them replaced.
    const CommitUnit unit;
    CMOSStoreColorRegValue(&rec);
    if (CCDTGInit() != 0) return -1;
  }
  // Recorded only once the commit has succeeded. A later single-colour change reads these fields
  // to pass the two colours it leaves alone.
  CMOSRecordPreGains(&rec);
  PrevSetPreGain(rec.preGainR, rec.preGainG, rec.preGainB);
  return 0;
}

// Changes the image only; the sensor sees nothing until CCDTGInit runs. Callers hold a CommitUnit
// across both.
void CMOSStoreColorRegValue(const ColorRegValue *rec) {
  cmos.SYS[kSensorBlue] = rec->sensorB;
  cmos.SYS[kSensorRed] = rec->sensorR;
  cmos.SYS[kSensorGreen] = rec->sensorG;
}

// Overwrites levels with pre-gains of 78..96, all above the highest level, 64. CMOSRegisterUpdate
// reads the same fields as levels, so it would refuse them unless levels are put back first.
void CMOSRecordPreGains(const ColorRegValue *rec) {
  cmos.sVideoInfo.colorR = rec->preGainR;
  cmos.sVideoInfo.colorG = rec->preGainG;
  cmos.sVideoInfo.colorB = rec->preGainB;
}

// Returns -EINVAL for a level outside 1..64, before any store, and -1 when the sensor commit
// fails.
int CMOSColorRSetup(std::uint16_t level) { return ColorSetup(kRed, level); }

int CMOSColorGSetup(std::uint16_t level) { return ColorSetup(kGreen, level); }

int CMOSColorBSetup(std::uint16_t level) { return ColorSetup(kBlue, level); }
