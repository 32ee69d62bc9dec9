// Module load and unload, open and release, the block initialisation and the
// frame memory clear, on the board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "settings/settings.h"
#include "tests/support/board_test.h"
#include "uapi/cmos.h"

namespace {

using vbtest::Store;
using vbtest::Stores;

using vbtest::Quiet;

// Tests read the board's trace: clear() drops what came before, and the helpers below turn the
// kept events into short lists that compare with literals. The settings argument lets a derived
// fixture break one part of the board before the module is loaded.
class LifecycleTest : public vbtest::BoardTest {
 protected:
  explicit LifecycleTest(vb::BoardSettings s = Quiet()) : BoardTest(s) {}

  // The blocks touched, in order, with a commit's bus transactions as "i2c"
  // and consecutive repeats folded.
  std::vector<std::string> BlockOrder() const {
    std::vector<std::string> out;
    for (const vb::json &e : m.board.trace().kept()) {
      std::string what;
      if (e["ev"] == "reg")
        what = e["block"].get<std::string>();
      else if (e["ev"] == "i2c")
        what = "i2c";
      else
        continue;
      if (out.empty() || out.back() != what) out.push_back(what);
    }
    return out;
  }
  std::vector<vb::json> IrqOps() const {
    std::vector<vb::json> out;
    // Taken by value, since the time and the event kind are erased; what is left compares equal to
    // a plain op and line object.
    for (vb::json e : events(vb::Ev::irq)) {
      e.erase("t_us");
      e.erase("ev");
      out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> TimerOps() const {
    std::vector<std::string> out;
    for (const vb::json &e : events(vb::Ev::timer))
      out.push_back(e["op"].get<std::string>() + " " + e["name"].get<std::string>());
    return out;
  }
};

TEST_F(LifecycleTest, LoadProgramsClockEncoderSensorControllerPreviewTimerInOrder) {
  // High bits are set on purpose, so that a load writing a constant would show: 0xabcf with bits 0
  // to 2 cleared is 0xabc8, checked below.
  m.gio.set_fsel0(0xabcf);
  clear();
  ASSERT_EQ(m.load(), 0);

  EXPECT_EQ(BlockOrder(),
            (std::vector<std::string>{"encoder", "clock", "encoder", "i2c", "ccdc", "preview", "timer1"}));
  const Stores all = stores();
  ASSERT_GE(all.size(), 4u);
  // The video clock first.
  EXPECT_EQ(Stores(all.begin(), all.begin() + 4), (Stores{{"encoder", 0x4a, 0x0800},
                                                          {"clock", 0x12, 0x0183},
                                                          {"clock", 0x04, 0x07e2},
                                                          {"clock", 0x12, 0x01ff}}));
  // The clock stopped, then prescale 1000, period 27000, mode 2.
  EXPECT_EQ(
      stores("timer1"),
      (Stores{{"timer1", 0x00, 0}, {"timer1", 0x04, 999}, {"timer1", 0x06, 26999}, {"timer1", 0x00, 2}}));
  EXPECT_TRUE(m.timer1.running());

  // One whole commit of the initial image: 0x11 <- 0, then each of 2..24 and 0x11 <- 1.
  const auto tx = events(vb::Ev::i2c);
  // One opening write of 0x11, then two writes for each of the 23 registers 2 to 24: 1 + 2 * 23 =
  // 47.
  ASSERT_EQ(tx.size(), 47u);
  // Indexed by register number. Entries 0 and 1 are not compared, since the loop starts at
  // register 2.
  const std::uint8_t initial[kSysSize] = {0x01, 0x70, 0x04, 0x40, 0x07, 0x25, 0x00, 0x06, 0x01,
                                          0x04, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00,
                                          0x00, 0x63, 0x00, 0x70, 0x00, 0x00, 0x00};
  EXPECT_EQ(tx[0]["reg"], 0x11);
  EXPECT_EQ(tx[0]["data"], vb::json::array({0}));
  for (int i = 2; i <= 24; ++i) {
    // Register i sits at 2 * (i - 2) + 1 and the 0x11 write that follows it one later: register 2
    // at 1 and 2, register 24 at 45 and 46. Register 17 is 0x11 itself and takes its own turn,
    // with value 0.
    const vb::json &w = tx[static_cast<std::size_t>(2 * (i - 2) + 1)];
    EXPECT_EQ(w["addr"], 0x80);
    EXPECT_EQ(w["reg"], i);
    EXPECT_EQ(w["data"], vb::json::array({initial[i]}));
    EXPECT_EQ(tx[static_cast<std::size_t>(2 * (i - 2) + 2)]["reg"], 0x11);
  }

  // Function select bits 0 to 2 cleared, the others kept.
  EXPECT_EQ(m.gio.function_select0(), 0xabc8);
  // The driver stopped and idle, the 60 Hz table working.
  EXPECT_EQ(cmos.fSTART, kOff);
  EXPECT_EQ(cmos.fAutoExpSTART, kOff);
  EXPECT_EQ(cmos.fAdjustExpSTART, kOff);
  EXPECT_EQ(cmos.AdjExpLevel, 32);
  EXPECT_EQ(cmos.pNextFrame, nullptr);
  EXPECT_EQ(std::memcmp(cmos.CMOS_TAB, CMOS_TAB60, sizeof cmos.CMOS_TAB), 0);
  const VideoInfo zero{};
  EXPECT_EQ(std::memcmp(&cmos.sVideoInfo, &zero, sizeof zero), 0);
  EXPECT_TRUE(m.kernel().chrdev_registered(CMOS_MAJOR));
  EXPECT_TRUE(IrqOps().empty());
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(LifecycleTest, LoadClearsTheWholeFrameMemoryAndNothingBeyond) {
  std::uint8_t *mem = m.board.memory().frame_mem();
  // A non-zero fill makes a byte the load misses show up, and the marker in the DSP word shows a
  // clear that runs too far.
  std::memset(mem, 0xa5, kFrameMemSize);
  *m.board.memory().dsp_word() = 0x12345678;
  ASSERT_EQ(m.load(), 0);
  std::vector<std::uint8_t> zero(kFrameMemSize, 0);
  EXPECT_EQ(std::memcmp(mem, zero.data(), kFrameMemSize), 0);
  EXPECT_EQ(*m.board.memory().dsp_word(), 0x12345678u);
}

TEST_F(LifecycleTest, ClearBufferCalledByAnotherModuleClearsHeadersAndImages) {
  ASSERT_EQ(m.load(), 0);
  std::uint8_t *mem = m.board.memory().frame_mem();
  // The load has already zeroed the memory, so marks are set first; otherwise the checks would
  // pass without the call.
  mem[0] = 1;                  // first header
  mem[614432 + 4] = 2;         // second header
  mem[kFrameMemSize - 1] = 3;  // last image byte
  *m.board.memory().dsp_word() = 9;
  CMOSClearBuffer();
  EXPECT_EQ(mem[0], 0);
  EXPECT_EQ(mem[614432 + 4], 0);
  EXPECT_EQ(mem[kFrameMemSize - 1], 0);
  EXPECT_EQ(*m.board.memory().dsp_word(), 9u);
}

TEST_F(LifecycleTest, FileOperationsAreIoctlOpenReleaseWithTheModuleAsOwner) {
  // The owner lets the kernel count open files against the module, which is what makes an unload
  // with an open file fail.
  EXPECT_EQ(cmos_fops.owner, THIS_MODULE);
  EXPECT_EQ(cmos_fops.ioctl, &cmos_ioctl);
  EXPECT_EQ(cmos_fops.open, &cmos_open);
  EXPECT_EQ(cmos_fops.release, &cmos_release);
  EXPECT_EQ(cmos_fops.llseek, nullptr);
  EXPECT_EQ(cmos_fops.read, nullptr);
  EXPECT_EQ(cmos_fops.write, nullptr);
  EXPECT_EQ(cmos_fops.readdir, nullptr);
  EXPECT_EQ(cmos_fops.poll, nullptr);
  EXPECT_EQ(cmos_fops.mmap, nullptr);
  EXPECT_EQ(cmos_fops.flush, nullptr);
  // The VFS calls these whenever they are set: each must be NULL.
  EXPECT_EQ(cmos_fops.fsync, nullptr);
  EXPECT_EQ(cmos_fops.fasync, nullptr);
  EXPECT_EQ(cmos_fops.lock, nullptr);
  EXPECT_EQ(cmos_fops.readv, nullptr);
  EXPECT_EQ(cmos_fops.writev, nullptr);
  EXPECT_EQ(cmos_fops.sendpage, nullptr);
  EXPECT_EQ(cmos_fops.get_unmapped_area, nullptr);
}

// A board whose sensor never acknowledges, so the load fails at its first bus commit.
class SilentSensorTest : public LifecycleTest {
 protected:
  static vb::BoardSettings NeverAck() {
    vb::BoardSettings s = Quiet();
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
    return s;
  }
  SilentSensorTest() : LifecycleTest(NeverAck()) {}
};

TEST_F(SilentSensorTest, LoadFailsWithNoDeviceAndControllerAndPreviewUntouched) {
  EXPECT_EQ(m.load(), -ENODEV);
  EXPECT_FALSE(m.kernel().loaded());
  EXPECT_FALSE(m.kernel().chrdev_registered(CMOS_MAJOR));
  // The order ends at the bus: the clock and encoder stores are already made, and timer1, the last
  // block of a good load, is not reached.
  EXPECT_EQ(BlockOrder(), (std::vector<std::string>{"encoder", "clock", "encoder", "i2c"}));
  EXPECT_TRUE(stores("timer1").empty());
  EXPECT_EQ(printks(), (std::vector<std::string>{"cmos: Init CMOS Sensor failure"}));
  EXPECT_TRUE(m.board.faults().empty());
}

// A board on which the driver's major number is taken before the load.
class MajorTakenTest : public LifecycleTest {
 protected:
  static vb::BoardSettings Busy() {
    vb::BoardSettings s = Quiet();
    s.chrdev_busy = true;
    return s;
  }
  MajorTakenTest() : LifecycleTest(Busy()) {}
};

TEST_F(MajorTakenTest, LoadFailsWithIoErrorAndTheClockLeftRunning) {
  EXPECT_EQ(m.load(), -EIO);
  EXPECT_FALSE(m.kernel().loaded());
  // The running clock shows that registration comes after the block initialisation and that its
  // failure does not undo the timer.
  EXPECT_TRUE(m.timer1.running());
  EXPECT_TRUE(m.board.faults().empty());
  // The major still belongs to the other driver.
  EXPECT_EQ(m.kernel().open(CMOS_MAJOR, 0), -ENODEV);
}

TEST_F(LifecycleTest, UnloadWhileStoppedFreesNoLineAndDeletesOnlyTheBusTimer) {
  ASSERT_EQ(m.load(), 0);
  // Drops the load's own events, so the exact lists below hold what the unload did.
  clear();
  ASSERT_EQ(m.unload(), 0);
  EXPECT_TRUE(IrqOps().empty());
  EXPECT_EQ(TimerOps(), (std::vector<std::string>{"del i2c"}));
  // The capture path off: preview input first, the controller kept on.
  EXPECT_EQ(stores(), (Stores{{"preview", 0x00, 0}, {"ccdc", 0x00, 1}}));
  EXPECT_FALSE(m.kernel().chrdev_registered(CMOS_MAJOR));
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(LifecycleTest, UnloadWhileRunningFreesLinesFourFiveElevenWithoutDisabling) {
  ASSERT_EQ(m.load(), 0);
  // A running capture is set up by hand: the lines are requested and fSTART is set, without the
  // frames and waits of a real start. The pointer is only a non-null mark whose reset to null is
  // checked.
  ASSERT_EQ(CMOSInitIRQ(), 0);
  cmos.fSTART = kOn;
  cmos.pNextFrame = reinterpret_cast<FrameHeader *>(0x900000);
  clear();
  ASSERT_EQ(m.unload(), 0);
  EXPECT_EQ(IrqOps(), (std::vector<vb::json>{{{"op", "free"}, {"line", 4}},
                                             {{"op", "free"}, {"line", 5}},
                                             {{"op", "free"}, {"line", 11}}}));
  // The capture path goes off before the lines are freed.
  const auto &all = m.board.trace().kept();
  // all.size() stands for no line freed yet, so first_free keeps the first irq event while
  // last_store moves on to the last store. With no irq event the comparison would pass by itself;
  // the list check above rules that out.
  std::size_t last_store = 0, first_free = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]["ev"] == "reg") last_store = i;
    if (all[i]["ev"] == "irq" && first_free == all.size()) first_free = i;
  }
  EXPECT_LT(last_store, first_free);
  EXPECT_EQ(cmos.fSTART, kOff);
  EXPECT_EQ(cmos.pNextFrame, nullptr);
  EXPECT_TRUE(m.board.faults().empty());
}

// A timer needs a function to call, but this one is deleted before it expires.
void NoOp(unsigned long) {}

TEST_F(LifecycleTest, UnloadWithAutomaticExposureOnDeletesItsPendingTimer) {
  ASSERT_EQ(m.load(), 0);
  // The loop's state is built by hand: both flags on and a timer 100 jiffies ahead, still pending
  // when the unload comes. init_timer has to come before add_timer.
  cmos.fAutoExpSTART = kOn;
  cmos.fAdjustExpSTART = kOn;
  init_timer(&cmos.autoexp_timer);
  cmos.autoexp_timer.expires = jiffies + 100;
  cmos.autoexp_timer.function = NoOp;
  add_timer(&cmos.autoexp_timer);
  clear();
  ASSERT_EQ(m.unload(), 0);
  // Compared with an unload with the loop off, one deletion is added, after the bus timer's.
  EXPECT_EQ(TimerOps(), (std::vector<std::string>{"del i2c", "del autoexp"}));
  EXPECT_TRUE(m.kernel().pending_timers().empty());
  EXPECT_EQ(cmos.fAutoExpSTART, kOff);
  EXPECT_EQ(cmos.fAdjustExpSTART, kOff);
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(LifecycleTest, OpenAcceptsMinorsZeroAndOneOnly) {
  ASSERT_EQ(m.load(), 0);
  struct Case {
    unsigned minor;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {2, false}, {255, false}};
  for (const Case &c : cases) {
    int fd = m.kernel().open(CMOS_MAJOR, c.minor);
    if (c.ok) {
      EXPECT_GE(fd, 3) << "minor " << c.minor;
    } else {
      EXPECT_EQ(fd, -ENXIO) << "minor " << c.minor;
    }
  }
  // The two accepted files were left open, so a count of 2 also shows that the refused opens left
  // nothing behind.
  EXPECT_EQ(m.kernel().open_files(), 2u);
}

TEST_F(LifecycleTest, UnloadIsRefusedWhileAFileIsOpen) {
  ASSERT_EQ(m.load(), 0);
  int fd = m.kernel().open(CMOS_MAJOR, 1);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(m.unload(), -EBUSY);
  EXPECT_TRUE(m.kernel().loaded());
  EXPECT_TRUE(m.kernel().chrdev_registered(CMOS_MAJOR));
  // A refused open takes no hold on the module.
  EXPECT_EQ(m.kernel().open(CMOS_MAJOR, 2), -ENXIO);
  EXPECT_EQ(m.kernel().close(fd), 0);
  // Succeeds only if the close gave back the one hold on the module and the refused open left
  // none.
  EXPECT_EQ(m.unload(), 0);
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(LifecycleTest, ReleaseLeavesARunningCaptureRunning) {
  ASSERT_EQ(m.load(), 0);
  ASSERT_EQ(CMOSInitIRQ(), 0);
  cmos.fSTART = kOn;
  int fd = m.kernel().open(CMOS_MAJOR, 0);
  clear();
  EXPECT_EQ(m.kernel().close(fd), 0);
  EXPECT_EQ(cmos.fSTART, kOn);
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(IrqOps().empty());
  EXPECT_TRUE(m.kernel().line(5).requested);
}

}  // namespace
