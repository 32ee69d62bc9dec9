// The sensor's commit check after commits that lost bytes: neither a commit
// given up mid-way nor one whose bytes were let pass by time-out may make a
// correct commit after it look interleaved. (Register 17 is 0x11 and SYS[17]
// is 0, so a commit's step 31 and a commit's first transaction are alike.)
#include <gtest/gtest.h>

#include "driver/state.h"
#include "sensor/sensor.h"
#include "vboard/check/rig.h"

namespace {

using vb::FailPoint;

class CommitCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.m.board.call_cost = 100 * vb::kUs;
    r.m.place_module();
  }
  vb::CheckedBoard r;
};

TEST_F(CommitCheckTest, ACommitGivenUpAtStepThirtyThenAWholeOne) {
  // Silent from the data byte of step 29: time-outs there and at step 30's
  // address and register pass, its data byte fails the commit.
  r.fail.arm(FailPoint::ack, 90, vb::FailPoints::kForever);
  EXPECT_EQ(CCDTGInit(), -1);
  r.fail.disarm_all();
  cmos.fCMOSRetry = 0;
  EXPECT_EQ(CCDTGInit(), 0);
  EXPECT_EQ(CCDTGInit(), 0);
  EXPECT_EQ(r.m.board.faults(), std::vector<std::string>{});
  EXPECT_GE(r.m.sensor_commits.commits(), 1u);  // the check has found its step again
}

TEST_F(CommitCheckTest, ACommitWithTimeOutsLetPassThenAWholeOne) {
  // Step 1's address byte missed: its three bytes time out and pass.
  r.fail.arm(FailPoint::ack, 4);
  EXPECT_EQ(CCDTGInit(), 0);
  EXPECT_EQ(cmos.fCMOSRetry, 3);
  r.fail.disarm_all();
  EXPECT_EQ(CCDTGInit(), 0);
  EXPECT_EQ(r.m.board.faults(), std::vector<std::string>{});
  EXPECT_EQ(r.m.sensor_commits.commits(), 2u);
}

}  // namespace
