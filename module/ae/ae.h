// Automatic exposure loop and manual exposure stepping.
#pragma once

#include <cstdint>

inline constexpr unsigned long kAeSlowDelay = 100;  // jiffies
inline constexpr unsigned long kAeFastDelay = 20;   // jiffies

void CMOSInitAE(void);
void CMOSStartAE(void);
void CMOSStopAE(void);
void AutoExpTimerSet(unsigned long delay);
extern "C" void AutoExpTimerOut(unsigned long data);
std::uint16_t CMOSCalcYValue(void);
void CMOSCheckYValue(void);
void CMOSStartAdjExp(void);
void CMOSStopAdjExp(void);
