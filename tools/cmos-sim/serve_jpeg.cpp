/*
 * Turns one packed UYVY picture into a JPEG in two steps: libyuv splits it into Y, U and V planes,
 * and TurboJPEG compresses those directly, with no trip through RGB. The compressor handle is
 * thread-local, so it is created once per calling thread and reused for each picture.
 */
#include "tools/cmos-sim/serve_jpeg.h"

#include <libyuv/planar_functions.h>
#include <turbojpeg.h>

namespace cmos_sim {

namespace {
constexpr int kQuality = 80;

// One compressor for the thread that encodes (the board's).
struct Compressor {
  tjhandle h = tjInitCompress();
  ~Compressor() {
    if (h) tjDestroy(h);
  }
};
}  // namespace

bool encode_uyvy_jpeg(const std::uint8_t *uyvy, int width, int height, std::vector<unsigned char> &jpeg) {
  thread_local Compressor tj;
  if (!tj.h) return false;
  const int cw = width / 2;
  // One block holds all three planes. At 640x480 it is 614400 bytes: Y starts at 0, U at 307200
  // and V at 460800, with 153600 bytes for each chroma plane.
  std::vector<std::uint8_t> planes(static_cast<std::size_t>(width) * height * 2);
  std::uint8_t *y = planes.data();
  std::uint8_t *u = y + static_cast<std::size_t>(width) * height;
  std::uint8_t *v = u + static_cast<std::size_t>(cw) * height;
  if (libyuv::UYVYToI422(uyvy, width * 2, y, width, u, cw, v, cw, width, height) != 0) return false;
  const unsigned char *src[3] = {y, u, v};
  const int strides[3] = {width, cw, cw};
  // A null pointer makes TurboJPEG allocate the output itself, so it has to go back through tjFree
  // on both paths, after the bytes are copied.
  unsigned char *out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompressFromYUVPlanes(tj.h, src, width, strides, height, TJSAMP_422, &out, &size, kQuality,
                                         TJFLAG_FASTDCT);
  if (rc != 0 || !out) {
    if (out) tjFree(out);
    return false;
  }
  jpeg.assign(out, out + size);
  tjFree(out);
  return true;
}

}  // namespace cmos_sim
