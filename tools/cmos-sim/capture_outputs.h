// What the capture makes of the frames it is handed: the video, the PNG
// snapshots and the report's thumbnails. Handed each delivered frame as it
// comes; finished once, after the stream.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capture/frame_header.h"
#include "tools/cmos-sim/capture_types.h"
#include "tools/cmos-sim/media.h"

namespace cmos_sim {

class CaptureOutputs {
 public:
  explicit CaptureOutputs(const CaptureOptions &o) : o_(o) {}

  // Creates the snapshot and report directories; false and the reason when
  // one cannot be made.
  bool open(std::string &err);

  // One frame of the size asked for; `f` is its record.
  void take(const FrameRecord &f, const FrameHeader &h, const std::uint8_t *image);

  // Closes the video (its Y4M header gets `mean_fps`) and writes the
  // thumbnails; what was written goes into `outputs`, the thumbnails kept
  // into `thumbnails`.
  void finish(double mean_fps, std::vector<std::string> &outputs, std::vector<Thumbnail> &thumbnails);

  // The first write that failed, or empty.
  const std::string &error() const { return error_; }

 private:
  int thumb_width() const;
  void write_video(const FrameHeader &h, const std::uint8_t *image);
  void keep_thumbnail(const FrameRecord &f, const std::uint8_t *image);

  const CaptureOptions &o_;
  VideoWriter video_;
  std::uint64_t snapshots_ = 0;
  std::vector<std::pair<Thumbnail, RgbImage>> thumbs_;
  std::uint64_t thumb_stride_ = 1;
  Thumbnail last_frame_;
  std::vector<std::uint8_t> last_;
  std::string error_;
};

}  // namespace cmos_sim
