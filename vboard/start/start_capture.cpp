/*
 * Brings a board from unloaded to capturing in a fixed order: load, open minor 0, then CMOS_START
 * with a filled block.
 */
#include "vboard/start/start_capture.h"

#include "uapi/cmos.h"

namespace vb {

const Resolution *resolution_of_width(int width) {
  for (const Resolution &r : kResolutions)
    if (r.width == width) return &r;
  return nullptr;
}

CaptureStart start_capture(Machine &m, const Resolution &res) {
  CaptureStart out;
  out.load = m.load();
  // A failed load leaves `start` at 0 too, so check ok(), not `start` alone.
  if (out.load != 0) return out;
  const int fd = m.kernel().open(CMOS_MAJOR, 0);
  cmos_data d{};
  d.resCode = static_cast<std::uint16_t>(res.code);
  d.brightLevel = 30;
  d.bitRate = 512;
  d.colorR = d.colorG = d.colorB = 32;
  d.tabSelect = CMOS_TAB_60HZ;
  out.start = m.kernel().ioctl(fd, CMOS_START, m.kernel().user().map(&d, sizeof d));
  return out;
}

}  // namespace vb
