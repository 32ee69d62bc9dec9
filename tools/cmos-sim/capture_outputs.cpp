/*
 * Passes each frame to the video, the PNG snapshots and the report's thumbnails, and finishes
 * those files in a fixed order. The calls run open(), take() for each frame, then finish(),
 * finish_vcd() and finish_trace(). error_ keeps the first failure; once it is set no more video or
 * snapshots are written, while thumbnails are still gathered in memory. The trace reports its
 * failure through its own err instead, because it is committed last.
 */
#include "tools/cmos-sim/capture_outputs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>

namespace cmos_sim {

namespace {

// Thumbnails kept for the report's contact sheet: when there are this many,
// every other one goes and the stride doubles.
constexpr std::size_t kThumbLimit = 40;
constexpr int kThumbWidth = 160;

std::string frame_file(const char *prefix, std::uint64_t index) {
  // Index 12 with prefix "frame" gives frame_000012.png. Six digits is a minimum: a larger index
  // makes the name longer, it is not cut.
  char name[48];
  std::snprintf(name, sizeof name, "%s_%06llu.png", prefix, static_cast<unsigned long long>(index));
  return name;
}

}  // namespace

// Removes the files a previous capture left in `dir`: those named as this
// one names its own (`prefix`_NNNNNN.png and the fixed names), nothing else.
void clear_previous(const std::string &dir, const char *prefix, std::initializer_list<const char *> fixed) {
  // Errors go into ec and are dropped: a directory that cannot be listed, or a file that cannot be
  // removed, does not stop the capture.
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    bool ours = name.rfind(std::string(prefix) + "_", 0) == 0 && name.ends_with(".png");
    for (const char *f : fixed) ours = ours || name == f;
    if (ours && e.is_regular_file(ec)) std::filesystem::remove(e.path(), ec);
  }
}

bool CaptureOutputs::open(std::string &err) {
  if (!o_.snapshots.empty()) {
    // The lock comes before the clearing, so the files of a capture still running there are not
    // deleted. When a later output fails to open, those already opened are discarded by their
    // destructors.
    if (!snapshot_dir_.open("--snapshots", o_.snapshots, err)) return false;
    clear_previous(o_.snapshots, "frame", {});
  }
  if (!o_.report.empty()) {
    if (!report_dir_.open("--report", o_.report, err)) return false;
    clear_previous(o_.report, "thumb", {"index.html", "frames.csv", "summary.json"});
  }
  if (!o_.stream_to.empty() && !video_file_.open("--stream-to", o_.stream_to, err)) return false;
  if (!o_.trace.empty() && !trace_.open("--trace", o_.trace, err)) return false;
  if (!o_.vcd.empty()) {
    if (!vcd_.open("--vcd", o_.vcd, err)) return false;
    vcd_.hand_over();  // the recorder writes the file itself, under the same name
  }
  return true;
}

void CaptureOutputs::take(const FrameRecord &f, const FrameHeader &h, const std::uint8_t *image) {
  if (!o_.stream_to.empty() && error_.empty()) write_video(h, image);
  // With snapshot_every at 30, frames 0, 30 and 60 are saved. It must not be 0, as it is the
  // divisor.
  if (!o_.snapshots.empty() && error_.empty() &&
      f.index % static_cast<std::uint64_t>(o_.snapshot_every) == 0) {
    const std::string path = (std::filesystem::path(o_.snapshots) / frame_file("frame", f.index)).string();
    std::string err;
    if (write_png("--snapshots", path, uyvy_to_rgb(image, o_.width, o_.height), err)) {
      ++snapshots_;
    } else {
      error_ = err;
    }
  }
  if (!o_.report.empty()) keep_thumbnail(f, image);
}

void CaptureOutputs::finish(double mean_fps, std::vector<std::string> &outputs,
                            std::vector<Thumbnail> &thumbnails) {
  if (video_.is_open()) {
    const std::uint64_t frames = video_.frames();
    // The rate is passed in thousandths, so 29.97 becomes 29970. This must come before the commit,
    // which closes the file the writer works on.
    const bool written = video_.finish(static_cast<unsigned>(std::lround(mean_fps * 1000.0)));
    std::string err;
    // The commit's message is taken first because it carries the system's reason; the plain one
    // below is the fallback.
    if (!video_file_.commit(err) && error_.empty()) error_ = err;
    if (!written && error_.empty()) error_ = "--stream-to " + o_.stream_to + ": writing failed";
    if (error_.empty() && !video_file_.is_stdout())
      outputs.push_back(o_.stream_to + " (" + std::to_string(frames) + " frames)");
  } else {
    video_file_.discard();  // no frame: no video
  }
  if (!o_.snapshots.empty()) {
    outputs.push_back(o_.snapshots + "/ (" + std::to_string(snapshots_) + " PNG snapshots, every " +
                      std::to_string(o_.snapshot_every) + " frames)");
  }
  if (!o_.report.empty()) {
    // Adds the last frame when the stride skipped it, so that the contact sheet ends where the
    // capture ended.
    if (!last_.empty() && (thumbs_.empty() || thumbs_.back().first.frame != last_frame_.frame)) {
      Thumbnail t = last_frame_;
      thumbs_.emplace_back(t, uyvy_to_rgb_scaled(last_.data(), o_.width, o_.height, thumb_width()));
    }
    for (auto &[t, img] : thumbs_) {
      std::string err;
      if (!write_png("--report", (std::filesystem::path(o_.report) / t.file).string(), img, err) &&
          error_.empty())
        error_ = err;
      // Listed even when its PNG could not be written; error_ tells of that.
      thumbnails.push_back(t);
    }
  }
}

void CaptureOutputs::finish_vcd(bool recorded, std::vector<std::string> &outputs) {
  if (o_.vcd.empty()) return;
  // The recorder has closed the file: what is left is the rename.
  std::string err;
  const bool committed = vcd_.commit_written(recorded, err);
  if (!committed && error_.empty()) error_ = err;
  if (committed) outputs.push_back(o_.vcd + " (SCL, SDA, SENSOR_CTL)");
}

bool CaptureOutputs::finish_trace(std::vector<std::string> &outputs, std::string &err) {
  if (!trace_.is_open()) return true;
  const bool stdout_trace = trace_.is_stdout();
  if (!trace_.commit(err)) return false;
  if (!stdout_trace) outputs.push_back(o_.trace + " (JSON Lines)");
  return true;
}

// Narrow images are not enlarged: 640 wide gives 160, 128 stays 128.
int CaptureOutputs::thumb_width() const { return std::min(kThumbWidth, o_.width); }

void CaptureOutputs::write_video(const FrameHeader &h, const std::uint8_t *image) {
  // Opened at the first frame, because the rate comes from that frame's header; finish() passes
  // the measured rate later.
  if (!video_.is_open()) {
    VideoWriter::Format format = VideoWriter::Format::y4m;
    VideoWriter::format_for(o_.stream_to, format);
    video_.open(video_file_.file(), format, o_.width, o_.height, h.frameRate * 1000u);
  }
  if (!video_.write(image))
    error_ = "--stream-to " + o_.stream_to + ": writing failed: " + std::strerror(errno);
}

void CaptureOutputs::keep_thumbnail(const FrameRecord &f, const std::uint8_t *image) {
  // The height keeps the proportions: 640x480 becomes 160 wide and 480 * 160 / 640 = 120 high.
  Thumbnail t{frame_file("thumb", f.index),        f.index, f.t_ns, f.mean_luma, thumb_width(),
              o_.height * thumb_width() / o_.width};
  last_frame_ = t;
  // A full copy at two bytes a pixel, because finish() may need to scale this frame after the call
  // has returned.
  last_.assign(image, image + static_cast<std::size_t>(o_.width) * o_.height * 2);
  if (f.index % thumb_stride_ != 0) return;
  thumbs_.emplace_back(t, uyvy_to_rgb_scaled(image, o_.width, o_.height, thumb_width()));
  // Frames 0 to 39 fill the list at stride 1; the stride becomes 2 and frames 0, 2, ... 38 stay,
  // 20 in all. The next halving comes at frame 78. Memory stays bounded and the thumbnails stay
  // evenly spread however long the capture runs.
  if (thumbs_.size() < kThumbLimit) return;
  thumb_stride_ *= 2;
  std::erase_if(thumbs_, [this](const auto &e) { return e.first.frame % thumb_stride_ != 0; });
}

}  // namespace cmos_sim
