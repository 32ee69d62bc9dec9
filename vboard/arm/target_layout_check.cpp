// Compiled by the target compiler only (the arm-core CI stage): the offsets
// the board reads the ARM object's record by are the target's own.
#include <cstddef>

#include "driver/state.h"
#include "vboard/arm/memory_map.h"
#include "vboard/arm/state_layout.h"

namespace o = vb::arm::cmos_off;
#define CHECK(f) static_assert(offsetof(CmosState, f) == o::f, #f " is read at the target's offset")
CHECK(fSTART);
CHECK(fAutoExpSTART);
CHECK(fAdjustExpSTART);
CHECK(AdjExpLevel);
CHECK(fTestCount);
CHECK(fI2CTimeOut);
CHECK(fCMOSRetry);
CHECK(fCommitSTART);
CHECK(commitDepth);
CHECK(pCurFrame);
CHECK(pNextFrame);
CHECK(pImage);
CHECK(timer_wrap);
CHECK(last_Tregister);
CHECK(last_Tjiffies);
CHECK(i2c_timer);
CHECK(autoexp_timer);
CHECK(sVideoInfo);
CHECK(SYS);
CHECK(CMOS_TAB);
CHECK(cmos_data);
static_assert(sizeof(CmosState) == o::size);
static_assert(sizeof(void *) == 4);
static_assert(offsetof(struct timer_list, expires) == vb::arm::kTimerExpires);
static_assert(offsetof(struct timer_list, data) == vb::arm::kTimerData);
static_assert(offsetof(struct timer_list, function) == vb::arm::kTimerFunction);
