// The module-wide state: every variable of the driver with its width and the
// value it holds when the module is placed in memory. The virtual board's
// loader resets the record to this image before each load.
#pragma once

#include <cstdint>

#include "capture/frame_header.h"
#include "kernel_api/io.h"
#include "kernel_api/kernel.h"
#include "sensor/registers.h"
#include "uapi/cmos.h"

// Flags named f...START hold -1 for off and 0 for on.
inline constexpr std::int32_t kOff = -1;
inline constexpr std::int32_t kOn = 0;

// The driver's current video settings, in this field order.
struct VideoInfo {
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t frameRate;
  std::uint16_t bitRate;
  std::uint16_t headerSize;
  std::uint16_t brightLevel;
  std::uint32_t imageSize;
  std::uint16_t colorR;
  std::uint16_t colorG;
  std::uint16_t colorB;
  std::uint16_t aeLevel;
};

// One exposure row: five signed words.
struct ExpRow {
  std::int32_t pixClk;
  std::int32_t frameLines;
  std::int32_t shutter;
  std::int32_t reg13;
  std::int32_t frameRate;
};
inline constexpr int kExpRows = 10;
static_assert(sizeof(ExpRow[kExpRows]) == 200);

inline constexpr int kSysSize = kSensorRegCount;

struct CmosState {
  // Run state and flags.
  std::int32_t fSTART = kOff;
  std::int32_t fAutoExpSTART = kOff;
  std::int32_t fAdjustExpSTART = kOff;
  std::uint16_t AdjExpLevel = 32;
  volatile std::int32_t fTestCount = 0;   // polled by the start wait
  volatile std::int32_t fI2CTimeOut = 0;  // polled by the acknowledge wait
  std::uint16_t fCMOSRetry = 0;

  // A sensor commit unit (stores into SYS and the commit) is in progress:
  // kOn while process context holds the sensor link, kOff otherwise; units
  // nest, counted by commitDepth.
  volatile std::int32_t fCommitSTART = kOff;
  std::uint8_t commitDepth = 0;

  // Frames.
  FrameHeader *pCurFrame = nullptr;
  FrameHeader *pNextFrame = nullptr;
  std::uint32_t pImage = 0;

  // Timestamp clock.
  std::uint32_t timer_wrap = 0;
  std::uint16_t last_Tregister = 0;
  unsigned long last_Tjiffies = 0;  // jiffies at the previous clock reading

  // Kernel timers.
  struct timer_list i2c_timer {};
  struct timer_list autoexp_timer {};

  // Current video settings.
  VideoInfo sVideoInfo{};

  // Sensor register image: index i is sensor register i.
  std::uint8_t SYS[kSysSize] = {
      0x01, 0x70, 0x04, 0x40, 0x07, 0x25, 0x00, 0x06, 0x01, 0x04, 0x00, 0x01, 0x04,
      0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x63, 0x00, 0x70, 0x00, 0x00, 0x00,
  };

  // Working exposure table, a whole copy of the 60 Hz or 50 Hz table.
  ExpRow CMOS_TAB[kExpRows]{};

  // Parameter block of the last accepted command.
  struct cmos_data cmos_data {};
};

extern "C" {
// The one instance: what the module is placed in memory with.
extern CmosState cmos;
// The host's version tag, checked when the module is loaded.
extern const char __module_kernel_version[];
}

// The brightness level in force: the loop's while automatic exposure is on,
// else the user's.
static inline std::uint16_t CMOSLevelInForce(const CmosState &s) {
  return s.fAutoExpSTART == kOff ? s.sVideoInfo.brightLevel : s.sVideoInfo.aeLevel;
}
