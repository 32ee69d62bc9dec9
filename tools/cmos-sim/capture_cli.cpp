// The capture command's options, in the habits of v4l2-ctl, and their checks.
#include <signal.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "tools/cmos-sim/capture.h"
#include "tools/cmos-sim/capture_files.h"
#include "tools/cmos-sim/capture_params.h"
#include "tools/cmos-sim/controls.h"
#include "tools/cmos-sim/media.h"
#include "vboard/scene/scene.h"

namespace cmos_sim {

namespace {

constexpr const char *kPatterns[] = {"bars", "gradient", "checker", "checker-moving", "grey"};

// The message for an option's value that cannot be applied: the option, the
// value as given, and why.
std::string option_error(const char *option, const std::string &given, const std::string &why) {
  return std::string(option) + " " + given + ": " + why;
}

// An --at pair as the user gave it: "T SETTING".
std::string at_pair(const std::string &when, const std::string &what) { return when + " " + what; }

// Raw option values: numbers are taken wide so that a value out of range
// is reported as such rather than as a conversion failure.
struct RawOptions {
  std::string res = "320x240";
  long long brightness = 32;
  std::string color = "32,32,32";
  long long bitrate = 512;
  long long mains = 60;
  bool ae = true;
  std::string scene = "bars";
  double light = 1.0;
  long long stream_count = 0;
  bool stream_count_given = false;
  long long max_drops = -1;  // none given: unlimited
  double seconds = 5.0;
  std::string stream_to;
  std::string snapshots;
  long long snapshot_every = 30;
  std::string report;
  std::string trace;
  std::string vcd;
  bool rt = false;
  std::string seed = "1";
  bool quiet = false;
  std::string sensor_ack = "always";
  long long pool_buffers = 3;
  std::string consume_ms = "0";
  std::string module = "host";
  std::string object;
  bool list_ctrls = false;
  std::vector<std::string> set_ctrl;
  std::vector<std::string> at;  // pairs: time, NAME=VALUE
};

std::string range_error(const char *option, const std::string &value, const std::string &accepted) {
  return std::string(option) + " " + value + ": out of range (accepted: " + accepted + ")";
}

bool in_range(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }
bool is_level(long long v) { return in_range(v, kMinLevel, kMaxLevel); }
bool is_bitrate(long long v) { return in_range(v, kMinBitRate, kMaxBitRate); }

bool is_png(const std::string &s) {
  return s.size() > 4 && (s.compare(s.size() - 4, 4, ".png") == 0 || s.compare(s.size() - 4, 4, ".PNG") == 0);
}

bool parse_int(const std::string &s, long long &v) {
  std::size_t used = 0;
  try {
    v = std::stoll(s, &used);
  } catch (...) {
    return false;
  }
  return used == s.size();
}

bool parse_double(const std::string &s, double &v) {
  std::size_t used = 0;
  try {
    v = std::stod(s, &used);
  } catch (...) {
    return false;
  }
  return used == s.size() && std::isfinite(v);
}

// Turns the raw values into options; the first refusal, or empty.
std::string convert(const RawOptions &raw, CaptureOptions &o) {
  const Resolution *res = find_resolution(raw.res);
  if (!res) return "--res " + raw.res + ": not a capture size (accepted: " + resolution_list() + ")";
  o.width = res->width;
  o.height = res->height;
  o.brightness = static_cast<int>(raw.brightness);
  if (!is_level(raw.brightness))
    return range_error("--brightness", std::to_string(raw.brightness), level_range());

  {
    std::vector<long long> rgb;
    std::stringstream ss(raw.color);
    std::string part;
    while (std::getline(ss, part, ',')) {
      long long v = 0;
      if (!parse_int(part, v))
        return "--color " + raw.color + ": expected R,G,B, three levels " + level_range();
      rgb.push_back(v);
    }
    if (rgb.size() != 3) return "--color " + raw.color + ": expected R,G,B, three levels " + level_range();
    for (long long v : rgb) {
      if (!is_level(v)) return range_error("--color", raw.color, "R,G,B each " + level_range());
    }
    o.color_r = static_cast<int>(rgb[0]);
    o.color_g = static_cast<int>(rgb[1]);
    o.color_b = static_cast<int>(rgb[2]);
  }
  if (!is_bitrate(raw.bitrate)) return range_error("--bitrate", std::to_string(raw.bitrate), bitrate_range());
  o.bitrate = static_cast<int>(raw.bitrate);
  if (raw.mains != 60 && raw.mains != 50)
    return range_error("--mains", std::to_string(raw.mains), "60 or 50");
  o.mains_hz = static_cast<int>(raw.mains);
  o.ae = raw.ae;

  if (is_png(raw.scene)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(raw.scene, ec)) return "--scene " + raw.scene + ": no such file";
#if defined(CMOS_WITH_PNG)
    std::vector<std::uint8_t> rgb;
    const std::string why = vb::load_png_scene(raw.scene, rgb);
    if (!why.empty())
      return "--scene " + raw.scene + ": " + (why.rfind("scene: ", 0) == 0 ? why.substr(7) : why);
#endif
  } else {
    bool known = false;
    for (const char *p : kPatterns) known = known || raw.scene == p;
    if (!known)
      return "--scene " + raw.scene +
             ": unknown scene (accepted: bars, gradient, checker, checker-moving, grey, or FILE.png)";
  }
  o.scene = raw.scene;
  if (!(raw.light >= 0.0 && raw.light <= 16.0)) {
    std::ostringstream v;
    v << raw.light;
    return range_error("--light", v.str(), "0..16");
  }
  o.light = raw.light;
  {
    // A seed is a whole number that fits 64 bits: "-1" or 2^64 are refused,
    // not wrapped.
    std::uint64_t seed = 0;
    const char *end = raw.seed.data() + raw.seed.size();
    const auto [ptr, ec] = std::from_chars(raw.seed.data(), end, seed);
    if (raw.seed.empty() || ec != std::errc() || ptr != end)
      return "--seed " + raw.seed + ": not a whole number from 0 to 18446744073709551615";
    o.seed = seed;
  }
  o.module = raw.module;
  o.object = raw.object;

  if (raw.stream_count_given) {
    if (!in_range(raw.stream_count, 1, 1000000))
      return range_error("--stream-count", std::to_string(raw.stream_count), "1..1000000");
    o.stream_count = static_cast<std::uint64_t>(raw.stream_count);
  }
  if (raw.max_drops != -1) {
    if (!in_range(raw.max_drops, 0, 1000000000))
      return range_error("--max-drops", std::to_string(raw.max_drops), "0..1000000000");
    o.max_drops = static_cast<std::uint64_t>(raw.max_drops);
  }
  // Less than a nanosecond of virtual time is no capture at all.
  if (!(raw.seconds >= 1e-9 && raw.seconds <= 3600.0)) {
    std::ostringstream v;
    v << raw.seconds;
    return range_error("--seconds", v.str(), "more than 0, up to 3600");
  }
  o.seconds = raw.seconds;

  if (!raw.stream_to.empty()) {
    VideoWriter::Format f;
    if (!VideoWriter::format_for(raw.stream_to, f))
      return "--stream-to " + raw.stream_to + ": the file name must end in .y4m or .uyvy";
  }
  o.stream_to = raw.stream_to;
  if (raw.vcd == "-") return "--vcd -: a waveform does not go to standard output; name a file";
  if (raw.trace == "-" && raw.stream_to == "-")
    return "--trace -: standard output carries the video (--stream-to -) already";
  o.snapshots = raw.snapshots;
  if (!in_range(raw.snapshot_every, 1, 1000000))
    return range_error("--snapshot-every", std::to_string(raw.snapshot_every), "1..1000000");
  o.snapshot_every = static_cast<int>(raw.snapshot_every);
  o.report = raw.report;
  o.trace = raw.trace;
  o.vcd = raw.vcd;
  o.rt = raw.rt;
  o.quiet = raw.quiet;

  for (const std::string &s : raw.set_ctrl) {
    const std::size_t at = s.rfind('@');
    const std::string what = at == std::string::npos ? s : s.substr(0, at);
    std::uint64_t t = 0;
    if (at != std::string::npos && !parse_time(s.substr(at + 1), t))
      return option_error("--set-ctrl", s,
                          "not a time after the start (seconds, as 2.5, 2.5s or 2500ms, up to 3600 s)");
    ControlValue v;
    std::string why;
    if (!parse_control(what, v, why)) return option_error("--set-ctrl", s, why);
    o.changes.push_back({t, what, false});
  }
  for (std::size_t i = 0; i + 1 < raw.at.size(); i += 2) {
    std::uint64_t t = 0;
    const std::string given = at_pair(raw.at[i], raw.at[i + 1]);
    if (!parse_time(raw.at[i], t))
      return option_error("--at", given,
                          "not a time after the start (seconds, as 5, 5s or 5000ms, up to 3600 s)");
    BoardChange b;
    std::string why;
    if (!parse_board_change(raw.at[i + 1], b, why)) return option_error("--at", given, why);
    o.changes.push_back({t, raw.at[i + 1], true});
  }

  long long bytes = 0;
  if (raw.sensor_ack != "always" && raw.sensor_ack != "never" &&
      !(parse_int(raw.sensor_ack, bytes) && bytes >= 0))
    return "--sensor-ack " + raw.sensor_ack + ": expected always, never or a byte count";
  o.sensor_ack = raw.sensor_ack;
  if (!in_range(raw.pool_buffers, 0, 3))
    return range_error("--pool-buffers", std::to_string(raw.pool_buffers), "0..3");
  o.pool_buffers = static_cast<int>(raw.pool_buffers);
  if (raw.consume_ms == "never") {
    o.consume_ms.reset();
  } else {
    double ms = 0;
    if (!parse_double(raw.consume_ms, ms) || ms < 0 || ms > 60000)
      return range_error("--consume-ms", raw.consume_ms, "0..60000 or never");
    o.consume_ms = ms;
  }
  return {};
}

void define(CLI::App &app, RawOptions &raw) {
  app.add_option("--res", raw.res, "Capture size: " + resolution_list())->capture_default_str();
  app.add_option("--brightness", raw.brightness,
                 "Brightness level " + level_range() + " (the start level of automatic exposure)")
      ->capture_default_str();
  app.add_option("--color", raw.color, "Red, green and blue levels, each " + level_range())
      ->capture_default_str();
  app.add_option("--bitrate", raw.bitrate, "Bit rate figure for the frame headers, " + bitrate_range())
      ->capture_default_str();
  app.add_option("--mains", raw.mains, "Mains frequency of the exposure table: 60 or 50")
      ->capture_default_str();
  app.add_flag("--ae,!--no-ae", raw.ae, "Automatic exposure after the start (default on)");
  app.add_option("--scene", raw.scene, "bars, gradient, checker, checker-moving, grey, or FILE.png")
      ->capture_default_str();
  app.add_option("--light", raw.light, "Light level scaling the scene, 0..16")->capture_default_str();
  auto *count = app.add_option("--stream-count", raw.stream_count, "Capture this many frames, 1..1000000");
  auto *secs = app.add_option("--seconds", raw.seconds, "Capture for this many virtual seconds (default 5)");
  count->excludes(secs);
  app.add_option("--max-drops", raw.max_drops,
                 "Fail (exit 1) when more than N frames are dropped (default: unlimited)");
  app.add_option(
      "--stream-to", raw.stream_to,
      "Write the video: FILE.y4m (4:2:2, ffplay/mpv), FILE.uyvy (raw), or - (Y4M on standard output)");
  app.add_option("--snapshots", raw.snapshots, "Write a PNG of every Nth frame into DIR");
  app.add_option("--snapshot-every", raw.snapshot_every, "N for --snapshots, 1..1000000")
      ->capture_default_str();
  app.add_option("--report", raw.report, "Write an HTML report into DIR (DIR/index.html)");
  app.add_option("--trace", raw.trace,
                 "Write every board event as JSON Lines into FILE (- for standard output)");
  app.add_option("--vcd", raw.vcd, "Record the pins SCL, SDA and SENSOR_CTL as a VCD waveform");
  app.add_flag("--rt", raw.rt, "Pace virtual time to the wall clock");
  app.add_flag("--list-ctrls", raw.list_ctrls, "List the controls --set-ctrl takes, and exit");
  app.add_option("--set-ctrl", raw.set_ctrl,
                 "NAME=VALUE[@T]: set a control through the driver T virtual seconds after the start "
                 "(default at the start); repeatable")
      ->take_all();
  app.add_option("--at", raw.at, "T NAME=VALUE: change a board setting (light, sensor-ack, consume-ms) at T")
      ->expected(2)
      ->take_all();
  app.add_option("--seed", raw.seed, "Seed for anything random on the board")->capture_default_str();
  app.add_flag("-q,--quiet", raw.quiet, "No progress and no summary");
  app.add_option("--module", raw.module,
                 "Run the host build (host) or the target object on the emulated ARM core (arm)")
      ->check(CLI::IsMember({"host", "arm"}))
      ->capture_default_str();
  app.add_option("--object", raw.object,
                 "The target object --module arm loads (default build/target/cmos.o)");
  // Board faults, for testing this tool's failure paths.
  app.add_option("--sensor-ack", raw.sensor_ack, "Sensor acknowledges: always, never, or N bytes")->group("");
  app.add_option("--pool-buffers", raw.pool_buffers, "Frame pool buffers 0..3")->group("");
  app.add_option("--consume-ms", raw.consume_ms, "Consumer delay before freeing a frame, or never")
      ->group("");
  app.footer(
      "Exit status: 0 captured, 1 the module or the board failed (the message says why),\n"
      "2 an option was refused (nothing ran).\n\n"
      "Examples:\n"
      "  cmos-sim capture --stream-to out.y4m --report report      5 s at 320x240, video and report\n"
      "  ffplay out.y4m                                             watch it\n"
      "  cmos-sim capture --res 640x480 --stream-count 90 --snapshots snaps --snapshot-every 10\n"
      "  cmos-sim capture --mains 50 --no-ae --brightness 20 --scene gradient --light 0.5\n"
      "More: docs/capture.md");
}

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signal) { g_stop_signal = signal; }

// SIGINT and SIGTERM stop the capture cleanly while it runs; the previous
// handlers come back after.
class StopSignals {
 public:
  StopSignals() {
    g_stop_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

std::string joined(const std::vector<std::string> &args) {
  std::string s = "cmos-sim capture";
  for (const std::string &a : args) {
    s += ' ';
    const bool plain = !a.empty() && a.find_first_of(" \t\"'\\$`") == std::string::npos;
    s += plain ? a : "'" + a + "'";
  }
  return s;
}

}  // namespace

std::string check_options(const CaptureOptions &o) {
  if (!find_resolution(o.width, o.height))
    return "--res " + std::to_string(o.width) + "x" + std::to_string(o.height) +
           ": not a capture size (accepted: " + resolution_list() + ")";
  if (!is_level(o.brightness))
    return range_error("--brightness", std::to_string(o.brightness), level_range());
  for (int c : {o.color_r, o.color_g, o.color_b}) {
    if (!is_level(c))
      return range_error(
          "--color",
          std::to_string(o.color_r) + "," + std::to_string(o.color_g) + "," + std::to_string(o.color_b),
          "R,G,B each " + level_range());
  }
  if (!is_bitrate(o.bitrate)) return range_error("--bitrate", std::to_string(o.bitrate), bitrate_range());
  if (o.mains_hz != 60 && o.mains_hz != 50)
    return range_error("--mains", std::to_string(o.mains_hz), "60 or 50");
  if (!(o.light >= 0.0 && o.light <= 16.0)) return range_error("--light", std::to_string(o.light), "0..16");
  if (o.stream_count && !in_range(static_cast<long long>(*o.stream_count), 1, 1000000))
    return range_error("--stream-count", std::to_string(*o.stream_count), "1..1000000");
  if (!(o.seconds > 0.0 && o.seconds <= 3600.0))
    return range_error("--seconds", std::to_string(o.seconds), "more than 0, up to 3600");
  if (!in_range(o.snapshot_every, 1, 1000000))
    return range_error("--snapshot-every", std::to_string(o.snapshot_every), "1..1000000");
  if (!in_range(o.pool_buffers, 0, 3))
    return range_error("--pool-buffers", std::to_string(o.pool_buffers), "0..3");
  VideoWriter::Format f;
  if (!o.stream_to.empty() && !VideoWriter::format_for(o.stream_to, f))
    return "--stream-to " + o.stream_to + ": the file name must end in .y4m or .uyvy";
  return {};
}

int capture_main(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
                 bool err_is_tty) {
  CLI::App app{
      "Capture frames from the cmos module on the virtual board, as a camera program on the target does",
      "cmos-sim capture"};
  RawOptions raw;
  define(app, raw);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    err << app.help();
    return kCaptureOk;
  } catch (const CLI::ParseError &e) {
    err << "cmos-sim capture: " << e.what() << "\n";
    return kCaptureUsage;
  }
  raw.stream_count_given = app.count("--stream-count") > 0;
  CaptureOptions o;
  if (raw.list_ctrls) {
    std::string refusal = convert(raw, o);
    if (!refusal.empty()) {
      err << "cmos-sim capture: " << refusal << "\n";
      return kCaptureUsage;
    }
    out << list_controls(o);
    return kCaptureOk;
  }
  std::string refusal = convert(raw, o);
  if (refusal.empty()) refusal = check_options(o);
  if (!refusal.empty()) {
    err << "cmos-sim capture: " << refusal << "\n";
    return kCaptureUsage;
  }
  o.command_line = joined(args);

  ignore_file_size_signal();
  // With the video or the trace on standard output, the summary goes with
  // the progress to standard error.
  std::ostream &summary = o.stream_to == "-" || o.trace == "-" ? err : out;
  ProgressSink progress{&err, err_is_tty && !o.quiet};
  CaptureResult r;
  {
    StopSignals signals;
    r = run_capture(o, progress, &g_stop_signal);
  }
  if (!o.quiet && r.ran) summary << format_summary(o, r) << std::flush;
  if (r.status != kCaptureOk) err << "cmos-sim capture: " << r.error << "\n";
  return r.status;
}

void add_capture_command(CLI::App &app) {
  CLI::App *sub = app.add_subcommand(
      "capture", "Capture frames as a camera program on the target does: video, snapshots, summary, report");
  // Every argument goes to the command's own parser, which owns its help,
  // its refusals and its exit status.
  sub->set_help_flag();
  sub->prefix_command();
  sub->allow_extras();
  sub->callback([sub] {
    const int status = capture_main(sub->remaining(), std::cout, std::cerr, isatty(2) != 0);
    if (status != 0) throw CLI::RuntimeError(status);
  });
}

}  // namespace cmos_sim
