// Fixture for the control command and start/stop tests: the module loaded on
// a fresh board, the device open, and helpers to pass parameter blocks and to
// see which brightness level reached the sensor and the preview engine.
#pragma once

#include <cstring>
#include <vector>

#include "driver/driver.h"
#include "driver/state.h"
#include "settings/settings.h"
#include "tests/support/board_test.h"
#include "uapi/cmos.h"

namespace drivertest {

// A board with the module placed, and what a brightness level leaves behind.
class LevelTest : public vbtest::BoardTest {
 protected:
  explicit LevelTest(const vb::BoardSettings &s = {}) : BoardTest(s) {}

  // What a brightness level leaves behind once applied: the sensor's exposure,
  // timing and gain registers as the sensor holds them, the ccdc frame length
  // and the last preview global gain stored.
  struct Applied {
    std::vector<int> sensor;  // sensor registers 3, 4, 5, 13, 14, 15, 16
    int ccdcFrameLines;
    int globalGain;
    bool operator==(const Applied &) const = default;
  };
  Applied Seen() const {
    Applied a{};
    for (int r : {3, 4, 5, 13, 14, 15, 16}) a.sensor.push_back(m.sensor_regs.reg(r));
    a.ccdcFrameLines = LastStore("ccdc", 0x06);
    a.globalGain = LastStore("preview", 0x18);
    return a;
  }
  // The same for `level` of the working table, from the exposure and
  // brightness tables: the sensor bytes of the level's row and brightness row.
  static Applied Expected(std::uint16_t level) {
    const BrightRow &b = BRIGHT_TAB[level - 1];
    const ExpRow &e = cmos.CMOS_TAB[b.expTimeIndex];
    return Applied{{e.pixClk, e.frameLines >> 6, e.frameLines & 0x3f, e.reg13, e.shutter & 1, e.shutter >> 1,
                    b.sensorGain + 8},
                   e.frameLines - 485,
                   24 * b.globalGainStep + 192};
  }
  int LastStore(const std::string &block, int off) const {
    int v = -1;
    for (const vbtest::Store &s : stores(block))
      if (std::get<1>(s) == off) v = std::get<2>(s);
    return v;
  }

  static std::vector<unsigned char> Bytes(const void *p, std::size_t n) {
    std::vector<unsigned char> b(n);
    std::memcpy(b.data(), p, n);
    return b;
  }
  static std::vector<unsigned char> VideoInfoBytes() {
    return Bytes(&cmos.sVideoInfo, sizeof cmos.sVideoInfo);
  }
  static std::vector<unsigned char> BlockBytes() { return Bytes(&cmos.cmos_data, sizeof cmos.cmos_data); }
};

// The module loaded and the device open.
class DriverTest : public LevelTest {
 protected:
  explicit DriverTest(const vb::BoardSettings &s = {}) : LevelTest(s) {}

  void SetUp() override {
    ASSERT_EQ(m.load(), 0);
    fd = m.kernel().open(CMOS_MAJOR, 0);
    ASSERT_GE(fd, 3);
  }

  int Ioctl(unsigned int cmd, const cmos_data &block) {
    const unsigned long a = m.kernel().user().map(&block, sizeof block);
    return m.kernel().ioctl(fd, cmd, a);
  }
  int Ioctl(unsigned int cmd) { return Ioctl(cmd, cmos_data{}); }
  int IoctlBadAddress(unsigned int cmd) { return m.kernel().ioctl(fd, cmd, vb::UserMemory::kBadAddress); }

  static cmos_data StartBlock(std::uint16_t resCode = CMOS_RES_320x240, std::uint16_t brightLevel = 32) {
    cmos_data d{};
    d.resCode = resCode;
    d.brightLevel = brightLevel;
    d.bitRate = 512;
    d.colorR = 30;
    d.colorG = 31;
    d.colorB = 33;
    d.tabSelect = CMOS_TAB_60HZ;
    return d;
  }
  int Start(const cmos_data &block = StartBlock()) { return Ioctl(CMOS_START, block); }

  // A block carrying only one field, for the commands that read one.
  static cmos_data Bright(std::uint16_t level) {
    cmos_data d{};
    d.brightLevel = level;
    return d;
  }
  static cmos_data Tab(std::uint16_t tab) {
    cmos_data d{};
    d.tabSelect = tab;
    return d;
  }

  int fd = -1;
};

}  // namespace drivertest
