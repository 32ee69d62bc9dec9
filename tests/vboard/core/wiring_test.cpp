// How the board is wired: the devices platform calls reach sit in the board's
// sockets for exactly their lifetime, a board without them answers as
// documented, and a system call runs in process context.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/gio_services.h"
#include "board/pool_services.h"
#include "kernel_api/kernel.h"
#include "vboard/check/fail_points.h"
#include "vboard/machine/machine.h"

namespace {

TEST(Wiring, PlatformCallsReachTheMachinesDevices) {
  vb::Machine m;
  EXPECT_EQ(m.board.gio(), &m.gio);
  EXPECT_EQ(m.board.pool(), &m.pool);
  EXPECT_EQ(m.board.fail_points(), nullptr);
  {
    vb::FailPoints fail(m.board);
    EXPECT_EQ(m.board.fail_points(), &fail);
    fail.arm(vb::FailPoint::pool_get, 1);
    EXPECT_EQ(sys_GetFreeFrame(), nullptr);  // the injector is reached through the socket
    EXPECT_EQ(fail.failed(vb::FailPoint::pool_get), 1u);
  }
  EXPECT_EQ(m.board.fail_points(), nullptr);
  EXPECT_NE(sys_GetFreeFrame(), nullptr);  // nothing injected once it is gone
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

TEST(Wiring, ADeviceLeavesItsSocketWhenItGoes) {
  vb::Board board;
  {
    vb::Gio gio(board);
    vb::FramePool pool(board);
    EXPECT_EQ(board.gio(), &gio);
    EXPECT_EQ(board.pool(), &pool);
  }
  EXPECT_EQ(board.gio(), nullptr);
  EXPECT_EQ(board.pool(), nullptr);
  // Unplugging a device that is not in the socket leaves the socket as it is.
  vb::Gio gio(board);
  board.unplug(static_cast<const vb::Gio *>(nullptr));
  EXPECT_EQ(board.gio(), &gio);
}

TEST(Wiring, ABoardWithoutAPoolOrPortAnswersAsDocumented) {
  vb::Board board;
  EXPECT_EQ(sys_GetFreeFrame(), nullptr);
  EXPECT_EQ(board.faults(), std::vector<std::string>{"pool: no frame pool on this board"});
  EXPECT_THROW(GIOGetPortBitSet(2), std::logic_error);
}

// A system call made while the processor is in another context (here from a
// timer callback) runs in process context and leaves the caller's context as
// it was.
struct InCallback {
  static inline struct timer_list timer;
  static inline std::vector<vb::Ctx> seen;
  static void run(unsigned long) {
    vb::Kernel &k = vb::Board::current().kernel();
    seen.push_back(k.ctx());
    seen.push_back(k.as_process([&k] { return k.ctx(); }));
    seen.push_back(k.ctx());
  }
};

TEST(Wiring, AsProcessEntersProcessContextAndRestoresTheCallers) {
  vb::Board board;
  InCallback::seen.clear();
  init_timer(&InCallback::timer);
  InCallback::timer.expires = jiffies + 1;
  InCallback::timer.function = InCallback::run;
  add_timer(&InCallback::timer);
  board.advance(20 * vb::kMs);
  EXPECT_EQ(InCallback::seen, (std::vector<vb::Ctx>{vb::Ctx::Timer, vb::Ctx::Process, vb::Ctx::Timer}));
  EXPECT_EQ(board.kernel().ctx(), vb::Ctx::Process);
}

}  // namespace
