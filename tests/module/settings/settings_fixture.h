// Fixtures shared by the image-settings tests.
#pragma once

#include <cstring>
#include <vector>

#include "driver/state.h"
#include "settings/settings.h"
#include "tests/support/board_test.h"

namespace settingstest {

// No frames and no DSP interrupts: only the operation under test runs.
inline vb::BoardSettings Quiet() {
  vb::BoardSettings s;
  s.frames = false;
  s.dsp_period_ms = 0;
  return s;
}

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
};

// A sensor that acknowledges nothing, on a link whose let-pass acknowledge
// time-outs are used up: every commit fails at its first byte.
class FailingSensorTest : public SettingsTest {
 protected:
  FailingSensorTest() : SettingsTest(NeverAck()) { cmos.fCMOSRetry = 3; }
  static vb::BoardSettings NeverAck() {
    vb::BoardSettings s = Quiet();
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
    return s;
  }
};

}  // namespace settingstest
