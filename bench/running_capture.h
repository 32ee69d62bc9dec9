// A board with the module loaded, the device open and a capture started at
// one of the three sizes, then held still: the sensor stops streaming and the
// DSP side stops interrupting, so that what runs between two calls of a
// handler is only what the handler itself sets going (the pool's consumer).
// Used by the handler benchmarks and by the instruction counts.
#pragma once

#include <cstdint>
#include <string>

#include "uapi/cmos.h"
#include "vboard/machine/machine.h"

namespace bench {

class RunningCapture {
 public:
  // `width` is 640, 320 or 160. error() is empty when the capture runs.
  explicit RunningCapture(int width) {
    if (m_.load() != 0) {
      error_ = "load failed";
      return;
    }
    const int fd = m_.kernel().open(CMOS_MAJOR, 0);
    cmos_data d{};
    d.resCode = width == 640 ? CMOS_RES_640x480 : width == 320 ? CMOS_RES_320x240 : CMOS_RES_160x128;
    d.brightLevel = 30;
    d.bitRate = 512;
    d.colorR = d.colorG = d.colorB = 32;
    d.tabSelect = CMOS_TAB_60HZ;
    const int r = m_.kernel().ioctl(fd, CMOS_START, m_.kernel().user().map(&d, sizeof d));
    if (r != 0) {
      error_ = "capture start failed: " + std::to_string(r);
      return;
    }
    vb::BoardSettings still = m_.settings();
    still.frames = false;
    still.dsp_period_ms = 0;
    m_.configure(still);
    m_.board.advance(40 * vb::kMs);   // a frame still in the engine completes and is handled
    flags_ = m_.kernel().irq_save();  // handlers run with interrupts off
  }
  ~RunningCapture() {
    if (error_.empty()) m_.kernel().irq_restore(flags_);
  }
  RunningCapture(const RunningCapture &) = delete;
  RunningCapture &operator=(const RunningCapture &) = delete;

  const std::string &error() const { return error_; }
  vb::Machine &machine() { return m_; }

 private:
  vb::Machine m_;
  std::string error_;
  unsigned long flags_ = 0;
};

}  // namespace bench
