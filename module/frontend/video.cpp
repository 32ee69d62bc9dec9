// Video encoder, clock controller, CCD/CMOS controller and preview engine:
// bring-up sequences and the switches of the preview path.
#include "driver/state.h"
#include "frontend/frontend.h"
#include "hw/regmap.h"
#include "kernel_api/io.h"

using namespace regmap;

namespace {

// Clock controller set-up; 0x12 is stored again once 0x04 holds its value.
constexpr RegStore<reg::Clock> kClockSetup[] = {
    {0x12, 0x0183},
    {0x04, 0x07e2},
    {0x12, 0x01ff},
};

constexpr RegStore<reg::Encoder> kVencSetup[] = {
    {kVencMode, 0x4067},  // bit 1 set: the output starts blanked
    {0x02, 0x0400},
};

// The controller is enabled by the last store, once it is configured.
constexpr RegStore<reg::Ccdc> kCcdcSetup[] = {
    {0x02, 0x4400},
    {kCcdcPixClk, 0x0078},
    {kCcdcFrameLines, 0x0002},
    {kCcdcLineLength, 0x0303},
    {kCcdcHalfFrame, 0x00f2},
    {0x1e, 0x0000},
    {0x20, 0x0000},
    {kCcdcEnable, 0x0001},
};

// Two signed coefficients, high byte first; 64 stands for 1.0.
constexpr std::uint16_t Coef(int hi, int lo) {
  return static_cast<std::uint16_t>(((hi & 0xff) << 8) | (lo & 0xff));
}

// Preview engine set-up in store order. The capture address (0x08, 0x0a) is
// left to PrevSetCapAddr. The input stays off until PreviewEnable.
constexpr RegStore<reg::Preview> kPrevSetup[] = {
    {kPrevInputEnable, 0},
    {0x02, 0},
    {0x04, 0},
    {0x06, 0},
    {kPrevPixClk, 0x0088},
    {0x10, 0x0003},
    {kPrevHSize, 640},
    {kPrevVSize, 480},
    {kPrevHScale, 0},  // steps stay 0 until a capture size is set
    {kPrevVScale, 0},
    {0x14, 0x2042},
    {0x16, 0},
    {kPrevGlobalGain, 192},
    {kPrevPreGainGB, 0x6060},  // pre-gains 96 in every byte
    {kPrevPreGainGR, 0x6060},
    {0x1e, 0x0001},
    {0x24, 0},
    {0x26, 0},
    // Colour matrix: the 3x3 identity, row by row, and a zero byte.
    {kPrevColour0, Coef(64, 0)},
    {kPrevColour1, Coef(0, 0)},
    {kPrevColour2, Coef(64, 0)},
    {kPrevColour3, Coef(0, 0)},
    {kPrevColour4, Coef(64, 0)},
    {0x32, 0},
    {0x34, 0},
    {0x36, 0},
    {0x38, 0x0008},
    // RGB to YCbCr: the BT.601 coefficients x 64, truncated toward zero, and a zero byte.
    {kPrevYcc0, Coef(19, 37)},
    {kPrevYcc1, Coef(7, -10)},
    {kPrevYcc2, Coef(-21, 32)},
    {kPrevYcc3, Coef(32, -26)},
    {kPrevYcc4, Coef(-5, 0)},
    {0x44, 0},
    {0x46, 0},
    {0x48, 0x1010},
    {0x4a, 0x0001},
    {0x4c, 0xa003},
    {0x4e, 0xff00},
    {0x50, 0xff00},
};

}  // namespace

void VENCInit(void) { RegWriteSeq(reg::encoder, kVencSetup); }

void VENCBlank(unsigned int blank) {
  std::uint16_t mode = RegRead(reg::encoder, kVencMode);
  if (blank & 0xff)
    mode |= kVencBlankBit;
  else
    mode &= static_cast<std::uint16_t>(~kVencBlankBit);
  RegWrite(reg::encoder, kVencMode, mode);
}

void CCDCInit(void) { RegWriteSeq(reg::ccdc, kCcdcSetup); }

void CCDCEnable(unsigned int first, unsigned int second) {
  RegWrite(reg::ccdc, kCcdcEnable,
           static_cast<std::uint16_t>(((first & 0xff) ? 1 : 0) | ((second & 0xff) ? 2 : 0)));
}

// The registers hold the address in 32-byte units; its bits 0 to 4 are lost.
void PrevSetCapAddr(std::uint32_t address) {
  RegWrite(reg::preview, kPrevCapAddrHi, static_cast<std::uint16_t>(address >> 21));
  RegWrite(reg::preview, kPrevCapAddrLo, static_cast<std::uint16_t>(address >> 5));
}

void PrevInit(void) {
  RegWriteSeq(reg::preview, kPrevSetup);
  PrevSetCapAddr(cmos.pImage);
}

void PrevEnableInputVideo(unsigned int on) {
  RegWrite(reg::preview, kPrevInputEnable, static_cast<std::uint16_t>(on & 0xff));
}

void PrevSetGlobalGain(std::uint16_t gain) { RegWrite(reg::preview, kPrevGlobalGain, gain); }

void PrevSetPreGain(unsigned int red, unsigned int green, unsigned int blue) {
  const unsigned g = (green & 0xff) << 8;
  RegWrite(reg::preview, kPrevPreGainGB, static_cast<std::uint16_t>(g | (blue & 0xff)));
  RegWrite(reg::preview, kPrevPreGainGR, static_cast<std::uint16_t>(g | (red & 0xff)));
}

extern "C" {

void SetVCLK(void) {
  RegWrite(reg::encoder, kVencClock, 0x0800);
  RegWriteSeq(reg::clock, kClockSetup);
}
EXPORT_SYMBOL(SetVCLK);

// Both leave the controller enabled; only the preview input is switched.
void PreviewEnable(void) {
  CCDCEnable(1, 0);
  PrevEnableInputVideo(1);
}
EXPORT_SYMBOL(PreviewEnable);

void PreviewDisable(void) {
  PrevEnableInputVideo(0);
  CCDCEnable(1, 0);
}
EXPORT_SYMBOL(PreviewDisable);

void PrevSetDraft(int draft) { (void)draft; }
EXPORT_SYMBOL(PrevSetDraft);

}  // extern "C"
