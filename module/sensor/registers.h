// The sensor's registers by number, and its bus addresses. The image SYS
// holds register i at index i; the board's sensor reads the same registers.
#pragma once

#include <cstdint>

// Address bytes of a write and of a read transaction.
inline constexpr std::uint8_t kSensorWriteAddr = 0x80;
inline constexpr std::uint8_t kSensorReadAddr = 0x81;

enum SensorReg : std::uint8_t {
  kSensorReg2 = 2,          // always 4
  kSensorPixClk = 3,        // the exposure row's pixClk (low 8 bits)
  kSensorLinesHi = 4,       // the row's frameLines shifted right by 6
  kSensorLinesLo = 5,       // the row's frameLines AND 0x3F
  kSensorBlue = 7,          // colour registers
  kSensorGreen = 8,         //
  kSensorRed = 9,           //
  kSensorReg12 = 12,        // always 4
  kSensorReg13 = 13,        // the row's reg13 (low 8 bits)
  kSensorShutterLo = 14,    // the row's shutter AND 1
  kSensorShutterHi = 15,    // the row's shutter shifted right by 1
  kSensorGain = 16,         // the level's sensor gain code + 8
  kSensorUpdateReg = 0x11,  // 0 before a commit's first register, 1 after each
};

// A commit sends registers 2 to 24 in order; 0 and 1 never reach the sensor.
inline constexpr int kSensorFirstSentReg = 2;
inline constexpr int kSensorLastSentReg = 24;
inline constexpr int kSensorRegCount = kSensorLastSentReg + 1;
