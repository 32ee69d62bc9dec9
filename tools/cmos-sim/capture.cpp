/*
 * Runs one capture from set-up to report and formats its summary. run_capture() drives a
 * CaptureSession in slices of virtual time; between slices it passes on a stop signal, applies the
 * changes that have come due, redraws the progress bar and, if asked, waits for the wall clock.
 * The session is torn down on each path before its result is read. The report is written last,
 * from that final result.
 */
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

#include "tools/cmos-sim/capture_session.h"
#include "tools/cmos-sim/controls.h"
#include "tools/cmos-sim/report.h"
#include "vboard/machine/machine.h"

namespace cmos_sim {

namespace {

using Clock = std::chrono::steady_clock;

// The capture streams one millisecond of virtual time at a time between
// updates of the progress bar and the pacing to the wall clock.
constexpr vb::Nanos kStreamStep = vb::kMs;

// Holds references to the sink and the options, so both must outlive the bar. It draws nothing
// unless the sink asks for a bar and names a stream.
class ProgressBar {
 public:
  ProgressBar(const ProgressSink &sink, const CaptureOptions &o) : sink_(sink), o_(o) {}

  void update(std::uint64_t frames, double t_s, int level, double luma, bool force = false) {
    if (!sink_.bar || !sink_.err) return;
    const auto now = Clock::now();
    // The loop comes here once per virtual millisecond, far more often than a terminal needs, so
    // redraws are at least 100 ms of wall time apart. The first call and a forced one are drawn at
    // once.
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    // Progress is measured against whichever limit ends the capture: 45 of 90 frames gives 0.5 and
    // so 12 of the 24 cells. The clamp keeps both string lengths below from going negative when
    // the limit is overshot.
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
    // The carriage return redraws over the same line, and the escape at the end erases what a
    // longer previous line left behind.
    std::snprintf(line, sizeof line, "\r[%s%s] %s  %s  level %d  luma %.1f\x1b[K",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(width - filled), '.').c_str(), count, span, level,
                  luma);
    *sink_.err << line << std::flush;
  }
  void finish() {
    // Erases the bar so that later output starts on an empty line; if no bar was drawn, nothing is
    // written.
    if (shown_ && sink_.err) *sink_.err << "\r\x1b[K" << std::flush;
  }

 private:
  const ProgressSink &sink_;
  const CaptureOptions &o_;
  Clock::time_point last_{};
  bool shown_ = false;
};

}  // namespace

CaptureResult run_capture(const CaptureOptions &o, const ProgressSink &progress,
                          const std::atomic<int> *stop_signal) {
  CaptureSession session(o);
  // A failed set-up may be partial, so it is torn down as well. This path returns without writing
  // a report.
  if (!session.set_up()) {
    session.tear_down();
    return session.result();
  }
  if (session.bring_up()) {
    // The changes asked for, by time; those at one time in the order given.
    std::vector<CaptureOptions::Timed> pending = o.changes;
    // The sort must be stable: changes with equal times keep the order in which they were added to
    // the options.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto &a, const auto &b) { return a.t_ns < b.t_ns; });
    std::size_t next = 0;
    // One block serves the whole run. Each control change edits its own field and sends the block
    // again, so values set earlier stay in force.
    struct cmos_data block = start_block(o);
    // Applies each change whose time has been reached and leaves next at the first one still to
    // come. A change due at 2.5 ms waits for the first check at or after that time; one due after
    // the capture ends is not applied.
    auto apply_due = [&] {
      for (; next < pending.size() && pending[next].t_ns <= session.elapsed(); ++next) {
        const CaptureOptions::Timed &c = pending[next];
        std::string err;
        const vb::Nanos t = session.machine()->board.now();
        if (c.board) {
          BoardChange b;
          // The text was already parsed once when the command line was converted, so err is not
          // looked at here or for controls below.
          parse_board_change(c.what, b, err);
          // Starts from the current settings, so that configure() gets the other values unchanged.
          vb::BoardSettings s = session.machine()->settings();
          apply_board_change(b, s);
          session.machine()->configure(s);
          session.record_change(c.what, 0, t);
        } else {
          ControlValue v;
          parse_control(c.what, v, err);
          // field is a pointer to a member of the block; it is null for a control that sends its
          // command without changing a value.
          if (v.field) block.*v.field = v.value;
          session.record_change(c.what, session.command(v.cmd, block), t);
        }
      }
    };
    ProgressBar bar(progress, o);
    const auto rt0 = Clock::now();
    for (;;) {
      if (const int signal = stop_signal ? stop_signal->load() : 0) session.interrupt(signal);
      // Due changes go in before the slice runs, so those at time 0 take effect before any
      // streaming.
      apply_due();
      if (!session.stream(kStreamStep)) break;
      const CaptureRecord &rec = session.record();
      const double t_s = static_cast<double>(session.elapsed()) / 1e9;
      bar.update(rec.frames.size(), t_s, session.level(),
                 rec.frames.empty() ? 0.0 : rec.frames.back().mean_luma);
      // The deadline is counted from the start of the loop, not from the last slice, so a slow
      // slice is caught up instead of adding to a growing delay.
      if (o.rt) std::this_thread::sleep_until(rt0 + std::chrono::nanoseconds(session.elapsed()));
    }
    bar.finish();
  }
  session.tear_down();
  CaptureResult r = session.result();
  if (!o.report.empty()) {
    std::string err;
    // The report is tried even when the capture failed. A failure to write it replaces only a good
    // status, so an earlier error remains the one reported.
    if (write_report(o.report, o, r, err)) {
      r.outputs.push_back((std::filesystem::path(o.report) / "index.html").string());
    } else if (r.status == kCaptureOk) {
      r.status = kCaptureFailed;
      r.error = err;
    }
  }
  return r;
}

// Takes its figures from the finished result. The faults heading appears only when there were
// faults, while the kernel line is printed even for 0 messages.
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
  std::snprintf(line, sizeof line, "time      %.3f s virtual, %.2f frames/s delivered\n", s.virtual_s,
                s.mean_fps);
  out << line;
  std::snprintf(line, sizeof line, "exposure  level %d -> %d, %d step%s (range %d..%d), %s\n", s.level_start,
                s.level_end, s.level_steps, s.level_steps == 1 ? "" : "s", s.level_min, s.level_max,
                exposure_text(s).c_str());
  out << line;
  // The Y value is half the mean with the fraction dropped first: 201.6 becomes 201, then 100.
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
  for (const ControlChange &c : r.changes) {
    // Change times are stored on the board's clock and shown relative to the capture's start: 3.5
    // s on a board whose capture started at 1.0 s prints as 2.500.
    std::snprintf(line, sizeof line, "change    %.3f s %s (result %d)\n",
                  static_cast<double>(c.t_ns - s.start_ns) / 1e9, c.label.c_str(), c.result);
    out << line;
  }
  for (const std::string &f : r.outputs) out << "wrote     " << f << "\n";
  out << "outcome   " << outcome_text(r) << "\n";
  return out.str();
}

}  // namespace cmos_sim
