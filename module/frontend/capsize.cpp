// Capture size: the preview engine always receives 640 x 480 and resamples it
// to the capture size, per direction.
#include "driver/state.h"
#include "frontend/frontend.h"
#include "hw/regmap.h"
#include "kernel_api/io.h"
#include "kernel_api/kernel.h"

using namespace regmap;

namespace {
constexpr std::uint16_t kInWidth = 640;
constexpr std::uint16_t kInHeight = 480;
// A scale of 16 is one input pixel (or line) per output pixel.
constexpr unsigned kScaleOne = 16;
}  // namespace

void CMOSResolutionSetup(std::uint16_t width, std::uint16_t height) { PrevSetCapSize(width, height); }

// The width alone selects the size; the height follows from it.
void PrevSetCapSize(std::uint16_t width, std::uint16_t /*height*/) {
  std::uint16_t height;
  switch (width) {
    case 160:
      height = 128;
      break;
    case 320:
      height = 240;
      break;
    case 640:
      height = 480;
      break;
    default:
      return;
  }
  PrevSetDSPattern(1, kInWidth, width);
  PrevSetDSPattern(0, kInHeight, height);
}

void PrevSetDSPattern(unsigned int horizontal, std::uint16_t inSize, std::uint16_t outSize) {
  if (outSize > inSize) {
    printk("No UpScaling in CCD in mode\n");
    return;
  }
  const unsigned scale = (inSize * kScaleOne) / outSize;
  // The input extent that outSize steps of scale/16 actually cover.
  const auto realSize = static_cast<std::uint16_t>((outSize * scale) / kScaleOne);
  if (realSize != inSize) printk("inSize[%d] .ne. realSize[%d] - [scale:%d]\n", inSize, realSize, scale);
  const bool h = (horizontal & 0xff) != 0;
  RegWrite(reg::preview, h ? kPrevHSize : kPrevVSize, realSize);
  RegWrite(reg::preview, h ? kPrevHScale : kPrevVScale, static_cast<std::uint16_t>(scale));
}
