// A board with the module loaded, the device open and a capture started at
// one of the three sizes, then held still: the sensor stops streaming and the
// DSP side stops interrupting, so that what runs between two calls of a
// handler is only what the handler itself sets going (the pool's consumer).
// Used by the handler benchmarks and by the instruction counts.
#pragma once

#include <cstdint>
#include <string>

#include "vboard/machine/machine.h"
#include "vboard/start/start_capture.h"

namespace bench {

class RunningCapture {
 public:
  // `width` is 640, 320 or 160. error() is empty when the capture runs.
  explicit RunningCapture(int width) {
    const Resolution *res = vb::resolution_of_width(width);
    if (res == nullptr) {
      error_ = "not a capture width: " + std::to_string(width);
      return;
    }
    const vb::CaptureStart started = vb::start_capture(m_, *res);
    if (started.load != 0) {
      error_ = "load failed";
      return;
    }
    if (started.start != 0) {
      error_ = "capture start failed: " + std::to_string(started.start);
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
