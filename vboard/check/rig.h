// A board under check: the machine with the fail-point injector and the
// invariant checker on it, and the user-space steps tests, the fuzzer and the
// soak drive it with.
#pragma once

#include <cstdint>

#include "uapi/cmos.h"
#include "vboard/check/fail_points.h"
#include "vboard/check/invariants.h"
#include "vboard/machine/machine.h"

namespace vb {

struct CheckedBoard {
  explicit CheckedBoard(const BoardSettings &settings = {}) : m(settings) {}

  Machine m;
  FailPoints fail{m.board};
  InvariantChecker check{m};

  Kernel &kernel() { return m.kernel(); }

  // An ioctl with a 20-byte block at a fresh user address, there for the call only.
  int ioctl(int fd, unsigned int cmd, const cmos_data &block) {
    const int result = kernel().ioctl(fd, cmd, kernel().user().map(&block, sizeof block));
    kernel().user().unmap_all();
    return result;
  }
  // Time passing from process context, settled in slices so that every
  // frame's worth of handlers is checked.
  void run(Nanos dt, Nanos slice = 10 * kMs) {
    const Nanos end = m.board.now() + dt;
    while (m.board.now() < end) {
      m.board.run_until(m.board.now() + slice < end ? m.board.now() + slice : end);
      check.settle();
    }
  }

  static cmos_data start_block(std::uint16_t resCode = 8, std::uint16_t bright = 32) {
    cmos_data d{};
    d.resCode = resCode;
    d.brightLevel = bright;
    d.bitRate = 512;
    d.colorR = 32;
    d.colorG = 32;
    d.colorB = 32;
    d.tabSelect = CMOS_TAB_60HZ;
    return d;
  }
};

}  // namespace vb
