// The capture command's options, in the habits of v4l2-ctl, and their checks.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <iostream>

#include "tools/cmos-sim/capture.h"
#include "tools/cmos-sim/capture_files.h"
#include "tools/cmos-sim/capture_params.h"
#include "tools/cmos-sim/cli_options.h"
#include "tools/cmos-sim/controls.h"
#include "tools/cmos-sim/media.h"
#include "tools/cmos-sim/stop_signals.h"
#include "tools/cmos-sim/trace_kinds.h"

namespace cmos_sim {

namespace {

// An --at pair as the user gave it: "T SETTING".
std::string at_pair(const std::string &when, const std::string &what) { return when + " " + what; }

// The options as given: numbers are converted by convert(), in the tool's
// words, so that "abc" and a value too large to represent are refused as such.
struct RawOptions {
  // Nearly all values stay text, where empty means not given. That lets convert() tell an option
  // left out from one given with its default value.
  StartOptions start;
  std::string stream_count;
  std::string max_drops;  // none given: unlimited
  std::string seconds;    // none given: 5
  std::string stream_to;
  std::string snapshots;
  // Has a default here, unlike the other numbers, so that the help can show it; convert() parses
  // it like a value the user typed.
  std::string snapshot_every = "30";
  std::string report;
  std::string trace;
  std::string trace_kinds;
  std::string vcd;
  bool rt = false;
  bool quiet = false;
  std::string module = "host";
  std::string object;
  bool list_ctrls = false;
  std::vector<std::string> set_ctrl;
  std::vector<std::string> at;  // pairs: time, NAME=VALUE
};

// Words a refusal for check_options(), for example "--mains 55: out of range (accepted: 60 or
// 50)".
std::string range_error(const char *option, const std::string &value, const std::string &accepted) {
  return std::string(option) + " " + value + ": out of range (accepted: " + accepted + ")";
}

// Both ends are included.
bool in_range(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }
bool is_level(long long v) { return in_range(v, kMinLevel, kMaxLevel); }
bool is_bitrate(long long v) { return in_range(v, kMinBitRate, kMaxBitRate); }

// A whole-number option lo..hi into `v`; the refusal or empty.
template <typename T>
std::string whole_option(const char *option, const std::string &given, long long lo, long long hi, T &v) {
  // On refusal v keeps its old value. The cast at the end loses nothing as long as lo..hi fits in
  // T, which each caller must see to.
  long long n = 0;
  const std::string why = whole_in(given, lo, hi, std::to_string(lo) + ".." + std::to_string(hi), n);
  if (!why.empty()) return option_error(option, given, why);
  v = static_cast<T>(n);
  return {};
}

// Turns the raw values into options; the first refusal, or empty.
std::string convert(const RawOptions &raw, CaptureOptions &o) {
  // Options that were not given leave the defaults in o alone. The first refusal returns at once
  // with o partly filled, so the caller must not run with it.
  std::string why = convert_start_options(raw.start, o);
  if (!why.empty()) return why;
  o.module = raw.module;
  if (o.module != "host" && o.module != "arm")
    return option_error("--module", raw.module, "expected host or arm");
  o.object = raw.object;

  // Checked on the raw text, because o.seconds has a value even when the user gave none, and the
  // conflict could not be seen there.
  if (!raw.stream_count.empty() && !raw.seconds.empty())
    return "--stream-count and --seconds: give one of them";
  if (!raw.stream_count.empty()) {
    // Parsed into a local first, so that the optional limit in o stays unset unless the value is
    // accepted. --max-drops does the same, but takes 0 as well, which allows no drop at all.
    std::uint64_t n = 0;
    why = whole_option("--stream-count", raw.stream_count, 1, 1000000, n);
    if (!why.empty()) return why;
    o.stream_count = n;
  }
  if (!raw.max_drops.empty()) {
    std::uint64_t n = 0;
    why = whole_option("--max-drops", raw.max_drops, 0, 1000000000, n);
    if (!why.empty()) return why;
    o.max_drops = n;
  }
  if (!raw.seconds.empty()) {
    // Less than a nanosecond of virtual time is no capture at all.
    why = number_in(raw.seconds, 1e-9, 3600.0, "more than 0, up to 3600", o.seconds);
    if (!why.empty()) return option_error("--seconds", raw.seconds, why);
  }

  if (!raw.stream_to.empty()) {
    // Only the yes or no matters here; the format found is thrown away.
    VideoWriter::Format f;
    if (!VideoWriter::format_for(raw.stream_to, f))
      return path_error("--stream-to", raw.stream_to, "the file name must end in .y4m or .uyvy");
  }
  o.stream_to = raw.stream_to;
  if (raw.vcd == "-") return "--vcd -: a waveform does not go to standard output; name a file";
  // Two streams on standard output would mix, and neither could be read back.
  if (raw.trace == "-" && raw.stream_to == "-")
    return "--trace -: standard output carries the video (--stream-to -) already";
  if (!raw.trace_kinds.empty()) {
    // Kinds without a trace file would have no effect, so the pair is refused instead of being
    // ignored.
    if (raw.trace.empty()) return option_error("--trace-kinds", raw.trace_kinds, "goes with --trace FILE");
    why = parse_trace_kinds(raw.trace_kinds, o.trace_kinds);
    if (!why.empty()) return option_error("--trace-kinds", raw.trace_kinds, why);
  }
  o.snapshots = raw.snapshots;
  why = whole_option("--snapshot-every", raw.snapshot_every, 1, 1000000, o.snapshot_every);
  if (!why.empty()) return why;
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
    // Parsed only to refuse a bad setting before anything runs. The text is what gets stored, and
    // run_capture() parses it again when the change is due.
    ControlValue v;
    if (!parse_control(what, v, why)) return option_error("--set-ctrl", s, why);
    // Control changes are added before the --at ones below. As run_capture() sorts stably, a
    // control goes to the driver before a board setting with the same time.
    o.changes.push_back({t, what, false});
  }
  // The pairs arrive as one flat list, so an odd length means that a time or a setting is missing;
  // the last word given is quoted in the refusal.
  if (raw.at.size() % 2 != 0)
    return option_error("--at", raw.at.back(), "expected a time and a setting, as --at 5s light=0.25");
  // Even places hold times and odd places settings: two uses of --at give four strings and two
  // rounds.
  for (std::size_t i = 0; i + 1 < raw.at.size(); i += 2) {
    std::uint64_t t = 0;
    const std::string given = at_pair(raw.at[i], raw.at[i + 1]);
    if (!parse_time(raw.at[i], t))
      return option_error("--at", given,
                          "not a time after the start (seconds, as 5, 5s or 5000ms, up to 3600 s)");
    BoardChange b;
    if (!parse_board_change(raw.at[i + 1], b, why)) return option_error("--at", given, why);
    // The true marks a board change, which run_capture() applies through the machine's settings
    // and not through a driver command.
    o.changes.push_back({t, raw.at[i + 1], true});
  }
  return {};
}

// The kinds the default trace leaves out.
TraceKinds kinds_off_by_default() {
  // The default set is flipped, so that the help names the few kinds left out and follows any
  // change to the defaults.
  TraceKinds off = default_trace_kinds();
  for (bool &k : off) k = !k;
  return off;
}

// The parser keeps references to the fields of raw and fills them while parsing, so raw must stay
// in place until that is done.
void define(CLI::App &app, RawOptions &raw) {
  define_start_options(app, raw.start, false);
  app.add_option("--stream-count", raw.stream_count, "Capture this many frames, 1..1000000")->type_name("N");
  app.add_option("--seconds", raw.seconds, "Capture for this many virtual seconds (default 5)")
      ->type_name("S");
  app.add_option("--max-drops", raw.max_drops,
                 "Fail (exit 1) when more than N frames are dropped (default: unlimited)")
      ->type_name("N");
  app.add_option(
         "--stream-to", raw.stream_to,
         "Write the video: FILE.y4m (4:2:2, ffplay/mpv), FILE.uyvy (raw), or - (Y4M on standard output)")
      ->type_name("FILE");
  app.add_option("--snapshots", raw.snapshots, "Write a PNG of every Nth frame into DIR")->type_name("DIR");
  app.add_option("--snapshot-every", raw.snapshot_every, "N for --snapshots, 1..1000000")
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--report", raw.report, "Write an HTML report into DIR (DIR/index.html)")->type_name("DIR");
  app.add_option("--trace", raw.trace,
                 "Write the board's events as JSON Lines into FILE (- for standard output)")
      ->type_name("FILE");
  app.add_option("--trace-kinds", raw.trace_kinds,
                 "The kinds of event --trace writes, comma-separated, or all (default: all but " +
                     trace_kinds_list(kinds_off_by_default()) + ")")
      ->type_name("LIST");
  app.add_option("--vcd", raw.vcd, "Record the pins SCL, SDA and SENSOR_CTL as a VCD waveform")
      ->type_name("FILE");
  app.add_flag("--rt", raw.rt, "Pace virtual time to the wall clock");
  app.add_flag("--list-ctrls", raw.list_ctrls, "List the controls --set-ctrl takes, and exit");
  // take_all collects the values of each repetition; they keep the order of the command line,
  // which decides between changes at equal times.
  app.add_option("--set-ctrl", raw.set_ctrl,
                 "Set a control through the driver T virtual seconds after the start "
                 "(default at the start); repeatable")
      ->type_name("NAME=VALUE[@T]")
      ->take_all();
  // Each use takes two words, and repeated uses are joined into the one flat list that convert()
  // reads in pairs.
  app.add_option("--at", raw.at, "Change a board setting (light, sensor-ack, consume-ms) at T")
      ->type_name("T NAME=VALUE")
      ->expected(2)
      ->take_all();
  app.add_flag("-q,--quiet", raw.quiet, "No progress and no summary");
  app.add_option("--module", raw.module,
                 "Run the host build (host) or the target object on the emulated ARM core (arm)")
      ->type_name("host|arm")
      ->capture_default_str();
  app.add_option("--object", raw.object, "The target object --module arm loads (default build/target/cmos.o)")
      ->type_name("FILE");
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

// Rebuilds the command line as one string. Arguments that are empty or hold blanks or shell
// characters get single quotes, so "my clip.y4m" stays one word and an empty argument shows as ''.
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

// Checks the numbers themselves, so it also serves options that were not built by convert(). The
// first value outside its range decides the message.
std::string check_options(const CaptureOptions &o) {
  if (!find_resolution(o.width, o.height))
    return "--res " + std::to_string(o.width) + "x" + std::to_string(o.height) +
           ": not a capture size (accepted: " + resolution_list() + ")";
  if (!is_level(o.brightness))
    return range_error("--brightness", std::to_string(o.brightness), level_range());
  // The three colours are one option to the user, so a single bad part is reported with the whole
  // triple.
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
  // Written as a negated range so that NaN is refused too: each comparison with it is false. The
  // check of seconds below relies on the same form.
  if (!(o.light >= 0.0 && o.light <= 16.0)) return range_error("--light", std::to_string(o.light), "0..16");
  if (o.stream_count && !in_range(static_cast<long long>(*o.stream_count), 1, 1000000))
    return range_error("--stream-count", std::to_string(*o.stream_count), "1..1000000");
  // Checked even when a frame count is set, so seconds must hold a valid value in that case as
  // well.
  if (!(o.seconds > 0.0 && o.seconds <= 3600.0))
    return range_error("--seconds", std::to_string(o.seconds), "more than 0, up to 3600");
  if (!in_range(o.snapshot_every, 1, 1000000))
    return range_error("--snapshot-every", std::to_string(o.snapshot_every), "1..1000000");
  if (!in_range(o.pool_buffers, 0, 3))
    return range_error("--pool-buffers", std::to_string(o.pool_buffers), "0..3");
  VideoWriter::Format f;
  // An empty name means that no video was asked for.
  if (!o.stream_to.empty() && !VideoWriter::format_for(o.stream_to, f))
    return "--stream-to " + o.stream_to + ": the file name must end in .y4m or .uyvy";
  return {};
}

// Goes from text to exit status: parse, convert, check, run, print. Refusals return kCaptureUsage
// before the board is started; after that the status is the one run_capture() gives.
int capture_main(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
                 bool err_is_tty) {
  CLI::App app{
      "Capture frames from the cmos module on the virtual board, as a camera program on the target does",
      "cmos-sim capture"};
  RawOptions raw;
  define(app, raw);
  // A status here means the command is already finished, and it is returned as it is; without one,
  // raw is filled and the work goes on.
  if (const auto status = parse_command(app, "cmos-sim capture", args, out, err)) return *status;
  CaptureOptions o;
  if (raw.list_ctrls) {
    // The list is made from the converted options, so a bad option is refused here too, but
    // check_options() is not applied.
    std::string refusal = convert(raw, o);
    if (!refusal.empty()) {
      err << "cmos-sim capture: " << refusal << "\n";
      return kCaptureUsage;
    }
    out << list_controls(o);
    return kCaptureOk;
  }
  std::string refusal = convert(raw, o);
  // Runs only on a complete conversion, since a refused one leaves o half filled.
  if (refusal.empty()) refusal = check_options(o);
  if (!refusal.empty()) {
    err << "cmos-sim capture: " << refusal << "\n";
    return kCaptureUsage;
  }
  // Set after the checks and before the run, so that the options handed to the run and the report
  // carry it.
  o.command_line = joined(args);

  ignore_file_size_signal();
  // With the video or the trace on standard output, the summary goes with
  // the progress to standard error.
  std::ostream &summary = o.stream_to == "-" || o.trace == "-" ? err : out;
  // The bar overwrites its own line, which works only on a terminal; in a file or a pipe it would
  // leave a trail of control characters.
  ProgressSink progress{&err, err_is_tty && !o.quiet};
  // Declared outside the block below, so that the result outlives the signal handling, which
  // covers the run alone.
  CaptureResult r;
  {
    StopSignals signals;  // a signal stops the capture cleanly at the next slice
    r = run_capture(o, progress, &StopSignals::caught());
  }
  // A capture that ran and then failed prints both its summary and its error; one that did not run
  // prints just the error. --quiet drops the summary but not the error.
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
  // Together with allow_extras, this leaves the words after "capture" unparsed, and remaining()
  // returns them in order.
  sub->prefix_command();
  sub->allow_extras();
  sub->callback([sub] {
    // Descriptor 2 is tested because the progress bar goes to standard error, which may be a
    // terminal while standard output is piped.
    const int status = capture_main(sub->remaining(), std::cout, std::cerr, isatty(2) != 0);
    // The callback returns nothing, so an exit status other than 0 can leave it only as an
    // exception.
    if (status != 0) throw CLI::RuntimeError(status);
  });
}

}  // namespace cmos_sim
