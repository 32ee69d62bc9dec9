// Millisecond timestamp clock on timer 1: the counter supplies the part of a
// second (27 counts a millisecond, one wrap a second at prescale 1000 and
// period 27000 from the 27 MHz input), a software count of wraps the seconds.
#include "capture/capture.h"
#include "driver/state.h"
#include "hw/regmap.h"

using namespace regmap;

namespace {

constexpr std::uint32_t kMsPerWrap = 1000;
constexpr unsigned long kMsPerJiffy = 1000 / HZ;
// Jiffies place a reading within one tick, so two readings whose jiffies lie
// less than a second less two ticks apart are under a second apart: at most
// one wrap has passed, and a count below the previous one shows it.
constexpr unsigned long kOneWrapAtMostMs = kMsPerWrap - 2 * kMsPerJiffy;

// Milliseconds within the second: c x 1000 / 27 microseconds, then / 1000.
constexpr std::uint32_t CountToMs(std::uint16_t c) { return std::uint32_t{c} * 1000 / 27 / 1000; }
static_assert(CountToMs(26) == 0 && CountToMs(27) == 1 && CountToMs(26999) == 999);

}  // namespace

void CMOSTimerInit(void) { RegWrite(reg::timer1, kTimerMode, kTimerModeOff); }

void CMOSTimerSet(std::uint16_t mode, std::uint16_t prescale, std::uint16_t period) {
  RegWrite(reg::timer1, kTimerPrescale, static_cast<std::uint16_t>(prescale - 1));
  RegWrite(reg::timer1, kTimerPeriod, static_cast<std::uint16_t>(period - 1));
  RegWrite(reg::timer1, kTimerMode, mode);
}

std::uint16_t CMOSTimerGetCnt(void) { return RegRead(reg::timer1, kTimerCount); }

// The count alone sees at most one wrap between two readings. Readings further
// apart (capture stopped, IRQ 11 off) count the wraps from the jiffies elapsed
// instead: the wraps are the elapsed time, from the previous reading's place in
// its second to this one's, rounded to whole seconds. The jiffy error (under
// a tick each side) is far below the half second the rounding allows.
std::uint32_t CMOSTimerGetTime(void) {
  const std::uint16_t c = CMOSTimerGetCnt();
  const std::uint32_t ms = CountToMs(c);
  const unsigned long now = jiffies;
  const unsigned long elapsedMs = (now - cmos.last_Tjiffies) * kMsPerJiffy;

  if (elapsedMs < kOneWrapAtMostMs) {
    if (c < cmos.last_Tregister) cmos.timer_wrap += 1;
  } else {
    const unsigned long lastMs = CountToMs(cmos.last_Tregister);
    cmos.timer_wrap += static_cast<std::uint32_t>((lastMs + elapsedMs + kMsPerWrap / 2 - ms) / kMsPerWrap);
  }
  cmos.last_Tregister = c;
  cmos.last_Tjiffies = now;
  return cmos.timer_wrap * kMsPerWrap + ms;
}

void CMOSTimerSetTime(void) { cmos.pCurFrame->timeStamp = CMOSTimerGetTime(); }
