// The I2C target decoder on the GIO pins, against a recording target: which
// target calls each bus sequence makes, and what the decoder drives on SDA.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/gio/gio.h"
#include "vboard/sensor/i2c_target.h"

namespace {

using vb::Gio;

// Logs every call; acknowledges the bytes the test lists, sends the bytes it queues.
struct RecordingTarget final : vb::I2CTarget {
  std::vector<std::string> log;
  std::deque<bool> acks;  // answers to write(), in order; true once used up
  std::deque<std::uint8_t> bytes;

  void start() override { log.push_back("start"); }
  bool write(std::uint8_t b) override {
    char s[16];
    std::snprintf(s, sizeof s, "write %02x", b);
    log.push_back(s);
    if (acks.empty()) return true;
    const bool a = acks.front();
    acks.pop_front();
    return a;
  }
  std::uint8_t read() override {
    log.push_back("read");
    return bytes.front();
  }
  void sent() override {
    log.push_back("sent");
    bytes.pop_front();
  }
  void stop() override { log.push_back("stop"); }
};

// A master on the pins: a line is driven low by making it an output (latch 0)
// and let go by making it an input.
class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() {
    gio.clear_bits(Gio::kPort, Gio::kScl | Gio::kSda);
    set(true, true);
  }

  void set(bool scl, bool sda) {
    std::uint16_t dir = gio.direction() | Gio::kScl | Gio::kSda;
    if (!scl) dir &= static_cast<std::uint16_t>(~Gio::kScl);
    if (!sda) dir &= static_cast<std::uint16_t>(~Gio::kSda);
    gio.set_dir(Gio::kPort, dir);
  }
  bool sda() const { return (gio.line_levels() & Gio::kSda) != 0; }

  void start() {
    set(true, true);
    set(true, false);
    set(false, false);
  }
  void stop() {
    set(false, false);
    set(true, false);
    set(true, true);
  }
  // One clock with SDA at `bit` (released for 1); the level sampled while SCL is high.
  bool clock(bool bit) {
    set(false, bit);
    set(true, bit);
    const bool seen = sda();
    set(false, bit);
    return seen;
  }
  // Sends a byte; true when it was acknowledged.
  bool send(std::uint8_t b) {
    for (int i = 7; i >= 0; --i) clock(((b >> i) & 1) != 0);
    return !clock(true);
  }
  std::uint8_t receive(bool ack) {
    std::uint8_t b = 0;
    for (int i = 0; i < 8; ++i) b = static_cast<std::uint8_t>((b << 1) | (clock(true) ? 1 : 0));
    clock(!ack);
    return b;
  }

  vb::Board board;
  Gio gio{board};
  RecordingTarget target;
  vb::I2CTargetDecoder decoder{gio, target};
};

TEST_F(DecoderTest, WriteBytesAreHeardInOrderAndAcknowledgedAsTheTargetSays) {
  target.acks = {true, true, false};
  start();
  for (const auto &[byte, ack] : {std::pair{0x80, true}, {0x12, true}, {0x34, false}}) {
    EXPECT_EQ(send(static_cast<std::uint8_t>(byte)), ack)
        << byte;  // unacknowledged: SDA high in the ninth clock
    EXPECT_TRUE(sda()) << "SDA let go after the ninth clock of " << byte;
  }
  stop();
  EXPECT_EQ(target.log, (std::vector<std::string>{"start", "write 80", "write 12", "write 34", "stop"}));
  EXPECT_EQ(board.faults(), std::vector<std::string>{});
}

// After an acknowledged read address the decoder drives the target's bytes,
// most significant bit first, while the master acknowledges them.
TEST_F(DecoderTest, ReadSendsTheTargetsBytesUntilTheMasterDeclines) {
  target.bytes = {0x25, 0x3C, 0x77};
  start();
  EXPECT_TRUE(send(0x81));
  EXPECT_FALSE(sda());  // the first bit, 0, driven from the ninth clock's fall
  EXPECT_EQ(receive(true), 0x25);
  EXPECT_EQ(receive(false), 0x3C);
  EXPECT_TRUE(sda());  // nothing more is driven after the master's no
  stop();
  EXPECT_EQ(target.log,
            (std::vector<std::string>{"start", "write 81", "read", "sent", "read", "sent", "stop"}));
  EXPECT_EQ(target.bytes.size(), 1u);
}

TEST_F(DecoderTest, AReadNobodyAcknowledgesSendsNothing) {
  target.acks = {false};
  target.bytes = {0x00};
  start();
  EXPECT_FALSE(send(0x81));
  EXPECT_EQ(receive(false), 0xFF);  // SDA only pulled up
  stop();
  EXPECT_EQ(target.log, (std::vector<std::string>{"start", "write 81", "stop"}));
}

// An unacknowledged write goes on being heard (the master still clocks it).
TEST_F(DecoderTest, AnUnacknowledgedWriteIsStillHeard) {
  target.acks = {false, false};
  start();
  EXPECT_FALSE(send(0x82));
  EXPECT_FALSE(send(0x55));
  stop();
  EXPECT_EQ(target.log, (std::vector<std::string>{"start", "write 82", "write 55", "stop"}));
}

TEST_F(DecoderTest, ARepeatedStartEndsTheTransactionBeforeIt) {
  target.bytes = {0x42};
  start();
  EXPECT_TRUE(send(0x80));
  EXPECT_TRUE(send(0x07));
  set(false, true);
  start();  // SDA falls while SCL is high: a start inside the transaction
  EXPECT_TRUE(send(0x81));
  EXPECT_EQ(receive(false), 0x42);
  stop();
  EXPECT_EQ(target.log, (std::vector<std::string>{"start", "write 80", "write 07", "stop", "start",
                                                  "write 81", "read", "sent", "stop"}));
}

// flush ends an abandoned transaction once; a start with no byte stays open.
TEST_F(DecoderTest, FlushEndsAnAbandonedTransactionOnce) {
  start();
  decoder.flush();
  EXPECT_EQ(target.log, (std::vector<std::string>{"start"}));
  EXPECT_TRUE(send(0x80));
  decoder.flush();
  decoder.flush();
  EXPECT_EQ(target.log, (std::vector<std::string>{"start", "write 80", "stop"}));
  EXPECT_TRUE(sda());  // nothing held low after the flush
  stop();              // the master's late stop is no second end
  EXPECT_EQ(target.log.size(), 3u);
}

}  // namespace
