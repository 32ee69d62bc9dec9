// Exposure tables: the two mains tables, the brightness level table, and the
// working table CMOS_TAB.
//
// Row n of a mains table exposes for about n + 1 half periods of the mains
// (1/120 s at 60 Hz, 1/100 s at 50 Hz): frameLines - shutter lines of a frame
// of frameLines lines at frameRate frames per second.
#include "driver/state.h"
#include "kernel_api/kernel.h"
#include "settings/settings.h"

// pixClk, frameLines, shutter, reg13, frameRate
const ExpRow CMOS_TAB60[kExpRows] = {
    {70, 485, 358, 53, 31}, {70, 485, 230, 141, 31}, {70, 485, 103, 33, 31}, {96, 485, 7, 63, 30},
    {64, 648, 1, 32, 24},   {74, 758, 1, 47, 20},    {64, 907, 1, 19, 17},   {94, 962, 1, 49, 15},
    {76, 1131, 1, 31, 13},  {74, 1263, 1, 37, 12},
};

const ExpRow CMOS_TAB50[kExpRows] = {
    {66, 485, 331, 37, 32}, {68, 485, 178, 26, 32}, {68, 485, 24, 56, 32}, {102, 567, 1, 153, 25},
    {78, 751, 1, 161, 20},  {72, 914, 1, 22, 17},   {82, 1040, 1, 39, 14}, {90, 1166, 1, 151, 12},
    {78, 1351, 1, 161, 11}, {86, 1471, 1, 41, 10},
};

// Level L is row L - 1: {expTimeIndex, sensorGain, globalGainStep}. Within an
// exposure row, higher levels raise the sensor gain and the preview gain.
// clang-format off
const BrightRow BRIGHT_TAB[kLevels] = {
    // levels 1..5
    {0, 0, 0}, {0, 2, 0}, {0, 4, 0}, {0, 4, 1}, {0, 5, 1},
    // levels 6..10
    {1, 0, 0}, {1, 1, 0}, {1, 2, 1}, {1, 3, 2}, {1, 4, 3},
    // levels 11..15
    {2, 0, 3}, {2, 1, 3}, {2, 2, 4}, {2, 3, 4}, {2, 4, 4},
    // levels 16..22
    {3, 0, 4}, {3, 1, 4}, {3, 2, 4}, {3, 3, 4}, {3, 4, 5}, {3, 5, 5}, {3, 6, 5},
    // levels 23..32
    {4, 1, 6}, {4, 2, 6}, {4, 3, 6}, {4, 4, 6}, {4, 6, 6},
    {4, 7, 7}, {4, 8, 7}, {4, 9, 7}, {4, 10, 7}, {4, 11, 7},
    // levels 33..48
    {5, 3, 8}, {5, 4, 8}, {5, 5, 8}, {5, 6, 8}, {5, 7, 8}, {5, 8, 8}, {5, 9, 9}, {5, 10, 9},
    {5, 11, 9}, {5, 12, 9}, {5, 13, 9}, {5, 13, 10}, {5, 14, 10}, {5, 14, 11}, {5, 15, 11}, {5, 15, 12},
    // levels 49..52
    {6, 9, 13}, {6, 10, 14}, {6, 11, 15}, {6, 12, 16},
    // levels 53..56
    {7, 8, 15}, {7, 9, 16}, {7, 10, 17}, {7, 11, 18},
    // levels 57..60
    {8, 9, 18}, {8, 10, 18}, {8, 11, 18}, {8, 12, 18},
    // levels 61..64
    {9, 11, 17}, {9, 12, 18}, {9, 13, 19}, {9, 14, 20},
};
// clang-format on

void CMOSCopyExpTab(const ExpRow (&table)[kExpRows]) { memcpy(cmos.CMOS_TAB, table, sizeof cmos.CMOS_TAB); }

int CMOSGetExpTimeIndexByBrightness(std::uint32_t level) {
  // Unsigned, so level 0 wraps round and is refused with the levels above 64.
  const std::uint32_t row = level - 1;
  if (row >= kLevels) return -EINVAL;
  return BRIGHT_TAB[row].expTimeIndex;
}
