// On-screen display: set-up, main video window, zoom, frame mode and the
// display switch, for other modules of the camera.
#include "driver/state.h"
#include "frontend/frontend.h"
#include "hw/regmap.h"
#include "kernel_api/io.h"

using namespace regmap;

namespace {

constexpr RegStore<reg::Osd> kOsdSetup[] = {
    {0x00, 0}, {kOsdMode, 0}, {0x04, 0}, {0x06, 0}, {0x08, 0}, {0x0a, 0}, {0x20, 0x008a}, {0x22, 0x0010},
};

constexpr unsigned kWindowLimit = 1024;  // window values are 10 bits

constexpr std::uint16_t kFrameModeBit0 = 0x0002;  // selector 0
constexpr std::uint16_t kFrameModeBit = 0x0020;   // nonzero selector; shared with the first zoom code

void OsdModeUpdate(std::uint16_t clear, std::uint16_t set) {
  const std::uint16_t mode = RegRead(reg::osd, kOsdMode);
  RegWrite(reg::osd, kOsdMode, static_cast<std::uint16_t>((mode & ~clear) | set));
}

// Zoom factor 1, 2 or 4 as a 2-bit code (0, 1, 2); -1 for any other factor.
int ZoomCode(unsigned int factor) {
  switch (factor & 0xff) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

extern "C" {

void OSDInit(void) { RegWriteSeq(reg::osd, kOsdSetup); }
EXPORT_SYMBOL(OSDInit);

// The address is counted in 32-byte units, as the preview capture address is.
void OSDSetMainVideo(std::uint32_t address, unsigned int width) {
  const std::uint16_t hi = RegRead(reg::osd, kOsdVideoAddrHi);
  RegWrite(reg::osd, kOsdVideoAddrHi, static_cast<std::uint16_t>((hi & 0xff00) | ((address >> 21) & 0xff)));
  RegWrite(reg::osd, kOsdVideoAddrLo, static_cast<std::uint16_t>(address >> 5));
  RegWrite(reg::osd, kOsdVideoWidth, static_cast<std::uint16_t>((width & 0xffff) >> 4));
}
EXPORT_SYMBOL(OSDSetMainVideo);

int OSDSetMainVideoPos(unsigned int a, unsigned int b, unsigned int c, unsigned int d) {
  a &= 0xffff;
  b &= 0xffff;
  c &= 0xffff;
  d &= 0xffff;
  if (b >= kWindowLimit || a >= kWindowLimit) return -EINVAL;
  if (d >= kWindowLimit || c >= kWindowLimit) return -EINVAL;
  RegWrite(reg::osd, kOsdWindow0, static_cast<std::uint16_t>(a));
  RegWrite(reg::osd, kOsdWindow1, static_cast<std::uint16_t>(b));
  RegWrite(reg::osd, kOsdWindow2, static_cast<std::uint16_t>(c));
  RegWrite(reg::osd, kOsdWindow3, static_cast<std::uint16_t>(d));
  return 0;
}
EXPORT_SYMBOL(OSDSetMainVideoPos);

// The encoder is blanked whenever the display is off.
void OSDEnable(unsigned int on) {
  if ((on & 0xff) == 1) {
    OsdModeUpdate(0, kOsdOnBit);
    VENCBlank(0);
  } else {
    OsdModeUpdate(kOsdOnBit, 0);
    VENCBlank(1);
  }
}
EXPORT_SYMBOL(OSDEnable);

int OSDSetZoom(unsigned int first, unsigned int second) {
  const int second_code = ZoomCode(second);
  if (second_code < 0) return -EINVAL;
  const int first_code = ZoomCode(first);
  if (first_code < 0) return -EINVAL;
  OsdModeUpdate(kOsdZoomBits, static_cast<std::uint16_t>((first_code << 4) | (second_code << 2)));
  return 0;
}
EXPORT_SYMBOL(OSDSetZoom);

void OSDSetFrameMode(unsigned int selector, std::uint32_t on) {
  const std::uint16_t bit = (selector & 0xffff) ? kFrameModeBit : kFrameModeBit0;
  if (on)
    OsdModeUpdate(0, bit);
  else
    OsdModeUpdate(bit, 0);
}
EXPORT_SYMBOL(OSDSetFrameMode);

}  // extern "C"
