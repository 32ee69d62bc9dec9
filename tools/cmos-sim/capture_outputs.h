// The capture's outputs: opened all before the board runs (the snapshot and
// report directories created, locked and cleared of a previous capture's
// files; the video, trace and waveform files), then handed each delivered
// frame as it comes (the video, the PNG snapshots, the report's thumbnails),
// and committed once at the end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capture/frame_header.h"
#include "tools/cmos-sim/capture_files.h"
#include "tools/cmos-sim/capture_types.h"
#include "tools/cmos-sim/media.h"

namespace cmos_sim {

class CaptureOutputs {
 public:
  explicit CaptureOutputs(const CaptureOptions &o) : o_(o) {}

  // Opens every output; false and the reason, naming the option, when one
  // cannot be made.
  bool open(std::string &err);

  // The trace file (null without --trace) and the name the waveform
  // recorder writes under (empty without --vcd).
  std::FILE *trace() const { return trace_.file(); }
  const std::string &vcd_path() const { return vcd_.writing_path(); }

  // One frame of the size asked for; `f` is its record.
  void take(const FrameRecord &f, const FrameHeader &h, const std::uint8_t *image);

  // Ends the video (its Y4M header gets `mean_fps`) and writes the
  // thumbnails; what was written goes into `outputs`, the thumbnails kept
  // into `thumbnails`.
  void finish(double mean_fps, std::vector<std::string> &outputs, std::vector<Thumbnail> &thumbnails);
  // Commits the waveform once its recorder has finished (`recorded`: all
  // its writes went through).
  void finish_vcd(bool recorded, std::vector<std::string> &outputs);
  // Commits the trace once the board is gone; false and the reason.
  bool finish_trace(std::vector<std::string> &outputs, std::string &err);

  // The first write that failed, or empty.
  const std::string &error() const { return error_; }

 private:
  int thumb_width() const;
  void write_video(const FrameHeader &h, const std::uint8_t *image);
  void keep_thumbnail(const FrameRecord &f, const std::uint8_t *image);

  const CaptureOptions &o_;
  LockedDir snapshot_dir_;
  LockedDir report_dir_;
  OutputFile video_file_;
  OutputFile trace_;
  OutputFile vcd_;
  VideoWriter video_;
  std::uint64_t snapshots_ = 0;
  std::vector<std::pair<Thumbnail, RgbImage>> thumbs_;
  std::uint64_t thumb_stride_ = 1;
  Thumbnail last_frame_;
  std::vector<std::uint8_t> last_;
  std::string error_;
};

}  // namespace cmos_sim
