/*
 * Converts packed UYVY frames into RGB pictures and into video streams. Pictures go through planar
 * 4:2:2 and ARGB, with scaling done on the ARGB, before the last step to three bytes a pixel.
 * VideoWriter is used in the order open, write for each frame, finish; it borrows the FILE and
 * never closes it. A failed write is remembered in failed_ and makes later writes return false
 * until the next open.
 */
#include "tools/cmos-sim/media.h"

#include <libyuv.h>

#include <cerrno>
#include <cstring>

namespace cmos_sim {

namespace {
// Packed 4:2:2 to ARGB with the full-range (JPEG) matrix: through planar
// 4:2:2, for which libyuv has the full-range conversion. libyuv's ARGB is
// B, G, R, A in memory.
std::vector<std::uint8_t> uyvy_to_argb(const std::uint8_t *uyvy, int width, int height) {
  std::vector<std::uint8_t> planes;
  uyvy_to_i422(uyvy, width, height, planes);
  // The three planes lie back to back. At 320x240 luma takes 76800 bytes, so Cb starts at 76800
  // and Cr at 115200. Chroma rows are width / 2 bytes, which takes the width to be even.
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  std::vector<std::uint8_t> argb(luma * 4);
  libyuv::J422ToARGB(planes.data(), width, planes.data() + luma, width / 2, planes.data() + luma + luma / 2,
                     width / 2, argb.data(), width * 4, width, height);
  return argb;
}
}  // namespace

RgbImage uyvy_to_rgb(const std::uint8_t *uyvy, int width, int height) {
  // libyuv's RAW is R, G, B in memory.
  const std::vector<std::uint8_t> argb = uyvy_to_argb(uyvy, width, height);
  RgbImage img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  libyuv::ARGBToRAW(argb.data(), width * 4, img.rgb.data(), width * 3, width, height);
  return img;
}

RgbImage uyvy_to_rgb_scaled(const std::uint8_t *uyvy, int width, int height, int out_width) {
  // Keeps the aspect ratio and rounds down: 320x240 at out_width 90 gives 240 * 90 / 320 = 67
  // rows. The width asked for must be large enough to leave at least one row.
  const int out_height = static_cast<int>(static_cast<long>(height) * out_width / width);
  const std::vector<std::uint8_t> argb = uyvy_to_argb(uyvy, width, height);
  std::vector<std::uint8_t> small(static_cast<std::size_t>(out_width) * out_height * 4);
  // The box filter averages the source pixels that fall into each output pixel, so fine detail is
  // blended when shrinking instead of being skipped.
  libyuv::ARGBScale(argb.data(), width * 4, width, height, small.data(), out_width * 4, out_width, out_height,
                    libyuv::kFilterBox);
  RgbImage img{out_width, out_height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(out_width) * out_height * 3)};
  libyuv::ARGBToRAW(small.data(), out_width * 4, img.rgb.data(), out_width * 3, out_width, out_height);
  return img;
}

// Resizes the caller's vector to the exact frame size, so one vector can be reused from frame to
// frame without a new allocation.
void uyvy_to_i422(const std::uint8_t *uyvy, int width, int height, std::vector<std::uint8_t> &planes) {
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = luma / 2;
  planes.resize(luma + 2 * chroma);
  std::uint8_t *y = planes.data();
  std::uint8_t *cb = y + luma;
  std::uint8_t *cr = cb + chroma;
  libyuv::UYVYToI422(uyvy, width * 2, y, width, cb, width / 2, cr, width / 2, width, height);
}

// ---- video ------------------------------------------------------------------------

namespace {
// Only the string is lowered, so the suffix must be given in lower case: "CLIP.Y4M" matches
// ".y4m".
bool ends_with(const std::string &s, const char *suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}
}  // namespace

// Standard output, written "-", has no extension to go by and gets y4m. On false the format is
// left unchanged.
bool VideoWriter::format_for(const std::string &path, Format &format) {
  if (path == "-" || ends_with(path, ".y4m")) {
    format = Format::y4m;
    return true;
  }
  if (ends_with(path, ".uyvy")) {
    format = Format::uyvy;
    return true;
  }
  return false;
}

std::string VideoWriter::y4m_header(int width, int height, unsigned fps_milli) {
  // Frame rate as a ratio over 1000; nine digits keep its width fixed for any
  // rate a sensor gives. Progressive, planar 4:2:2, full range; the sample
  // aspect ratio (4 h):(3 w) reduced, 1:1 at 640x480 and 320x240.
  int sar_n = 4 * height, sar_d = 3 * width;
  // Euclid's algorithm; the division happens once, in the pass where b reaches 0 and a holds the
  // greatest common divisor. For 160x128 the start is 512:480, the divisor 32 and the result
  // 16:15.
  for (int a = sar_n, b = sar_d; b != 0;) {
    const int t = a % b;
    a = b;
    b = t;
    if (b == 0) {
      sar_n /= a;
      sar_d /= a;
    }
  }
  char buf[128];
  // A rate of 30000 prints as F000030000:1000, that is 30 frames a second. finish relies on this
  // fixed width to write a new header over the old one.
  std::snprintf(buf, sizeof buf, "YUV4MPEG2 W%d H%d F%09u:1000 Ip A%d:%d C422 XCOLORRANGE=FULL\n", width,
                height, fps_milli, sar_n, sar_d);
  return buf;
}

void VideoWriter::open(std::FILE *file, Format format, int width, int height, unsigned fps_milli) {
  file_ = file;
  format_ = format;
  width_ = width;
  height_ = height;
  frames_ = 0;
  failed_ = false;
  if (format_ == Format::y4m) {
    // A rate of 0 means it is not known yet; 30 frames a second stands in until finish supplies
    // one.
    const std::string h = y4m_header(width, height, fps_milli ? fps_milli : 30000);
    failed_ = std::fwrite(h.data(), 1, h.size(), file_) != h.size();
  }
}

// Returns false before open and after finish too, as file_ is null then.
bool VideoWriter::write(const std::uint8_t *uyvy) {
  if (!file_ || failed_) return false;
  const std::size_t bytes = static_cast<std::size_t>(width_) * height_ * 2;
  if (format_ == Format::y4m) {
    // planes_ is a member so that its storage lasts from one frame to the next.
    uyvy_to_i422(uyvy, width_, height_, planes_);
    static const char kFrame[] = "FRAME\n";
    // The marker goes out without its terminating null. If it fails, the pixels are not attempted,
    // and frames_ counts only frames whose writes all succeeded.
    failed_ = std::fwrite(kFrame, 1, sizeof kFrame - 1, file_) != sizeof kFrame - 1 ||
              std::fwrite(planes_.data(), 1, planes_.size(), file_) != planes_.size();
  } else {
    failed_ = std::fwrite(uyvy, 1, bytes, file_) != bytes;
  }
  if (!failed_) ++frames_;
  return !failed_;
}

bool VideoWriter::finish(unsigned fps_milli) {
  if (!file_) return true;
  bool ok = !failed_;
  // A pipe cannot be rewound: its header keeps the first rate.
  if (ok && format_ == Format::y4m && fps_milli && std::fflush(file_) == 0 &&
      std::fseek(file_, 0, SEEK_SET) == 0) {
    // Same size and same digit count give a header of the same length, so it covers the first one
    // exactly and the first FRAME marker stays intact.
    const std::string h = y4m_header(width_, height_, fps_milli);
    ok = std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  }
  // The position may now be just behind the header, where another frame would overwrite the first.
  // Clearing the pointer makes write refuse; closing the file remains with the caller.
  file_ = nullptr;
  return ok;
}

}  // namespace cmos_sim
