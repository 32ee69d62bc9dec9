// Pictures and video out of the capture: conversions from the packed 4:2:2
// the preview engine writes (Cb Y0 Cr Y1 per pixel pair, libyuv's UYVY), and
// writers for Y4M, raw UYVY and PNG that common players and viewers open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vboard/pool/mean_luma.h"

namespace cmos_sim {

// Mean of the luma samples (the bytes at odd offsets), 0..255: the board's
// own measure, the one its trace gives each delivered frame.
using vb::mean_luma;

// 8-bit RGB, 3 bytes a pixel in R, G, B order, rows without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// The whole picture as RGB. The samples are full range (luma 0..255 with no
// offset, as the preview engine writes them): BT.601 full-range matrix.
RgbImage uyvy_to_rgb(const std::uint8_t *uyvy, int width, int height);
// The picture scaled to `width` pixels wide, height in proportion (a thumbnail).
RgbImage uyvy_to_rgb_scaled(const std::uint8_t *uyvy, int width, int height, int out_width);
// Planar 4:2:2: Y (w x h), then Cb and Cr (w/2 x h each), as Y4M C422 stores them.
void uyvy_to_i422(const std::uint8_t *uyvy, int width, int height, std::vector<std::uint8_t> &planes);

// Writes a PNG (8-bit RGB) through a temporary name; false and a reason
// naming `option` in `err` on failure.
bool write_png(const std::string &option, const std::string &path, const RgbImage &img, std::string &err);

// A video stream into an open file, its format chosen by the file name's
// extension: ".y4m" or "-" (YUV4MPEG2, planar 4:2:2, "C422", full range, for
// ffplay, mpv and ffmpeg) or ".uyvy" (the frames as the board wrote them, raw).
class VideoWriter {
 public:
  enum class Format { y4m, uyvy };
  // The format a file name asks for; false when its extension is neither.
  static bool format_for(const std::string &path, Format &format);

  VideoWriter() = default;
  VideoWriter(const VideoWriter &) = delete;
  VideoWriter &operator=(const VideoWriter &) = delete;

  // Starts the stream in `file` (which the caller owns and closes) for
  // frames of width x height; `fps_milli` is the frame rate in thousandths
  // written into a Y4M header until finish() corrects it.
  void open(std::FILE *file, Format format, int width, int height, unsigned fps_milli);
  bool write(const std::uint8_t *uyvy);
  // Ends the stream: a Y4M header gets the measured frame rate when the file
  // can be rewritten in place (fps_milli 0: keep the first). False when a
  // write failed.
  bool finish(unsigned fps_milli);
  bool is_open() const { return file_ != nullptr; }
  std::uint64_t frames() const { return frames_; }

  // The Y4M stream header for the given size and rate. Its rate field has a
  // fixed width so that finish() can rewrite it without moving the frames.
  // The samples are full range (luma has no offset); the sample aspect ratio
  // is the one that shows the sensor's 4:3 picture as 4:3.
  static std::string y4m_header(int width, int height, unsigned fps_milli);

 private:
  std::FILE *file_ = nullptr;
  Format format_ = Format::y4m;
  int width_ = 0;
  int height_ = 0;
  std::uint64_t frames_ = 0;
  bool failed_ = false;
  std::vector<std::uint8_t> planes_;
};

}  // namespace cmos_sim
