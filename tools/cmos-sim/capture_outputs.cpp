#include "tools/cmos-sim/capture_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace cmos_sim {

namespace {

// Thumbnails kept for the report's contact sheet: when there are this many,
// every other one goes and the stride doubles.
constexpr std::size_t kThumbLimit = 40;
constexpr int kThumbWidth = 160;

std::string frame_file(const char *prefix, std::uint64_t index) {
  char name[48];
  std::snprintf(name, sizeof name, "%s_%06llu.png", prefix, static_cast<unsigned long long>(index));
  return name;
}

}  // namespace

bool CaptureOutputs::open(std::string &err) {
  std::error_code ec;
  for (const std::string *dir : {&o_.snapshots, &o_.report}) {
    if (dir->empty()) continue;
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
      err = *dir + ": " + ec.message();
      return false;
    }
  }
  return true;
}

void CaptureOutputs::take(const FrameRecord &f, const FrameHeader &h, const std::uint8_t *image) {
  if (!o_.stream_to.empty() && error_.empty()) write_video(h, image);
  if (!o_.snapshots.empty() && error_.empty() &&
      f.index % static_cast<std::uint64_t>(o_.snapshot_every) == 0) {
    const std::string path = (std::filesystem::path(o_.snapshots) / frame_file("frame", f.index)).string();
    std::string err;
    if (write_png(path, uyvy_to_rgb(image, o_.width, o_.height), err)) {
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
    std::string err;
    const std::uint64_t frames = video_.frames();
    if (!video_.close(static_cast<unsigned>(std::lround(mean_fps * 1000.0)), err) && error_.empty())
      error_ = err;
    outputs.push_back(o_.stream_to + " (" + std::to_string(frames) + " frames)");
  }
  if (!o_.snapshots.empty()) {
    outputs.push_back(o_.snapshots + "/ (" + std::to_string(snapshots_) + " PNG snapshots, every " +
                      std::to_string(o_.snapshot_every) + " frames)");
  }
  if (!o_.report.empty()) {
    if (!last_.empty() && (thumbs_.empty() || thumbs_.back().first.frame != last_frame_.frame)) {
      Thumbnail t = last_frame_;
      thumbs_.emplace_back(t, uyvy_to_rgb_scaled(last_.data(), o_.width, o_.height, thumb_width()));
    }
    for (auto &[t, img] : thumbs_) {
      std::string err;
      if (!write_png((std::filesystem::path(o_.report) / t.file).string(), img, err) && error_.empty())
        error_ = err;
      thumbnails.push_back(t);
    }
  }
}

int CaptureOutputs::thumb_width() const { return std::min(kThumbWidth, o_.width); }

void CaptureOutputs::write_video(const FrameHeader &h, const std::uint8_t *image) {
  if (!video_.is_open()) {
    std::string err;
    if (!video_.open(o_.stream_to, o_.width, o_.height, h.frameRate * 1000u, err)) {
      error_ = err;
      return;
    }
  }
  if (!video_.write(image)) error_ = o_.stream_to + ": writing failed";
}

void CaptureOutputs::keep_thumbnail(const FrameRecord &f, const std::uint8_t *image) {
  Thumbnail t{frame_file("thumb", f.index),        f.index, f.t_ns, f.mean_luma, thumb_width(),
              o_.height * thumb_width() / o_.width};
  last_frame_ = t;
  last_.assign(image, image + static_cast<std::size_t>(o_.width) * o_.height * 2);
  if (f.index % thumb_stride_ != 0) return;
  thumbs_.emplace_back(t, uyvy_to_rgb_scaled(image, o_.width, o_.height, thumb_width()));
  if (thumbs_.size() < kThumbLimit) return;
  thumb_stride_ *= 2;
  std::erase_if(thumbs_, [this](const auto &e) { return e.first.frame % thumb_stride_ != 0; });
}

}  // namespace cmos_sim
