// The I2C bus at the seam: the exact GIO calls and busy-waits of each bus
// step, what the sensor saw, and the acknowledge time-outs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/state.h"
#include "sensor/sensor.h"
#include "tests/support/board_test.h"

namespace {

using Seq = std::vector<std::string>;

std::string hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

// The GIO calls of the log as "SCL+" / "SDA-" / "CTL-" / "dir?" / "dir=0x...."
// / "get 0x....", with what passed between two calls read off the virtual
// clock: every platform call costs call_cost, a udelay(n) that plus n us, so
// a gap of one extra call_cost is one other kernel call (add_timer, del_timer)
// and a gap of call_cost + n us is "udelay n".
Seq seam(const vb::Machine &m, vb::Nanos t0, vb::Nanos t_end) {
  const vb::Nanos cost = m.board.call_cost;
  Seq out;
  auto gap = [&](vb::Nanos dt) {
    if (dt == 0) return;
    if (dt == cost) {
      out.push_back("call");
    } else if (dt > cost && (dt - cost) % vb::kUs == 0) {
      out.push_back("udelay " + std::to_string((dt - cost) / vb::kUs));
    } else {
      out.push_back("gap " + std::to_string(dt));
    }
  };
  auto pin = [](std::uint16_t mask) -> std::string {
    switch (mask) {
      case 0x100:
        return "SCL";
      case 0x200:
        return "SDA";
      case 0x400:
        return "CTL";
      default:
        return hex(mask);
    }
  };
  vb::Nanos t = t0;
  for (const vb::Gio::Call &c : m.gio.calls()) {
    gap(c.t - t - cost);
    t = c.t;
    switch (c.op) {
      case vb::Gio::Call::set:
        out.push_back(pin(c.arg) + "+");
        break;
      case vb::Gio::Call::clear:
        out.push_back(pin(c.arg) + "-");
        break;
      case vb::Gio::Call::get:
        out.push_back("get " + hex(c.result));
        break;
      case vb::Gio::Call::get_dir:
        out.push_back("dir?");
        break;
      case vb::Gio::Call::set_dir:
        out.push_back("dir=" + hex(c.arg));
        break;
      default:
        out.push_back("fsel");
    }
  }
  gap(t_end - t);
  return out;
}

Seq operator+(Seq a, const Seq &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The bus steps of the link protocol, starting from the board's reset
// directions (0xFBFF: only SENSOR_CTL an output).
const Seq kDrive = {"dir?", "dir=0xF8FF", "SDA+"};
const Seq kRelease = {"dir?", "dir=0xFAFF"};
const Seq kStart = {"SCL+", "SDA+", "udelay 5", "SDA-", "udelay 4", "SCL-", "udelay 5"};
const Seq kStop = {"SCL+", "SDA-", "udelay 4", "SDA+", "udelay 5"};
// Acknowledged at the first poll: all lines high but SDA, held by the sensor.
const Seq kAckSeen = {"SCL-", "SCL+", "call", "get 0xFDFF", "call", "SCL-"};

Seq byte_out(unsigned b) {
  Seq s = {"SCL-", "udelay 5"};
  for (int i = 0; i < 8; ++i)
    s = s + Seq{"SCL-", (b & (0x80u >> i)) ? "SDA+" : "SDA-", "udelay 1", "SCL+", "udelay 1"};
  return s + Seq{"SCL-", "udelay 5"};
}

Seq byte_in(unsigned b) {
  Seq s;
  for (int i = 0; i < 8; ++i)
    s = s + Seq{"SCL-", "SCL+", (b & (0x80u >> i)) ? "get 0xFFFF" : "get 0xFDFF", "SCL-"};
  return s + Seq{"SCL-"};
}

const Seq kAckOut = {"SCL-", "SDA-", "SCL+", "udelay 1", "SCL-"};

std::vector<int> bytes(const vb::json &a) {
  std::vector<int> v;
  for (const auto &x : a) v.push_back(x.get<int>());
  return v;
}

class I2CBus : public vbtest::BoardTest {
 protected:
  I2CBus() { m.gio.log_calls(true); }
  vb::Nanos t0 = m.board.now();
};

TEST_F(I2CBus, WriteTransactionIsTheBusProtocolsPinSequence) {
  const std::uint8_t data[] = {0x5A};
  ASSERT_EQ(I2CByteWrite(0x03, data, 1), 0);

  const Seq want = kDrive + kStop + kStart + byte_out(0x80) + kRelease + kAckSeen +  //
                   kDrive + byte_out(0x03) + kRelease + kAckSeen +                   //
                   kDrive + byte_out(0x5A) + kRelease + kAckSeen +                   //
                   kDrive + kStop;
  EXPECT_EQ(seam(m, t0, m.board.now()), want);

  // One acknowledge timer a wait: added at jiffies + 50, deleted again.
  std::vector<std::string> timer_ops;
  for (const vb::json &e : events(vb::Ev::timer)) {
    EXPECT_EQ(e["name"], "i2c");
    EXPECT_EQ(e["expires"], 50);
    timer_ops.push_back(e["op"]);
  }
  EXPECT_EQ(timer_ops, (std::vector<std::string>{"add", "del", "add", "del", "add", "del"}));
  EXPECT_EQ(cmos.i2c_timer.function, &I2CTimerOut);
  EXPECT_EQ(cmos.i2c_timer.data, 0u);

  auto tx = events(vb::Ev::i2c);
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(tx[0]["addr"], 0x80);
  EXPECT_EQ(tx[0]["reg"], 0x03);
  EXPECT_EQ(bytes(tx[0]["data"]), std::vector<int>{0x5A});
  EXPECT_EQ(tx[0]["ack"], true);
  EXPECT_EQ(m.sensor_regs.reg(3), 0x5A);
  EXPECT_EQ(cmos.fCMOSRetry, 0);
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

// The count counts by its low 8 bits: 256 is 0, 257 is 1.
TEST_F(I2CBus, WriteSendsLowEightBitsOfCountDataBytes) {
  struct Case {
    unsigned count;
    std::vector<int> sent;
  };
  const std::uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
  for (const Case &c :
       {Case{0, {}}, Case{256, {}}, Case{1, {0x11}}, Case{257, {0x11}}, Case{3, {0x11, 0x22, 0x33}}}) {
    SCOPED_TRACE(c.count);
    clear();
    for (int r = 0x40; r < 0x44; ++r) m.sensor_regs.set_reg(r, 0);
    ASSERT_EQ(I2CByteWrite(0x140, data, c.count), 0);  // register 0x140 is 0x40
    auto tx = events(vb::Ev::i2c);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0]["reg"], 0x40);
    EXPECT_EQ(bytes(tx[0]["data"]), c.sent);
    EXPECT_EQ(tx[0]["ack"], true);
    EXPECT_EQ(events(vb::Ev::timer).size(), 2 * (2 + c.sent.size()));  // one wait a byte
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.sensor_regs.reg(0x40 + i), i < int(c.sent.size()) ? data[i] : 0);
  }
}

TEST_F(I2CBus, WriteOfCountZeroIsAddressRegisterStop) {
  ASSERT_EQ(I2CByteWrite(0x07, nullptr, 0), 0);
  EXPECT_EQ(seam(m, t0, m.board.now()), kDrive + kStop + kStart + byte_out(0x80) + kRelease + kAckSeen +
                                            kDrive + byte_out(0x07) + kRelease + kAckSeen + kDrive + kStop);
}

// Reads acknowledge every byte but the last; the following stop's rising SCL
// clocks the last one's not-acknowledge.
TEST_F(I2CBus, ReadAcknowledgesAllButTheLastByte) {
  const std::vector<std::uint8_t> regs = {0xA5, 0x3C, 0x00, 0xFF};
  for (unsigned n : {1u, 2u, 4u}) {
    SCOPED_TRACE(n);
    clear();
    m.gio.clear_calls();
    t0 = m.board.now();
    for (int i = 0; i < 4; ++i) m.sensor_regs.set_reg(0x20 + i, regs[i]);
    std::uint8_t buf[4] = {0x77, 0x77, 0x77, 0x77};
    ASSERT_EQ(I2CByteRead(0x20, buf, n), 0);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(buf[i], i < n ? regs[i] : 0x77) << i;

    Seq want = kDrive + kStop + kStart + byte_out(0x80) + kRelease + kAckSeen +  //
               kDrive + byte_out(0x20) + kRelease + kAckSeen +                   //
               kDrive + kStop + kStart + byte_out(0x81) + kRelease + kAckSeen;
    for (unsigned i = 0; i < n; ++i)
      want = want + kRelease + byte_in(regs[i]) + kDrive + (i + 1 == n ? Seq{"SDA+"} : kAckOut);
    want = want + kDrive + kStop;
    EXPECT_EQ(seam(m, t0, m.board.now()), want);

    auto tx = events(vb::Ev::i2c);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(tx[0]["addr"], 0x80);
    EXPECT_EQ(tx[0]["reg"], 0x20);
    EXPECT_EQ(bytes(tx[0]["data"]), std::vector<int>{});
    EXPECT_EQ(tx[1]["addr"], 0x81);
    EXPECT_EQ(tx[1]["reg"], 0x20);
    EXPECT_EQ(bytes(tx[1]["data"]), std::vector<int>(regs.begin(), regs.begin() + n));
    EXPECT_EQ(tx[1]["ack"], true);
  }
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

// A never-acknowledging sensor. Each time-out costs 50 jiffies of busy
// waiting; a coarser call cost keeps the polls few without changing the
// jiffy accounting.
class I2CTimeout : public vbtest::BoardTest {
 protected:
  static vb::BoardSettings never() {
    vb::BoardSettings s;
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
    return s;
  }
  I2CTimeout() : BoardTest(never()) { m.board.call_cost = 10 * vb::kUs; }
  const std::string kMsg = "cmos: Init CMOS Sensor failure";
};

TEST_F(I2CTimeout, ThreeLetPassThenEveryTransactionFailsAtItsFirstWait) {
  const std::uint8_t b = 0x42;
  // Three waits, three time-outs, all let pass: the write succeeds.
  ASSERT_EQ(I2CByteWrite(0x05, &b, 1), 0);
  EXPECT_EQ(cmos.fCMOSRetry, 3);
  EXPECT_EQ(jiffies, 150u);
  EXPECT_GE(m.board.now(), 1500 * vb::kMs);
  EXPECT_LT(m.board.now(), 1510 * vb::kMs);
  EXPECT_TRUE(printks().empty());

  // The fourth fails at the address byte, with the message.
  EXPECT_EQ(I2CByteWrite(0x05, &b, 1), -1);
  EXPECT_EQ(cmos.fCMOSRetry, 4);
  EXPECT_EQ(jiffies, 200u);
  EXPECT_EQ(printks(), std::vector<std::string>{kMsg});

  EXPECT_EQ(I2CByteWrite(0x06, &b, 1), -1);
  EXPECT_EQ(cmos.fCMOSRetry, 5);
  EXPECT_EQ(jiffies, 250u);
  EXPECT_EQ(printks(), (std::vector<std::string>{kMsg, kMsg}));

  // What the sensor saw: the first write whole but unacknowledged, then two
  // transactions abandoned after the address (the last one still open until
  // flushed).
  auto tx = events(vb::Ev::i2c);
  ASSERT_EQ(tx.size(), 2u);
  m.sensor_bus.flush();
  tx = events(vb::Ev::i2c);
  ASSERT_EQ(tx.size(), 3u);
  EXPECT_EQ(tx[2]["reg"], nullptr);
  EXPECT_EQ(tx[2]["ack"], false);
  m.sensor_bus.flush();  // nothing open any more
  EXPECT_EQ(events(vb::Ev::i2c).size(), 3u);
  EXPECT_EQ(tx[0]["reg"], 0x05);
  EXPECT_EQ(bytes(tx[0]["data"]), std::vector<int>{0x42});
  EXPECT_EQ(tx[0]["ack"], false);
  EXPECT_EQ(tx[1]["reg"], nullptr);
  EXPECT_EQ(tx[1]["ack"], false);
  EXPECT_EQ(m.sensor_regs.reg(5), 0);  // nothing unacknowledged is stored

  // A sensor that answers again does not bring the link back: the wait sees
  // the acknowledge at once, counts nothing, and still fails.
  m.configure({});
  const vb::Nanos t = m.board.now();
  EXPECT_EQ(I2CByteWrite(0x06, &b, 1), -1);
  EXPECT_EQ(cmos.fCMOSRetry, 5);
  EXPECT_EQ(printks().size(), 3u);
  EXPECT_LT(m.board.now() - t, 10 * vb::kMs);

  EXPECT_FALSE(timer_pending(&cmos.i2c_timer));
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

// The count saturates: a wrap to 0 would make the failed link pass again.
TEST_F(I2CTimeout, RetryCountSaturates) {
  cmos.fCMOSRetry = 0xFFFF;
  const std::uint8_t b = 0;
  EXPECT_EQ(I2CByteWrite(0x05, &b, 1), -1);
  EXPECT_EQ(cmos.fCMOSRetry, 0xFFFF);
  EXPECT_EQ(jiffies, 50u);
  EXPECT_EQ(printks(), std::vector<std::string>{kMsg});
}

// Inside a timer callback i2c_timer cannot fire; the wait ends by jiffies
// all the same, after the same 50 jiffies, with the same counting.
struct InTimer {
  static inline struct timer_list timer;
  static inline std::uint16_t retry_before;
  static inline int result;
  static inline unsigned long jiffies_in, jiffies_out;
  static inline std::int32_t timeout_flag_after;
  static void run(unsigned long) {
    cmos.fCMOSRetry = retry_before;
    const std::uint8_t b = 0x42;
    jiffies_in = jiffies;
    result = I2CByteWrite(0x05, &b, 1);
    jiffies_out = jiffies;
    timeout_flag_after = cmos.fI2CTimeOut;
  }
};

TEST_F(I2CTimeout, WaitInsideATimerCallbackEndsAfterFiftyJiffies) {
  struct Case {
    std::uint16_t retry_before;
    int result;
    unsigned long waited;
    std::uint16_t retry_after;
    std::size_t messages;
  };
  // A wait that never ends would hang the suite: stop it loudly instead.
  const vb::Subscription runaway = m.board.add_watch([] {
    if (jiffies > 2000) {
      std::fputs("acknowledge wait inside a timer callback never ended\n", stderr);
      std::abort();
    }
  });
  for (const Case &c : {Case{0, 0, 150, 3, 0}, Case{3, -1, 50, 4, 1}}) {
    SCOPED_TRACE(c.retry_before);
    clear();
    InTimer::retry_before = c.retry_before;
    InTimer::result = 99;
    init_timer(&InTimer::timer);
    InTimer::timer.expires = jiffies + 1;
    InTimer::timer.function = InTimer::run;
    add_timer(&InTimer::timer);
    m.board.advance(20 * vb::kMs);

    EXPECT_EQ(InTimer::result, c.result);
    EXPECT_EQ(InTimer::jiffies_out - InTimer::jiffies_in, c.waited);
    EXPECT_EQ(cmos.fCMOSRetry, c.retry_after);
    EXPECT_EQ(printks().size(), c.messages);
    // Ended by jiffies: the time-out callback never ran, and it is gone.
    EXPECT_EQ(InTimer::timeout_flag_after, -1);
    EXPECT_FALSE(timer_pending(&cmos.i2c_timer));
    for (const vb::json &e : events(vb::Ev::timer)) EXPECT_FALSE(e["name"] == "i2c" && e["op"] == "fire");
  }
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

}  // namespace
