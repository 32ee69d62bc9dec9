// The blocks a program passes to ioctl live in the board's user memory for
// the call only: however many calls, none is kept, so that each copy finds its
// block at once (thousands of ioctl steps once took quadratic time).
#include <gtest/gtest.h>

#include "driver/state.h"
#include "uapi/cmos.h"
#include "vboard/check/rig.h"
#include "vboard/user/user.h"

namespace {

TEST(UserMemory, EachIoctlBlockIsGoneOnceTheCallReturns) {
  vb::CheckedBoard r;
  ASSERT_EQ(r.m.load(), 0);
  const int fd = vb::user::open("/dev/cmos0");
  ASSERT_EQ(fd, 3);
  ASSERT_EQ(vb::user::ioctl(fd, CMOS_START, vb::CheckedBoard::start_block()), 0);
  struct Way {
    const char *what;
    int (*ioctl)(vb::CheckedBoard &, int, const cmos_data &);
  } ways[] = {
      {"user::ioctl",
       [](vb::CheckedBoard &, int f, const cmos_data &d) { return vb::user::ioctl(f, CMOS_SET_BITRATE, d); }},
      {"CheckedBoard::ioctl",
       [](vb::CheckedBoard &b, int f, const cmos_data &d) { return b.ioctl(f, CMOS_SET_BITRATE, d); }},
  };
  for (const Way &w : ways) {
    for (std::uint16_t rate = 100; rate < 1100; ++rate) {
      cmos_data d{};
      d.bitRate = rate;
      ASSERT_EQ(w.ioctl(r, fd, d), 0) << w.what;
      ASSERT_EQ(cmos.sVideoInfo.bitRate, rate) << w.what << ": the driver read the block of its own call";
      ASSERT_EQ(r.kernel().user().regions(), 0u) << w.what << " kept the block of call " << rate;
    }
  }
  r.check.settle();
  EXPECT_TRUE(r.check.ok()) << r.check.report();
}

}  // namespace
