/*
 * Rebuilds a host CmosState from the raw bytes of the 32-bit module's record. Scalars, pointers
 * and timers are read one by one at their target offsets, because host pointers and longs may be
 * wider, while plain data blocks are copied whole. The result is a snapshot: later changes to the
 * record do not reach it, and its pointers still hold the target's addresses.
 */
#include "vboard/arm/state_layout.h"

#include <cstring>

namespace vb::arm {

namespace {

template <class T>
T at(const std::uint8_t *p, std::uint32_t off) {
  T v;
  // Copying bytes works even where p + off is not aligned for T.
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

template <class T>
T *pointer(const std::uint8_t *p, std::uint32_t off) {
  // The 32-bit address is zero-extended to the host's pointer width and not translated, so a zero
  // address stays null.
  return reinterpret_cast<T *>(static_cast<std::uintptr_t>(at<std::uint32_t>(p, off)));
}

struct timer_list timer(const std::uint8_t *p) {
  struct timer_list t {};
  // Offsets count from the timer's own start: for i2c_timer at 60, expires comes from record
  // offset 68.
  t.list.next = pointer<struct list_head>(p, 0);
  t.list.prev = pointer<struct list_head>(p, 4);
  t.expires = at<std::uint32_t>(p, 8);
  t.data = at<std::uint32_t>(p, 12);
  t.function =
      reinterpret_cast<void (*)(unsigned long)>(static_cast<std::uintptr_t>(at<std::uint32_t>(p, 16)));
  return t;
}

}  // namespace

// Every field is copied by its target offset; members whose target layout
// equals the host's (fixed-width fields only) are copied whole.
CmosState read_cmos_state(const std::uint8_t *rec) {
  namespace o = cmos_off;
  CmosState s;
  s.fSTART = at<std::int32_t>(rec, o::fSTART);
  s.fAutoExpSTART = at<std::int32_t>(rec, o::fAutoExpSTART);
  s.fAdjustExpSTART = at<std::int32_t>(rec, o::fAdjustExpSTART);
  s.AdjExpLevel = at<std::uint16_t>(rec, o::AdjExpLevel);
  s.fTestCount = at<std::int32_t>(rec, o::fTestCount);
  s.fI2CTimeOut = at<std::int32_t>(rec, o::fI2CTimeOut);
  s.fCMOSRetry = at<std::uint16_t>(rec, o::fCMOSRetry);
  s.fCommitSTART = at<std::int32_t>(rec, o::fCommitSTART);
  s.commitDepth = at<std::uint8_t>(rec, o::commitDepth);
  s.pCurFrame = pointer<FrameHeader>(rec, o::pCurFrame);
  s.pNextFrame = pointer<FrameHeader>(rec, o::pNextFrame);
  s.pImage = at<std::uint32_t>(rec, o::pImage);
  s.timer_wrap = at<std::uint32_t>(rec, o::timer_wrap);
  s.last_Tregister = at<std::uint16_t>(rec, o::last_Tregister);
  s.last_Tjiffies = at<std::uint32_t>(rec, o::last_Tjiffies);
  s.i2c_timer = timer(rec + o::i2c_timer);
  s.autoexp_timer = timer(rec + o::autoexp_timer);
  // A whole copy needs the host size to match the target's: SYS fills bytes 124 to 148, and the
  // gap before CMOS_TAB at 152 is skipped.
  static_assert(sizeof(VideoInfo) == 24 && sizeof(s.SYS) == 25 && sizeof(s.CMOS_TAB) == 200 &&
                sizeof(s.cmos_data) == 20);
  std::memcpy(&s.sVideoInfo, rec + o::sVideoInfo, sizeof s.sVideoInfo);
  std::memcpy(s.SYS, rec + o::SYS, sizeof s.SYS);
  std::memcpy(s.CMOS_TAB, rec + o::CMOS_TAB, sizeof s.CMOS_TAB);
  std::memcpy(&s.cmos_data, rec + o::cmos_data, sizeof s.cmos_data);
  return s;
}

}  // namespace vb::arm
