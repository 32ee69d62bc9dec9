// The board's kernel: contexts, interrupt delivery and masking, the tick and
// timers, the interrupt controller, files, user memory and the loader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_api/kernel.h"
#include "vboard/core/board.h"
#include "vboard/kernel/kernel.h"

namespace {

using vb::Board;
using vb::Ctx;
using vb::kMs;

// What handlers and callbacks saw, for the checks below.
struct Seen {
  std::vector<std::string> log;
  // Starts as Process, so a handler that never ran cannot pass for one that saw HardIrq.
  Ctx ctx_in_handler = Ctx::Process;
  unsigned long jiffies_before = 0;
  unsigned long jiffies_after = 0;
};
// The handlers and timer callbacks are plain functions that get no pointer to the fixture, so they
// reach its `seen` through this global.
Seen *g_seen = nullptr;

void record_irq(int irq, void *, struct pt_regs *) {
  g_seen->log.push_back("irq" + std::to_string(irq));
  g_seen->ctx_in_handler = Board::current().kernel().ctx();
}

class KernelTest : public ::testing::Test {
 protected:
  KernelTest() {
    // Has to be set before any handler or callback runs, since they dereference it without a
    // check.
    g_seen = &seen;
    board.trace().enable_all();
    // Lets the tests read past events back through kept().
    board.trace().keep(true);
  }
  ~KernelTest() override { g_seen = nullptr; }
  vb::Kernel &k() { return board.kernel(); }

  Board board;
  Seen seen;
};

TEST_F(KernelTest, TickRaisesJiffiesEveryTenMilliseconds) {
  EXPECT_EQ(jiffies, 0u);
  // Ticks fall on multiples of 10 ms: 95 ms holds nine of them, and the next 5 ms reach the tenth.
  board.advance(95 * kMs);
  EXPECT_EQ(jiffies, 9u);
  board.advance(5 * kMs);
  EXPECT_EQ(jiffies, 10u);
}

TEST_F(KernelTest, InterruptRunsInHardIrqContextAtTheNextDeliveryPoint) {
  ASSERT_EQ(k().request_irq(4, record_irq, SA_INTERRUPT, "cmos", nullptr), 0);
  k().raise(4);
  EXPECT_TRUE(seen.log.empty());  // raised, not yet delivered
  // raise() alone runs nothing; this platform call is the point where the handler gets in.
  udelay(1);
  EXPECT_EQ(seen.log, (std::vector<std::string>{"irq4"}));
  EXPECT_EQ(seen.ctx_in_handler, Ctx::HardIrq);
  EXPECT_EQ(k().ctx(), Ctx::Process);
}

TEST_F(KernelTest, MaskedInterruptIsDeferredUntilUnmasked) {
  ASSERT_EQ(k().request_irq(5, record_irq, SA_INTERRUPT, "cmos", nullptr), 0);
  unsigned long flags;
  // A macro that writes the previous interrupt state into `flags`, which is why the variable is
  // passed uninitialised and without an address.
  local_irq_save(flags);
  k().raise(5);
  // Two platform calls that would each let the interrupt in if it were not masked.
  udelay(100);
  printk("inside\n");
  EXPECT_TRUE(seen.log.empty());
  // The restore itself delivers the interrupt; no other platform call stands between it and the
  // check.
  local_irq_restore(flags);
  EXPECT_EQ(seen.log, (std::vector<std::string>{"irq5"}));
}

TEST_F(KernelTest, DisabledOrFreeLineDropsTheEdge) {
  ASSERT_EQ(k().request_irq(4, record_irq, SA_INTERRUPT, "cmos", nullptr), 0);
  disable_irq(4);
  k().raise(4);
  k().raise(7);  // nobody holds line 7
  enable_irq(4);
  udelay(1);
  EXPECT_TRUE(seen.log.empty());
  EXPECT_EQ(k().dropped_irqs(), 2u);
}

TEST_F(KernelTest, RequestingAHeldLineFailsWithBusy) {
  ASSERT_EQ(k().request_irq(4, record_irq, SA_INTERRUPT, "cmostest", nullptr), 0);
  EXPECT_EQ(k().request_irq(4, record_irq, SA_INTERRUPT, "cmos", nullptr), -EBUSY);
  // Makes the line busy without a handler on it.
  k().hold_line(5, true);
  EXPECT_EQ(k().request_irq(5, record_irq, SA_INTERRUPT, "cmos", nullptr), -EBUSY);
  std::vector<vb::json> ev = board.trace().kept(vb::Ev::irq);
  // Each of the three requests left an event, the refused ones included, while hold_line left
  // none.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1]["name"], "cmos");
  EXPECT_EQ(ev[1]["result"], -EBUSY);
}

TEST_F(KernelTest, FreeingAFreeLineIsAFault) {
  // free_irq returns nothing, so the mistake is recorded among the board's faults.
  free_irq(9, nullptr);
  ASSERT_EQ(board.faults().size(), 1u);
  EXPECT_NE(board.faults()[0].find("line 9"), std::string::npos);
}

// A timer callback: counts, and busy-waits 30 ms so that ticks arrive inside it.
struct timer_list g_outer, g_inner;
void inner_cb(unsigned long) { g_seen->log.push_back("inner"); }
void outer_cb(unsigned long) {
  g_seen->log.push_back("outer-begin");
  g_seen->ctx_in_handler = Board::current().kernel().ctx();
  g_seen->jiffies_before = jiffies;
  // Virtual time moves on inside the callback, so ticks and interrupts land here while `inner` has
  // to wait.
  udelay(30000);
  g_seen->jiffies_after = jiffies;
  g_seen->log.push_back("outer-end");
}

TEST_F(KernelTest, NoTimerCallbackInsideAnotherWhileInterruptsAndJiffiesGoOn) {
  ASSERT_EQ(k().request_irq(4, record_irq, SA_INTERRUPT, "cmos", nullptr), 0);
  init_timer(&g_outer);
  // Due at 20 ms. With its 30 ms delay the callback lasts until about 50 ms, past the inner
  // timer's 30 ms and the interrupt at 25 ms.
  g_outer.expires = jiffies + 2;
  g_outer.function = outer_cb;
  add_timer(&g_outer);
  init_timer(&g_inner);
  g_inner.expires = jiffies + 3;  // comes due while outer runs
  g_inner.function = inner_cb;
  add_timer(&g_inner);
  // An interrupt raised 25 ms in lands inside the outer callback.
  board.after(25 * kMs, vb::kPrioDefault, [this] { k().raise(4); });
  board.advance(100 * kMs);
  EXPECT_EQ(seen.log, (std::vector<std::string>{"outer-begin", "irq4", "outer-end", "inner"}));
  // The field holds the last write: the outer callback stored its own context at 20 ms, and the
  // interrupt overwrote it.
  EXPECT_EQ(seen.ctx_in_handler, Ctx::HardIrq);  // the irq saw hard-irq context
  // The ticks at 30, 40 and 50 ms fall inside the delay.
  EXPECT_EQ(seen.jiffies_after - seen.jiffies_before, 3u);
  EXPECT_FALSE(timer_pending(&g_outer));
}

TEST_F(KernelTest, AddingAPendingTimerIsAFault) {
  init_timer(&g_inner);
  g_inner.expires = jiffies + 5;
  g_inner.function = inner_cb;
  add_timer(&g_inner);
  // The second add is reported and leaves the timer queued once, as the two deletions show: the
  // first returns 1, the second 0.
  add_timer(&g_inner);
  ASSERT_EQ(board.faults().size(), 1u);
  EXPECT_NE(board.faults()[0].find("pending already"), std::string::npos);
  EXPECT_EQ(del_timer(&g_inner), 1);
  EXPECT_EQ(del_timer(&g_inner), 0);
  // Runs past the expiry at 50 ms to show that the deleted timer does not fire.
  board.advance(100 * kMs);
  EXPECT_TRUE(seen.log.empty());
}

TEST_F(KernelTest, UserCopyRefusesAnAddressOutsideUserMemory) {
  const char text[8] = "abcdefg";
  // sizeof counts the terminating zero, so the region is 8 bytes long.
  std::uintptr_t addr = k().user().map(text, sizeof text);
  char out[8];
  EXPECT_EQ(__arch_copy_from_user(out, reinterpret_cast<const void *>(addr), 8), 0u);
  EXPECT_STREQ(out, "abcdefg");
  // A copy running off the end of the region copies what it can and zeroes the rest.
  std::memset(out, 'x', sizeof out);
  // The result is the number of bytes not copied: from offset 4 only 4 of the 8 remain in the
  // region.
  EXPECT_EQ(__arch_copy_from_user(out, reinterpret_cast<const void *>(addr + 4), 8), 4u);
  // The explicit length keeps the zero byte, at which a plain C string would end.
  EXPECT_EQ(std::string(out, 4), std::string("efg\0", 4));
  EXPECT_EQ(std::string(out + 4, 4), std::string(4, '\0'));
  // Nothing can be copied from this address, so all 8 bytes are reported as left.
  EXPECT_EQ(__arch_copy_from_user(out, reinterpret_cast<const void *>(vb::UserMemory::kBadAddress), 8), 8u);
}

TEST_F(KernelTest, PrintkGoesToTheLogWithoutTheNewline) {
  printk("level %d failure\n", 7);
  ASSERT_EQ(k().log().size(), 1u);
  EXPECT_EQ(k().log()[0], "level 7 failure");
  EXPECT_EQ(board.trace().kept(vb::Ev::printk)[0]["text"], "level 7 failure");
}

TEST_F(KernelTest, EveryPlatformCallCostsVirtualTime) {
  vb::Nanos t0 = board.now();
  printk("x");
  udelay(5);
  // Both calls pay the fixed call_cost, and udelay adds its 5 microseconds on top.
  EXPECT_EQ(board.now() - t0, 2 * board.call_cost + 5 * vb::kUs);
}

}  // namespace
