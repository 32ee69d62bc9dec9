// Automatic exposure loop and manual exposure stepping.
#pragma once

#include <cstdint>

inline constexpr unsigned long kAeSlowDelay = 100;  // jiffies
inline constexpr unsigned long kAeFastDelay = 20;   // jiffies

// Target band of the Y value (half the mean luma), both bounds inside: dark
// levels accept a slightly darker picture, bright levels a slightly brighter one.
struct AeBand {
  std::uint16_t lower;
  std::uint16_t upper;
};

constexpr AeBand AeBandFor(std::uint16_t level) {
  if (level <= 5) return {43, 64};
  if (level <= 52) return {48, 64};
  return {48, 69};
}

void CMOSInitAE(void);
void CMOSStartAE(void);
void CMOSStopAE(void);
void AutoExpTimerSet(unsigned long delay);
extern "C" void AutoExpTimerOut(unsigned long data);
std::uint16_t CMOSCalcYValue(void);
void CMOSCheckYValue(void);
void CMOSStartAdjExp(void);
void CMOSStopAdjExp(void);
