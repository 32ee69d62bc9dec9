// The sensor register image commit as the sensor sees it, its failure, and
// the commit unit that keeps a process-context commit and a timer step apart.
#include <string>
#include <utility>
#include <vector>

#include "driver/state.h"
#include "sensor/sensor.h"
#include "tests/support/board_test.h"

namespace {

// (register, value) of each write transaction the sensor saw.
using Writes = std::vector<std::pair<int, int>>;

// The sensor's initial image for registers 2..24, as placed in memory.
const std::vector<int> kInitialImage = {0x04, 0x40, 0x07, 0x25, 0x00, 0x06, 0x01, 0x04,
                                        0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00,
                                        0x00, 0x63, 0x00, 0x70, 0x00, 0x00, 0x00};

// 0x11 <- 0; then each of registers 2..24 followed by 0x11 <- 1.
Writes commit_of(const std::vector<int> &image) {
  Writes w = {{0x11, 0}};
  for (int r = 2; r <= 24; ++r) {
    w.emplace_back(r, image[r - 2]);
    w.emplace_back(0x11, 1);
  }
  return w;
}

std::vector<int> image_of_sys() {
  std::vector<int> v;
  for (int r = 2; r <= 24; ++r) v.push_back(cmos.SYS[r]);
  return v;
}

class SensorCommit : public vbtest::BoardTest {
 protected:
  using BoardTest::BoardTest;

  // The acknowledged one-byte writes the sensor saw, in order.
  Writes writes() const {
    Writes w;
    for (const vb::json &e : events(vb::Ev::i2c)) {
      EXPECT_EQ(e["addr"], 0x80);
      EXPECT_EQ(e["data"].size(), 1u);
      EXPECT_EQ(e["ack"], true);
      if (e["data"].size() == 1) w.emplace_back(e["reg"].get<int>(), e["data"][0].get<int>());
    }
    return w;
  }
};

TEST_F(SensorCommit, RightAfterPlacingSendsTheInitialImage) {
  m.gio.log_calls(true);
  ASSERT_EQ(CCDTGInit(), 0);

  const Writes w = writes();
  EXPECT_EQ(w.size(), 47u);
  EXPECT_EQ(w, commit_of(kInitialImage));
  EXPECT_EQ(m.sensor_commits.commits(), 1u);
  EXPECT_EQ(m.sensor_regs.transactions(), 47u);
  for (int r = 2; r <= 24; ++r) EXPECT_EQ(m.sensor_regs.reg(r), r == 0x11 ? 1 : kInitialImage[r - 2]) << r;
  // SYS[0] and SYS[1] never reach the sensor.
  EXPECT_EQ(m.sensor_regs.reg(0), 0);
  EXPECT_EQ(m.sensor_regs.reg(1), 0);

  // SENSOR_CTL is driven low first of all, and stays low.
  ASSERT_FALSE(m.gio.calls().empty());
  EXPECT_EQ(m.gio.calls()[0].op, vb::Gio::Call::clear);
  EXPECT_EQ(m.gio.calls()[0].arg, 0x400);
  EXPECT_EQ(m.gio.line_levels() & 0x400, 0);
  EXPECT_EQ(cmos.fCMOSRetry, 0);
  EXPECT_TRUE(printks().empty());
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

// Register 0x11 is itself in the image: in its turn it gets SYS[17], which a
// commit in progress must take for its step, not for a new commit's start.
TEST_F(SensorCommit, EveryRegisterFromTheImageWhateverItHolds) {
  for (int r = 0; r < kSysSize; ++r) cmos.SYS[r] = static_cast<std::uint8_t>(0xA0 + r);
  cmos.SYS[17] = 0;
  ASSERT_EQ(CCDTGInit(), 0);
  EXPECT_EQ(writes(), commit_of(image_of_sys()));
  EXPECT_EQ(m.sensor_commits.commits(), 1u);
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

// A sensor that stops acknowledging part-way; the link's three let-pass
// time-outs are used up already, so the first missed acknowledge fails. The
// time-out is 50 jiffies of polling: a coarser call cost keeps the polls few.
class SensorCommitFailure : public SensorCommit {
 protected:
  SensorCommitFailure() { m.board.call_cost = 10 * vb::kUs; }
  void fail_after(int bytes) {
    vb::BoardSettings s;
    s.sensor.mode = vb::SensorAckSetting::Mode::bytes;
    s.sensor.bytes = bytes;
    m.configure(s);
    cmos.fCMOSRetry = 3;
  }
};

TEST_F(SensorCommitFailure, FailingAtRegisterKWritesNothingAfterIt) {
  struct Case {
    int k;     // the register whose write fails
    int byte;  // at its address (0), register number (1) or data byte (2)
  };
  for (const Case &c : {Case{2, 0}, Case{2, 2}, Case{13, 1}, Case{17, 2}, Case{24, 2}}) {
    SCOPED_TRACE(testing::Message() << "register " << c.k << " byte " << c.byte);
    for (int r = 0; r < 256; ++r) m.sensor_regs.set_reg(r, 0);
    for (int r = 0; r < kSysSize; ++r) cmos.SYS[r] = static_cast<std::uint8_t>(0xA0 + r);
    const std::vector<int> image = image_of_sys();
    // Three bytes a transaction; before register k: 0x11 <- 0, then pairs.
    const int before = 1 + 2 * (c.k - 2);
    fail_after(3 * before + c.byte);
    clear();
    const std::uint64_t commits = m.sensor_commits.commits();

    EXPECT_EQ(CCDTGInit(), -1);

    // The sensor saw the transactions before k, all acknowledged; the
    // failing one is still open on the bus.
    Writes want = commit_of(image);
    want.resize(before);
    EXPECT_EQ(writes(), want);
    for (int r = 2; r <= 24; ++r) {
      const int expect = r < c.k ? (r == 0x11 ? 1 : image[r - 2]) : r == 0x11 && c.k > 2 ? 1 : 0;
      EXPECT_EQ(m.sensor_regs.reg(r), expect) << r;
    }
    EXPECT_EQ(printks(), std::vector<std::string>{"cmos: Init CMOS Sensor failure"});
    EXPECT_EQ(image_of_sys(), image);  // SYS keeps its bytes
    EXPECT_EQ(m.sensor_commits.commits(), commits);

    // The next commit sends the whole image again; the given-up commit
    // before it is no fault.
    m.configure({});
    cmos.fCMOSRetry = 0;
    clear();
    EXPECT_EQ(CCDTGInit(), 0);
    auto tx = events(vb::Ev::i2c);
    ASSERT_EQ(tx.size(), 48u);
    EXPECT_EQ(tx[0]["ack"], false);  // the failed transaction, closed by the next start
    EXPECT_EQ(m.sensor_commits.commits(), commits + 1);
    for (int r = 2; r <= 24; ++r) EXPECT_EQ(m.sensor_regs.reg(r), r == 0x11 ? 1 : image[r - 2]) << r;
    EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
  }
}

// ---- commit unit ---------------------------------------------------------------

// A timer step of the test's own, standing in for the exposure step: it runs
// a commit unit only when the link is free, else puts itself off a jiffy.
struct Step {
  static inline struct timer_list timer;
  static inline bool check_busy = true;
  static inline int deferred = 0;
  static inline int ran = 0;
  static inline bool landed_mid_commit = false;
  static inline int result = 99;
  static inline const vb::SensorCommitMonitor *monitor = nullptr;  // the board's

  static void arm(unsigned long delay) {
    init_timer(&timer);
    timer.expires = jiffies + delay;
    timer.function = fire;
    add_timer(&timer);
  }
  static void fire(unsigned long) {
    if (monitor->in_progress()) landed_mid_commit = true;
    if (check_busy && CMOSCommitBusy()) {
      ++deferred;
      arm(1);
      return;
    }
    CMOSCommitBegin();
    cmos.SYS[13] = 0x33;
    result = CCDTGInit();
    CMOSCommitEnd();
    ++ran;
    // Run over, the process unit's own waits time out (50 jiffies of
    // polling each): a coarser call cost keeps those polls few.
    if (!check_busy) vb::Board::current().call_cost = 10 * vb::kUs;
  }
  static void reset(bool check) {
    check_busy = check;
    deferred = ran = 0;
    landed_mid_commit = false;
    result = 99;
  }
};

class CommitUnit : public SensorCommit {
 protected:
  CommitUnit() { Step::monitor = &m.sensor_commits; }

  // Arms the step for the tick at 10 ms, then starts a process-context unit
  // at 7 ms: the unit's commit takes about 6 ms, so the tick lands inside it.
  int process_unit_across_a_tick() {
    Step::arm(1);
    m.board.advance(7 * vb::kMs);
    EXPECT_EQ(jiffies, 0u);
    CMOSCommitBegin();
    EXPECT_TRUE(CMOSCommitBusy());
    cmos.SYS[3] = 0x46;
    const int r = CCDTGInit();
    CMOSCommitEnd();
    EXPECT_GE(jiffies, 1u);  // the tick came during the unit
    return r;
  }
};

TEST_F(CommitUnit, BeginEndBusy) {
  EXPECT_EQ(cmos.fCommitSTART, kOff);
  EXPECT_FALSE(CMOSCommitBusy());
  CMOSCommitBegin();
  EXPECT_EQ(cmos.fCommitSTART, kOn);
  EXPECT_TRUE(CMOSCommitBusy());
  CMOSCommitEnd();
  EXPECT_EQ(cmos.fCommitSTART, kOff);
  EXPECT_FALSE(CMOSCommitBusy());
}

TEST_F(CommitUnit, TimerStepLandingMidCommitPutsItselfOff) {
  Step::reset(true);
  ASSERT_EQ(process_unit_across_a_tick(), 0);
  EXPECT_EQ(Step::deferred, 1);
  EXPECT_TRUE(Step::landed_mid_commit);
  EXPECT_EQ(Step::ran, 0);

  m.board.advance(20 * vb::kMs);  // the re-armed step runs at the next tick
  EXPECT_EQ(Step::deferred, 1);
  EXPECT_EQ(Step::ran, 1);
  EXPECT_EQ(Step::result, 0);
  EXPECT_FALSE(CMOSCommitBusy());

  // Two whole commits, one after the other: the process unit's image without
  // the step's store, then the step's image with both.
  std::vector<int> first = kInitialImage, second = kInitialImage;
  first[3 - 2] = 0x46;
  second[3 - 2] = 0x46;
  second[13 - 2] = 0x33;
  Writes want = commit_of(first);
  const Writes tail = commit_of(second);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(writes(), want);
  EXPECT_EQ(m.sensor_commits.commits(), 2u);
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

// Without the check, the step's commit interleaves with the unit's, and the
// board catches it: the check above is what keeps them apart.
TEST_F(CommitUnit, AStepIgnoringTheUnitInterleavesAndIsCaught) {
  Step::reset(false);
  process_unit_across_a_tick();
  EXPECT_EQ(Step::ran, 1);
  ASSERT_FALSE(m.board.faults().empty());
  EXPECT_EQ(m.board.faults()[0].rfind("sensor: commit started while another is in progress", 0), 0u)
      << m.board.faults()[0];
  EXPECT_EQ(m.sensor_commits.commits(), 1u);  // only the step's commit came through whole
}

}  // namespace
