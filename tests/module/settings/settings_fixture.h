// Fixtures shared by the image-settings tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "driver/state.h"
#include "sensor/sensor.h"
#include "settings/settings.h"
#include "tests/support/board_test.h"

namespace settingstest {

using vbtest::Quiet;

class SettingsTest : public vbtest::BoardTest {
 protected:
  explicit SettingsTest(const vb::BoardSettings &s = Quiet()) : BoardTest(s) {}

  // The module's whole state, to show that an operation changed nothing.
  static std::vector<unsigned char> StateBytes() {
    std::vector<unsigned char> b(sizeof cmos);
    std::memcpy(b.data(), static_cast<const void *>(&cmos), sizeof cmos);
    return b;
  }
  static std::vector<int> Sys(std::initializer_list<int> indices) {
    std::vector<int> out;
    for (int i : indices) out.push_back(cmos.SYS[i]);
    return out;
  }

  // Records whether the commit unit is held at every delivery point at which
  // `stored` holds, that is, once the operation has stored its new SYS bytes.
  void WatchCommitUnit(std::function<bool()> stored) {
    unit_watch_ = m.board.add_watch([this, stored] {
      if (stored()) unit_held_.push_back(CMOSCommitBusy());
    });
  }
  // The SYS stores and the whole commit ran inside one unit, released once.
  void ExpectOneCommitUnit() const {
    ASSERT_FALSE(unit_held_.empty());
    EXPECT_TRUE(unit_held_.front()) << "a delivery point came between the SYS stores and the unit";
    EXPECT_TRUE(std::is_partitioned(unit_held_.begin(), unit_held_.end(), [](bool held) { return held; }));
    EXPECT_GT(std::count(unit_held_.begin(), unit_held_.end(), true), 47);  // every bus step of the commit
    EXPECT_FALSE(CMOSCommitBusy());
  }

  std::vector<bool> unit_held_;
  vb::Subscription unit_watch_;
};

// A sensor that acknowledges nothing, on a link whose let-pass acknowledge
// time-outs are used up: every commit fails at its first byte. Dearer calls
// make the acknowledge wait's polls fewer, not the wait shorter.
class FailingSensorTest : public SettingsTest {
 protected:
  FailingSensorTest() : SettingsTest(NeverAck()) {
    cmos.fCMOSRetry = 3;
    m.board.call_cost = 10 * vb::kUs;
  }
  static vb::BoardSettings NeverAck() {
    vb::BoardSettings s = Quiet();
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
    return s;
  }
};

}  // namespace settingstest
