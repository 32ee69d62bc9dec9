#include "tools/cmos-sim/capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>

#include "driver/state.h"
#include "tools/cmos-sim/media.h"
#include "tools/cmos-sim/report.h"
#include "uapi/cmos.h"
#include "vboard/gio/vcd.h"
#include "vboard/machine/machine.h"
#include "vboard/user/user.h"

namespace cmos_sim {

namespace {

using Clock = std::chrono::steady_clock;

// The program runs in slices of virtual time short enough that no two frames
// (at most 31 a second) arrive in one, so a count of frames ends on its frame.
constexpr vb::Nanos kSlice = vb::kMs;
// A count of frames that stops arriving ends the capture after this long.
constexpr vb::Nanos kNoFrameTimeout = 5 * vb::kSec;
// Thumbnails kept for the report's contact sheet: when there are this many,
// every other one goes and the stride doubles.
constexpr std::size_t kThumbLimit = 40;
constexpr int kThumbWidth = 160;

std::uint16_t resolution_code(int width) {
  switch (width) {
    case 640:
      return CMOS_RES_640x480;
    case 160:
      return CMOS_RES_160x128;
    default:
      return CMOS_RES_320x240;
  }
}

// The parameter block of the start command, as the camera program fills it.
struct cmos_data start_block(const CaptureOptions &o) {
  struct cmos_data d {};
  d.resCode = resolution_code(o.width);
  d.brightLevel = static_cast<std::uint16_t>(o.brightness);
  d.bitRate = static_cast<std::uint16_t>(o.bitrate);
  d.colorR = static_cast<std::uint16_t>(o.color_r);
  d.colorG = static_cast<std::uint16_t>(o.color_g);
  d.colorB = static_cast<std::uint16_t>(o.color_b);
  d.tabSelect = o.mains_hz == 50 ? CMOS_TAB_50HZ : CMOS_TAB_60HZ;
  return d;
}

vb::BoardSettings board_settings(const CaptureOptions &o) {
  vb::BoardSettings s;
  s.pool_buffers = o.pool_buffers;
  s.consume_ms = o.consume_ms;
  if (o.sensor_ack == "never") {
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
  } else if (o.sensor_ack != "always") {
    s.sensor.mode = vb::SensorAckSetting::Mode::bytes;
    s.sensor.bytes = std::stoi(o.sensor_ack);
  }
  const bool png = o.scene.size() > 4 && (o.scene.ends_with(".png") || o.scene.ends_with(".PNG"));
  if (png) {
    s.scene.pattern = "png";
    s.scene.file = o.scene;
  } else if (o.scene == "checker-moving") {
    s.scene.pattern = "checker";
    s.scene.moving = true;
  } else {
    s.scene.pattern = o.scene;
  }
  s.scene.light = o.light;
  return s;
}

// What a result code means where the camera program met it.
std::string meaning(int result, const char *call) {
  const std::string c = call;
  switch (result) {
    case -1:
      return c == "start" ? "a sensor bus transaction or commit failed" : "refused: capture is not running";
    case -2:
      return "no such device node";
    case -5:
      return "registering the character device failed";
    case -6:
      return c == "open" ? "minor number above 1" : "an interrupt line was refused";
    case -9:
      return "not an open file";
    case -12:
      return "no free frame buffer";
    case -16:
      return c == "start" ? "capture is running already" : "busy";
    case -19:
      return c == "load" ? "sensor and block initialisation failed" : "no driver for the device";
    case -22:
      return "a value out of range";
    default:
      return "error " + std::to_string(result);
  }
}

std::string failed(const char *call, int result, const char *what = nullptr) {
  return std::string(what ? what : call) + " failed with " + std::to_string(result) + " (" +
         meaning(result, call) + ")";
}

// The exposure level in force: the loop's while automatic exposure is on,
// else the user's. Read from the module record, as a debugger would.
int level_in_force() {
  return cmos.fAutoExpSTART == kOn ? cmos.sVideoInfo.aeLevel : cmos.sVideoInfo.brightLevel;
}

std::string frame_file(const char *prefix, std::uint64_t index) {
  char name[48];
  std::snprintf(name, sizeof name, "%s_%06llu.png", prefix, static_cast<unsigned long long>(index));
  return name;
}

class ProgressBar {
 public:
  ProgressBar(const ProgressSink &sink, const CaptureOptions &o) : sink_(sink), o_(o) {}

  void update(std::uint64_t frames, double t_s, int level, double luma, bool force = false) {
    if (!sink_.bar || !sink_.err) return;
    const auto now = Clock::now();
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const double fraction = o_.stream_count
                                ? static_cast<double>(frames) / static_cast<double>(*o_.stream_count)
                                : t_s / o_.seconds;
    const int width = 24;
    const int filled = std::clamp(static_cast<int>(fraction * width), 0, width);
    char count[48], span[48], line[200];
    if (o_.stream_count) {
      std::snprintf(count, sizeof count, "%llu/%llu frames", static_cast<unsigned long long>(frames),
                    static_cast<unsigned long long>(*o_.stream_count));
      std::snprintf(span, sizeof span, "%.2f s", t_s);
    } else {
      std::snprintf(count, sizeof count, "%llu frames", static_cast<unsigned long long>(frames));
      std::snprintf(span, sizeof span, "%.2f/%.2f s", t_s, o_.seconds);
    }
    std::snprintf(line, sizeof line, "\r[%s%s] %s  %s  level %d  luma %.1f\x1b[K",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(width - filled), '.').c_str(), count, span, level,
                  luma);
    *sink_.err << line << std::flush;
  }
  void finish() {
    if (shown_ && sink_.err) *sink_.err << "\r\x1b[K" << std::flush;
  }

 private:
  const ProgressSink &sink_;
  const CaptureOptions &o_;
  Clock::time_point last_{};
  bool shown_ = false;
};

// The consumer side: what the tool does with every frame the pool delivers.
class FrameTaker {
 public:
  FrameTaker(const CaptureOptions &o, CaptureResult &r) : o_(o), r_(r) {}

  bool open_outputs(std::string &err) {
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

  void take(vb::Board &board, int buf, const FrameHeader &h, const std::uint8_t *image) {
    ++r_.summary.delivered;
    if (done()) return;
    FrameRecord f;
    f.index = r_.frames.size();
    f.t_ns = board.now();
    f.buf = static_cast<std::uint32_t>(vb::FramePool::address(buf));
    f.width = h.width;
    f.height = h.height;
    f.frameRate = h.frameRate;
    f.bitRate = h.bitRate;
    f.timeStamp = h.timeStamp;
    f.imageSize = h.imageSize;
    f.mean_luma = mean_luma(image, std::min<std::size_t>(h.imageSize, kMaxImageSize));
    f.level = static_cast<std::uint16_t>(level_in_force());
    r_.frames.push_back(f);

    // Frames of another size than asked for (never, unless the module errs)
    // are measured but kept out of the pictures.
    const bool as_asked = h.width == o_.width && h.height == o_.height &&
                          h.imageSize == static_cast<std::uint32_t>(o_.width * o_.height * 2);
    if (!as_asked) {
      ++mismatched_;
      return;
    }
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

  bool done() const { return o_.stream_count && r_.frames.size() >= *o_.stream_count; }
  const std::string &error() const { return error_; }
  std::uint64_t mismatched() const { return mismatched_; }

  // Closes the video (with the measured rate) and writes the thumbnails.
  void finish(double mean_fps) {
    if (video_.is_open()) {
      std::string err;
      const std::uint64_t frames = video_.frames();
      if (!video_.close(static_cast<unsigned>(std::lround(mean_fps * 1000.0)), err) && error_.empty())
        error_ = err;
      r_.outputs.push_back(o_.stream_to + " (" + std::to_string(frames) + " frames)");
    }
    if (!o_.snapshots.empty()) {
      r_.outputs.push_back(o_.snapshots + "/ (" + std::to_string(snapshots_) + " PNG snapshots, every " +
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
        r_.thumbnails.push_back(t);
      }
    }
  }

 private:
  int thumb_width() const { return std::min(kThumbWidth, o_.width); }

  void write_video(const FrameHeader &h, const std::uint8_t *image) {
    if (!video_.is_open()) {
      std::string err;
      if (!video_.open(o_.stream_to, o_.width, o_.height, h.frameRate * 1000u, err)) {
        error_ = err;
        return;
      }
    }
    if (!video_.write(image)) error_ = o_.stream_to + ": writing failed";
  }

  void keep_thumbnail(const FrameRecord &f, const std::uint8_t *image) {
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

  const CaptureOptions &o_;
  CaptureResult &r_;
  VideoWriter video_;
  std::uint64_t snapshots_ = 0;
  std::uint64_t mismatched_ = 0;
  std::vector<std::pair<Thumbnail, RgbImage>> thumbs_;
  std::uint64_t thumb_stride_ = 1;
  Thumbnail last_frame_;
  std::vector<std::uint8_t> last_;
  std::string error_;
};

void sum_up_levels(CaptureResult &r) {
  CaptureSummary &s = r.summary;
  if (r.levels.empty()) return;
  s.level_start = r.levels.front().level;
  s.level_end = r.levels.back().level;
  s.level_steps = static_cast<int>(r.levels.size()) - 1;
  s.level_min = s.level_max = s.level_start;
  for (const LevelChange &c : r.levels) {
    s.level_min = std::min(s.level_min, c.level);
    s.level_max = std::max(s.level_max, c.level);
  }
}

}  // namespace

CaptureResult run_capture(const CaptureOptions &o, const ProgressSink &progress) {
  CaptureResult r;
  CaptureSummary &s = r.summary;
  const auto wall0 = Clock::now();
  auto fail = [&r](std::string why) {
    if (r.status == kCaptureOk) {
      r.status = kCaptureFailed;
      r.error = std::move(why);
    }
  };

  FrameTaker taker(o, r);
  {
    std::string err;
    if (!taker.open_outputs(err)) {
      fail(err);
      return r;
    }
  }

  // Declared before the board, so that the board never outlives the stream
  // its trace sink writes to.
  std::ofstream trace;
  std::unique_ptr<vb::Machine> m;
  try {
    m = std::make_unique<vb::Machine>(board_settings(o));
  } catch (const std::exception &e) {
    fail(std::string("the board could not be set up: ") + e.what());
    return r;
  }
  vb::Board &board = m->board;

  if (!o.trace.empty()) {
    trace.open(o.trace, std::ios::binary);
    if (!trace) {
      fail(o.trace + ": cannot write");
      return r;
    }
    board.trace().enable_all();
    board.trace().set_sink([&trace](const vb::json &ev) { trace << ev.dump() << '\n'; });
  }
  std::unique_ptr<vb::VcdRecorder> vcd;
  if (!o.vcd.empty()) {
    try {
      vcd = std::make_unique<vb::VcdRecorder>(board, m->gio, o.vcd);
    } catch (const std::exception &e) {
      fail(e.what());
      return r;
    }
  }
  vb::Subscription delivery = m->pool.on_deliver(
      [&](int buf, const FrameHeader &h, const std::uint8_t *image) { taker.take(board, buf, h, image); });

  ProgressBar bar(progress, o);
  const struct cmos_data block = start_block(o);
  int fd = -1;
  bool running = false;

  const int loaded = m->load();
  if (loaded != 0) fail(failed("load", loaded, "loading the module"));
  if (loaded == 0) {
    fd = vb::user::open("/dev/cmos0");
    if (fd < 0) fail(failed("open", fd, "open /dev/cmos0"));
  }
  if (fd >= 0) {
    const int started = vb::user::ioctl(fd, CMOS_START, block);
    if (started != 0) fail(failed("start", started));
    running = started == 0;
  }
  r.ran = running;
  if (running) {
    s.start_ns = board.now();
    const std::uint64_t written0 = m->preview.frames_written();
    const std::uint64_t delivered0 = m->pool.deliveries();
    r.levels.push_back({board.now(), level_in_force()});
    if (o.ae) {
      // The command returns 0 whatever its first exposure step did.
      vb::user::ioctl(fd, CMOS_AE_START, block);
      if (level_in_force() != r.levels.back().level) r.levels.push_back({board.now(), level_in_force()});
    }
    const vb::Nanos end = s.start_ns + static_cast<vb::Nanos>(std::llround(o.seconds * 1e9));
    vb::Nanos last_frame_t = s.start_ns;
    std::size_t frames_seen = 0;
    const auto rt0 = Clock::now();
    for (;;) {
      if (taker.done()) break;
      if (!o.stream_count && board.now() >= end) break;
      if (r.frames.size() != frames_seen) {
        frames_seen = r.frames.size();
        last_frame_t = board.now();
      }
      if (o.stream_count && board.now() - last_frame_t >= kNoFrameTimeout) {
        s.outcome = "no frame came in " + std::to_string(kNoFrameTimeout / vb::kSec) +
                    " s of virtual time; stopped after " + std::to_string(r.frames.size()) + " of " +
                    std::to_string(*o.stream_count) + " frames";
        break;
      }
      board.advance(o.stream_count ? kSlice : std::min(kSlice, end - board.now()));
      const int level = level_in_force();
      if (level != r.levels.back().level) r.levels.push_back({board.now(), level});
      const double t_s = static_cast<double>(board.now() - s.start_ns) / 1e9;
      bar.update(r.frames.size(), t_s, level, r.frames.empty() ? 0.0 : r.frames.back().mean_luma);
      if (o.rt) {
        const auto due = rt0 + std::chrono::nanoseconds(board.now() - s.start_ns);
        std::this_thread::sleep_until(due);
      }
    }
    bar.finish();
    const int stopped = vb::user::ioctl(fd, CMOS_STOP, block);
    if (stopped != 0) fail(failed("stop", stopped));
    s.stop_ns = board.now();
    s.written = m->preview.frames_written() - written0;
    const std::uint64_t delivered = m->pool.deliveries() - delivered0;
    s.dropped = s.written > delivered ? s.written - delivered : 0;
  }
  if (fd >= 0) {
    const int closed = vb::user::close(fd);
    if (closed != 0) fail(failed("close", closed));
  }
  if (loaded == 0) {
    const int unloaded = m->unload();
    if (unloaded != 0) fail(failed("unload", unloaded));
  }

  // The sums.
  s.virtual_s = static_cast<double>(s.stop_ns - s.start_ns) / 1e9;
  if (r.frames.size() >= 2) {
    const double span = static_cast<double>(r.frames.back().t_ns - r.frames.front().t_ns) / 1e9;
    if (span > 0) s.mean_fps = static_cast<double>(r.frames.size() - 1) / span;
  }
  sum_up_levels(r);
  if (!r.frames.empty()) s.final_luma = r.frames.back().mean_luma;
  s.sensor_commits = m->sensor_commits.commits();
  s.i2c_transactions = m->sensor_regs.transactions();
  r.kernel_log = m->kernel().log();
  s.kernel_messages = r.kernel_log.size();
  r.faults = board.faults();
  s.faults = r.faults.size();
  const double board_s = static_cast<double>(board.now()) / 1e9;

  taker.finish(s.mean_fps);
  if (!taker.error().empty()) fail(taker.error());
  if (running && r.frames.empty() && s.outcome.empty()) s.outcome = "no frame was delivered";
  if (running && r.frames.empty()) fail(s.outcome);
  if (!running && !r.kernel_log.empty()) {
    for (const std::string &l : r.kernel_log) r.error += "\n  kernel: " + l;
  }
  if (s.faults)
    fail("the board recorded " + std::to_string(s.faults) + " fault(s), the first: " + r.faults.front());
  if (!s.outcome.empty()) fail(s.outcome);
  if (taker.mismatched()) {
    fail(std::to_string(taker.mismatched()) + " frame(s) came with another size than " +
         std::to_string(o.width) + "x" + std::to_string(o.height));
  }

  vcd.reset();
  if (!o.vcd.empty()) r.outputs.push_back(o.vcd + " (SCL, SDA, SENSOR_CTL)");
  board.trace().set_sink(nullptr);
  delivery.reset();
  m.reset();
  if (trace.is_open()) {
    trace.close();
    if (trace) {
      r.outputs.push_back(o.trace + " (JSON Lines)");
    } else {
      fail(o.trace + ": writing failed");
    }
  }

  s.wall_s = std::chrono::duration<double>(Clock::now() - wall0).count();
  s.speed = s.wall_s > 0 ? board_s / s.wall_s : 0;
  if (!o.report.empty()) {
    std::string err;
    if (write_report(o.report, o, r, err)) {
      r.outputs.push_back((std::filesystem::path(o.report) / "index.html").string());
    } else {
      fail(err);
    }
  }
  return r;
}

std::string format_summary(const CaptureOptions &o, const CaptureResult &r) {
  const CaptureSummary &s = r.summary;
  std::ostringstream out;
  char line[256];
  std::snprintf(
      line, sizeof line,
      "capture   %dx%d, brightness %d, colour %d,%d,%d, bit rate %d, %d Hz table, automatic exposure %s\n",
      o.width, o.height, o.brightness, o.color_r, o.color_g, o.color_b, o.bitrate, o.mains_hz,
      o.ae ? "on" : "off");
  out << line;
  std::snprintf(line, sizeof line,
                "frames    %llu delivered, %llu dropped (%llu written by the preview engine)\n",
                static_cast<unsigned long long>(s.delivered), static_cast<unsigned long long>(s.dropped),
                static_cast<unsigned long long>(s.written));
  out << line;
  std::snprintf(line, sizeof line, "time      %.3f s virtual, %.2f frames/s\n", s.virtual_s, s.mean_fps);
  out << line;
  std::snprintf(line, sizeof line, "exposure  level %d -> %d, %d step%s (range %d..%d)\n", s.level_start,
                s.level_end, s.level_steps, s.level_steps == 1 ? "" : "s", s.level_min, s.level_max);
  out << line;
  std::snprintf(line, sizeof line, "luma      %.1f mean of the last frame (Y value %d)\n", s.final_luma,
                static_cast<int>(s.final_luma) / 2);
  out << line;
  std::snprintf(line, sizeof line, "sensor    %llu commits, %llu I2C transactions\n",
                static_cast<unsigned long long>(s.sensor_commits),
                static_cast<unsigned long long>(s.i2c_transactions));
  out << line;
  out << "kernel    " << s.kernel_messages << " message" << (s.kernel_messages == 1 ? "" : "s") << "\n";
  for (const std::string &l : r.kernel_log) out << "            " << l << "\n";
  if (s.faults) {
    out << "faults    " << s.faults << "\n";
    for (const std::string &f : r.faults) out << "            " << f << "\n";
  }
  std::snprintf(line, sizeof line, "wall      %.3f s, %.1fx real time\n", s.wall_s, s.speed);
  out << line;
  for (const std::string &f : r.outputs) out << "wrote     " << f << "\n";
  return out.str();
}

}  // namespace cmos_sim
