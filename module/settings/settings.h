// Image settings: exposure tables, brightness and sensor timing, colour
// balance, and the full settings update applied at capture start.
#pragma once

#include <cstdint>

#include "driver/state.h"

// ---- Exposure tables ----------------------------------------------------------
struct BrightRow {
  std::int32_t expTimeIndex;     // exposure row 0..9
  std::uint16_t sensorGain;      // sensor register 16 gets this + 8
  std::uint16_t globalGainStep;  // preview global gain 24 x step + 192
};
inline constexpr int kLevels = 64;

extern const ExpRow CMOS_TAB60[kExpRows];
extern const ExpRow CMOS_TAB50[kExpRows];
extern const BrightRow BRIGHT_TAB[kLevels];

// Replaces the working table CMOS_TAB whole with a copy of `table`.
void CMOSCopyExpTab(const ExpRow (&table)[kExpRows]);
int CMOSGetExpTimeIndexByBrightness(std::uint32_t level);

// ---- Brightness and sensor timing -------------------------------------------------
struct ExpTimeRegValue {
  std::uint8_t reg2;
  std::uint8_t reg3;
  std::uint8_t reg4;
  std::uint8_t reg5;
  std::uint8_t reg12;
  std::uint8_t reg13;
  std::uint8_t reg14;
  std::uint8_t reg15;
  std::uint8_t reg16;
  std::uint16_t globalGain;
};

std::int32_t CMOSCalcPixClk(std::int32_t x);
int CMOSCalcExpTimeRegValue(ExpTimeRegValue *rec, std::int32_t pixClk, std::int32_t frameLines,
                            std::int32_t shutter, std::int32_t reg13, std::uint32_t level);
int CMOSBrightnessRegSetup(ExpTimeRegValue *rec, std::uint16_t level);
// The record's sensor bytes into SYS, at the registers the record names.
void CMOSStoreExpTimeRegValue(const ExpTimeRegValue *rec);
int CMOSBrightnessSetup(std::uint16_t level);
int CMOSPixClkSetup(std::uint16_t level);
// The thirteen timing stores of an exposure row (ccdc and preview), in order.
void CMOSTimingSetup(int row);

// ---- Colour balance -----------------------------------------------------------
struct ColorRegValue {
  std::uint8_t sensorB;
  std::uint8_t sensorG;
  std::uint8_t sensorR;
  std::uint16_t preGainR;
  std::uint16_t preGainG;
  std::uint16_t preGainB;
};
// Per level: sensor R, G, B, 0, preview R, G, B, 0.
extern const std::uint16_t COLOR_TAB[kLevels][8];

int CMOSCalcColorRRegValue(ColorRegValue *rec, std::uint32_t level);
int CMOSCalcColorGRegValue(ColorRegValue *rec, std::uint32_t level);
int CMOSCalcColorBRegValue(ColorRegValue *rec, std::uint32_t level);
int CMOSCalcColorRGBRegValue(ColorRegValue *rec, std::uint32_t red, std::uint32_t green, std::uint32_t blue);
// The record's three sensor values into SYS.
void CMOSStoreColorRegValue(const ColorRegValue *rec);
// The record's pre-gains into the sVideoInfo colour fields. A capture start
// leaves its colour levels there; from the first of these stores on, the
// fields hold the pre-gains in force instead.
void CMOSRecordPreGains(const ColorRegValue *rec);
// `levels` points at three consecutive values: red, green, blue.
int CMOSColorRGBSetup(const std::uint16_t *levels);
int CMOSColorRSetup(std::uint16_t level);
int CMOSColorGSetup(std::uint16_t level);
int CMOSColorBSetup(std::uint16_t level);

// ---- Full settings update ---------------------------------------------------------
int CMOSRegisterUpdate(void);
