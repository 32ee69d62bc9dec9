// The module loader, driven with a small module of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "kernel_api/kernel.h"
#include "vboard/core/board.h"
#include "vboard/kernel/kernel.h"

namespace {

// Drives the board's kernel through load, open, ioctl, close and unload, using a module whose init
// takes a device number, an interrupt line and a timer. File-scope switches decide what cleanup
// leaves behind and what init returns, so one module serves both the clean and the failing cases.
// The module state is global while the board is new for each test, so the fixture resets the
// switches before a test sets its own. The last test loads no module and registers its own
// recording file operations directly.
constexpr unsigned kMajor = 90;

// ---- the test module ----------------------------------------------------------------
struct module test_module = {"tmod", 0};
struct timer_list tmod_timer;
bool tmod_leaks_timer = false;
bool tmod_leaks_irq = false;
int tmod_init_result = 0;

void tmod_irq(int, void *, struct pt_regs *) {}
void tmod_timer_fn(unsigned long) {}
int tmod_open(struct inode *, struct file *) { return 0; }
int tmod_release(struct inode *, struct file *) { return 0; }
struct file_operations tmod_fops = {.owner = &test_module, .open = tmod_open, .release = tmod_release};

// Takes all three resources before returning tmod_init_result, so a non-zero result leaves device,
// handler and timer held. Only a refused register_chrdev returns earlier, with nothing else taken.
int tmod_init() {
  if (register_chrdev(kMajor, "tmod", &tmod_fops)) return -EIO;
  request_irq(6, tmod_irq, SA_INTERRUPT, "tmod", nullptr);
  init_timer(&tmod_timer);
  tmod_timer.expires = jiffies + 1000;
  tmod_timer.function = tmod_timer_fn;
  add_timer(&tmod_timer);
  return tmod_init_result;
}

// The device is given back whatever the switches say, so with both set exactly two things are left
// for the kernel to report.
void tmod_cleanup() {
  if (!tmod_leaks_timer) del_timer(&tmod_timer);
  if (!tmod_leaks_irq) free_irq(6, nullptr);
  unregister_chrdev(kMajor, "tmod");
}

// The default tag is the kernel's own, so only the version test passes another. The lambda
// initialises tmod_timer again, since that global outlives the board it was last added to.
vb::ModuleImage tmod_image(const char *tag = vb::Kernel::kVersionTag) {
  return vb::ModuleImage{"tmod", tag, tmod_init, tmod_cleanup, [] { init_timer(&tmod_timer); }, &test_module};
}

class LoaderTest : public ::testing::Test {
 protected:
  // Tracing is enabled and kept from the start so that a test can read past events back with
  // kept().
  LoaderTest() {
    tmod_leaks_timer = tmod_leaks_irq = false;
    tmod_init_result = 0;
    board.trace().enable_all();
    board.trace().keep(true);
  }
  vb::Kernel &k() { return board.kernel(); }
  vb::Board board;
};

TEST_F(LoaderTest, RefusesAWrongVersionTag) {
  EXPECT_EQ(k().load(tmod_image("kernel_version=2.4.20")), -ENOEXEC);
  EXPECT_FALSE(k().loaded());
  // Init registers the device first, so an unregistered major shows that init never got that far.
  EXPECT_FALSE(k().chrdev_registered(kMajor));
}

TEST_F(LoaderTest, CleanLoadAndUnloadLeaveNothingHeld) {
  ASSERT_EQ(k().load(tmod_image()), 0);
  EXPECT_TRUE(k().chrdev_registered(kMajor));
  EXPECT_EQ(k().unload(), 0);
  EXPECT_TRUE(board.faults().empty());
  EXPECT_FALSE(k().chrdev_registered(kMajor));
  EXPECT_TRUE(k().pending_timers().empty());
}

TEST_F(LoaderTest, ReportsAHandlerAndATimerLeftBehind) {
  tmod_leaks_timer = tmod_leaks_irq = true;
  ASSERT_EQ(k().load(tmod_image()), 0);
  EXPECT_EQ(k().unload(), 0);
  ASSERT_EQ(board.faults().size(), 2u);
  EXPECT_NE(board.faults()[0].find("timer left pending"), std::string::npos);
  EXPECT_NE(board.faults()[1].find("handler left on line 6"), std::string::npos);
  // What the module left is taken away: the line can be had again.
  EXPECT_FALSE(k().line(6).requested);
  EXPECT_TRUE(k().pending_timers().empty());
}

// The leak switches are off here, so tmod_cleanup would have released everything. Three faults
// therefore show that it does not run after a failed init.
TEST_F(LoaderTest, FailedInitMustHoldNothing) {
  tmod_init_result = -ENODEV;
  EXPECT_EQ(k().load(tmod_image()), -ENODEV);
  EXPECT_FALSE(k().loaded());
  EXPECT_EQ(board.faults().size(), 3u);  // device, handler and timer left behind
}

TEST_F(LoaderTest, OpenFileKeepsTheOwnerLoaded) {
  ASSERT_EQ(k().load(tmod_image()), 0);
  int fd = k().open(kMajor, 0);
  ASSERT_EQ(fd, 3);
  EXPECT_EQ(k().use_count(), 1);
  EXPECT_EQ(k().unload(), -EBUSY);
  EXPECT_TRUE(k().loaded());
  EXPECT_EQ(k().close(fd), 0);
  EXPECT_EQ(k().use_count(), 0);
  EXPECT_EQ(k().unload(), 0);
  std::vector<vb::json> unloads = board.trace().kept(vb::Ev::unload);
  ASSERT_EQ(unloads.size(), 2u);
  EXPECT_EQ(unloads[0]["result"], -EBUSY);
  EXPECT_EQ(unloads[1]["result"], 0);
}

TEST_F(LoaderTest, OpenOfAnUnregisteredMajorFails) {
  EXPECT_EQ(k().open(kMajor, 0), -ENODEV);
  // Descriptor 3 is what a first successful open returns; here the open failed, so it names no
  // file.
  EXPECT_EQ(k().ioctl(3, 1, 0), -9);
  EXPECT_EQ(k().close(3), -9);
}

// The inodes the kernel hands open, ioctl and release, copied as they came.
std::vector<struct inode> seen_inodes;
int rec_open(struct inode *i, struct file *) {
  seen_inodes.push_back(*i);
  return 0;
}
int rec_ioctl(struct inode *i, struct file *, unsigned int, unsigned long) {
  seen_inodes.push_back(*i);
  return 0;
}
int rec_release(struct inode *i, struct file *) {
  seen_inodes.push_back(*i);
  return 0;
}
struct file_operations rec_fops = {.ioctl = rec_ioctl, .open = rec_open, .release = rec_release};

TEST_F(LoaderTest, FileCallsGetAnInodeWithTheDeviceInIRdevAndTheRestZero) {
  seen_inodes.clear();
  ASSERT_EQ(k().register_chrdev(kMajor, "rec", &rec_fops), 0);
  const int fd = k().open(kMajor, 0x1a5);  // the minor is 8 bits wide
  ASSERT_EQ(fd, 3);
  EXPECT_EQ(k().ioctl(fd, 7, 0), 0);
  EXPECT_EQ(k().close(fd), 0);
  ASSERT_EQ(seen_inodes.size(), 3u);
  for (const struct inode &i : seen_inodes) {
    // The requested 0x1a5 keeps its low byte 0xa5; with major 90 (0x5a) that makes i_rdev 0x5aa5.
    EXPECT_EQ(i.i_rdev, MKDEV(kMajor, 0xa5));
    EXPECT_EQ(MAJOR(i.i_rdev), kMajor);
    EXPECT_EQ(MINOR(i.i_rdev), 0xa5u);
    // What precedes i_rdev in the 2.4 inode is the kernel's, zero here.
    EXPECT_EQ(i.i_hash.next, nullptr);
    EXPECT_EQ(i.i_dirty_data_buffers.prev, nullptr);
    EXPECT_EQ(i.i_ino, 0u);
    EXPECT_EQ(i.i_count.counter, 0);
    EXPECT_EQ(i.i_dev, 0);
    EXPECT_EQ(i.i_mode, 0);
    EXPECT_EQ(i.i_uid, 0u);
    EXPECT_EQ(i.i_gid, 0u);
  }
  EXPECT_EQ(k().unregister_chrdev(kMajor, "rec"), 0);
}

}  // namespace
