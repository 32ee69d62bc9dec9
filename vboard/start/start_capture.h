// A capture started on a board as a camera program starts it: the module
// loaded, the device opened and CMOS_START given one start block (brightness
// 30, bit rate 512, every colour level 32, 60 Hz mains) at one of the
// module's resolutions. What the benchmarks, the instruction counts and the
// tests that need a running capture start from.
#pragma once

#include "driver/params.h"
#include "vboard/machine/machine.h"

namespace vb {

// The module's resolution `width` pixels wide (640, 320 or 160), or null.
const Resolution *resolution_of_width(int width);

// What the start came to: `load` is what loading returned, `start` what the
// CMOS_START ioctl returned (0 when loading failed: it was not tried).
struct CaptureStart {
  int load = 0;
  int start = 0;
  bool ok() const { return load == 0 && start == 0; }
};

// Loads, opens and starts a capture at `res`; its test frames run as the
// board's time advances.
CaptureStart start_capture(Machine &m, const Resolution &res);

}  // namespace vb
