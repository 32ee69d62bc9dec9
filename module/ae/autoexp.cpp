// The automatic exposure loop, run from its kernel timer, and manual exposure
// stepping.
#include "ae/ae.h"
#include "driver/params.h"
#include "driver/state.h"
#include "sensor/sensor.h"
#include "settings/settings.h"

namespace {

// Close to the band the loop steps slowly; far off it steps five times as often.
constexpr std::uint16_t kNearDistance = 20;

constexpr unsigned long DelayFor(std::uint16_t distance) {
  return distance <= kNearDistance ? kAeSlowDelay : kAeFastDelay;
}

// AdjExpLevel whenever stepping is off.
constexpr std::uint16_t kAdjExpRest = 32;

// A step puts itself off by this much when it lands inside a commit unit.
constexpr unsigned long kDeferDelay = 1;

// The two messages name each other's operation; they are kept as the log
// readers of this system know them.
void ApplyAeLevel(unsigned long delay) {
  const std::uint16_t level = cmos.sVideoInfo.aeLevel;
  if (CMOSPixClkSetup(level) != 0)
    printk("Adjust brightness to level %d failure\n", level);
  else if (CMOSBrightnessSetup(level) != 0)
    printk("Adjust pixel clock to level %d failure\n", level);
  AutoExpTimerSet(delay);
}

}  // namespace

void CMOSInitAE(void) { cmos.sVideoInfo.aeLevel = cmos.sVideoInfo.brightLevel; }

void CMOSStartAE(void) {
  CMOSInitAE();
  CMOSCheckYValue();
}

void CMOSStopAE(void) { del_timer(&cmos.autoexp_timer); }

void AutoExpTimerSet(unsigned long delay) {
  struct timer_list &t = cmos.autoexp_timer;
  init_timer(&t);
  t.expires = jiffies + delay;
  t.function = AutoExpTimerOut;
  t.data = 0;
  add_timer(&t);
}

extern "C" void AutoExpTimerOut(unsigned long /*data*/) {
  // A command's commit unit is in progress under this callback: stores into
  // SYS and the bus transfer must not interleave with the step's own.
  if (CMOSCommitBusy()) {
    AutoExpTimerSet(kDeferDelay);
    return;
  }
  CMOSCheckYValue();
}

void CMOSCheckYValue(void) {
  // No buffer to measure (a start that found no free frame): wait and look again.
  if (cmos.pCurFrame == nullptr) {
    AutoExpTimerSet(kAeSlowDelay);
    return;
  }

  const std::uint16_t y = CMOSCalcYValue();
  const std::uint16_t level = cmos.sVideoInfo.aeLevel;
  const AeBand band = AeBandFor(level);

  if (y > band.upper) {
    if (level <= kMinLevel) {
      AutoExpTimerSet(kAeSlowDelay);
      return;
    }
    const unsigned long delay = DelayFor(static_cast<std::uint16_t>(y - band.upper));
    cmos.sVideoInfo.aeLevel = static_cast<std::uint16_t>(level - 1);
    // Darker than the stepping level: stepping has done its work.
    if (cmos.fAdjustExpSTART == kOn && cmos.sVideoInfo.aeLevel < cmos.AdjExpLevel) CMOSStopAdjExp();
    ApplyAeLevel(delay);
  } else if (y < band.lower && level < kMaxLevel) {
    const unsigned long delay = DelayFor(static_cast<std::uint16_t>(band.lower - y));
    cmos.sVideoInfo.aeLevel = static_cast<std::uint16_t>(level + 1);
    // Stepping caps the level (and may lower it).
    if (cmos.fAdjustExpSTART == kOn) cmos.sVideoInfo.aeLevel = cmos.AdjExpLevel;
    ApplyAeLevel(delay);
  } else {
    AutoExpTimerSet(kAeSlowDelay);
  }
}

void CMOSStartAdjExp(void) {
  int level;
  if (cmos.fAdjustExpSTART == kOff) {
    const std::uint16_t base =
        cmos.fAutoExpSTART == kOn ? cmos.sVideoInfo.aeLevel : cmos.sVideoInfo.brightLevel;
    level = base - 1;
    cmos.fAdjustExpSTART = kOn;
  } else {
    level = cmos.AdjExpLevel - 1;
  }
  if (level < kMinLevel) level = kMinLevel;
  if (level > kMaxLevel) level = kMaxLevel;
  cmos.AdjExpLevel = static_cast<std::uint16_t>(level);
}

void CMOSStopAdjExp(void) {
  cmos.fAdjustExpSTART = kOff;
  cmos.AdjExpLevel = kAdjExpRest;
}
