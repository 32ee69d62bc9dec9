// The whole sensor on the GIO lines, driven by the module's I2C master: the
// bit-level target, its register file and the commit monitor together.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/state.h"
#include "sensor/sensor.h"
#include "tests/support/board_test.h"

namespace {

class SensorOnTheBus : public vbtest::BoardTest {
 protected:
  void budget(int bytes) {
    vb::BoardSettings s;
    s.sensor.mode = vb::SensorAckSetting::Mode::bytes;
    s.sensor.bytes = bytes;
    m.configure(s);
  }
};

// The master's stop begins with SCL high while SDA may be high: a start and
// a stop at once, which is an empty transaction and no error.
TEST_F(SensorOnTheBus, StartThenStopIsAnEmptyTransaction) {
  I2CDirect(1);
  I2CStartEnd(0);
  I2CStartEnd(0);
  EXPECT_EQ(m.sensor_regs.transactions(), 0u);
  EXPECT_TRUE(events(vb::Ev::i2c).empty());
  const std::uint8_t b = 0x12;
  ASSERT_EQ(I2CByteWrite(0x30, &b, 1), 0);
  EXPECT_EQ(m.sensor_regs.transactions(), 1u);
  EXPECT_EQ(m.sensor_regs.reg(0x30), 0x12);
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

TEST_F(SensorOnTheBus, WritesAutoIncrementAndObserversHearThem) {
  std::vector<std::pair<int, int>> heard;
  const vb::Subscription sub =
      m.sensor_regs.on_register([&](int r, std::uint8_t v) { heard.emplace_back(r, v); });
  const std::uint8_t data[] = {1, 2, 3};
  ASSERT_EQ(I2CByteWrite(0xFE, data, 3), 0);  // the pointer wraps at 256
  EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{0xFE, 1}, {0xFF, 2}, {0x00, 3}}));
  const vb::json d = m.sensor_dump();
  EXPECT_EQ(d["regs"].size(), 256u);
  EXPECT_EQ(d["regs"][0xFF], 2);
  EXPECT_EQ(d["transactions"], 1);
}

// The budget counts every byte the sensor acknowledges (addresses too),
// since configure; what it does not acknowledge it does not store.
TEST_F(SensorOnTheBus, ByteBudgetCountsSinceConfigure) {
  const std::uint8_t data[] = {0xAA, 0xBB};
  budget(3);
  cmos.fCMOSRetry = 3;
  m.board.call_cost = 10 * vb::kUs;            // the time-out's polls, fewer
  EXPECT_EQ(I2CByteWrite(0x50, data, 2), -1);  // address, register, 0xAA; then no more
  EXPECT_EQ(m.sensor_regs.reg(0x50), 0xAA);
  EXPECT_EQ(m.sensor_regs.reg(0x51), 0x00);
  budget(3);
  cmos.fCMOSRetry = 0;
  EXPECT_EQ(I2CByteWrite(0x60, data, 1), 0);
  EXPECT_EQ(m.sensor_regs.reg(0x60), 0xAA);
  auto tx = events(vb::Ev::i2c);
  ASSERT_EQ(tx.size(), 2u);
  EXPECT_EQ(tx[0]["ack"], false);
  EXPECT_EQ(tx[0]["data"], vb::json::array({0xAA, 0xBB}));
  EXPECT_EQ(tx[1]["ack"], true);
}

TEST_F(SensorOnTheBus, InterleavedOrOutOfSequenceCommitsAreFaults) {
  const std::uint8_t zero = 0, one = 1, v = 4;
  // A commit begun, then another begun inside it.
  I2CByteWrite(0x11, &zero, 1);
  I2CByteWrite(2, &v, 1);
  I2CByteWrite(0x11, &one, 1);
  I2CByteWrite(0x11, &zero, 1);
  ASSERT_EQ(m.board.faults().size(), 1u);
  EXPECT_EQ(m.board.faults()[0],
            "sensor: commit started while another is in progress (at step 3 of 47, expected register 3)");
  // Inside that new commit, register 3 before register 2.
  I2CByteWrite(3, &v, 1);
  ASSERT_EQ(m.board.faults().size(), 2u);
  EXPECT_EQ(m.board.faults()[1],
            "sensor: register 3 written out of commit sequence (at step 1 of 47, expected register 2)");
  // Outside a commit, single writes are nobody's business.
  I2CByteWrite(3, &v, 1);
  EXPECT_EQ(m.board.faults().size(), 2u);
  EXPECT_EQ(m.sensor_commits.commits(), 0u);
}

}  // namespace
