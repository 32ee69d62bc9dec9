/*
 * Turns the command line of a cmos-sim command into checked capture options, or into a one-line
 * refusal in the tool's own words. Control runs in three steps: define_start_options binds the
 * options to a StartOptions, parse_command fills it from the arguments, and convert_start_options
 * checks the texts and writes a CaptureOptions. The StartOptions is the state the steps share, so
 * it has to outlive the parse. Parse refusals go to the error stream with kUsage, while conversion
 * refusals come back as a string that is empty on success.
 */
#include "tools/cmos-sim/cli_options.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tools/cmos-sim/capture_params.h"
#include "tools/cmos-sim/controls.h"
#include "tools/cmos-sim/version.h"
#include "vboard/scene/scene.h"

namespace cmos_sim {

namespace {

// The built-in scene names. The help text of --scene and the refusal in convert_start_options
// spell the same list out by hand, so a new pattern has to be added there too.
constexpr const char *kPatterns[] = {"bars", "gradient", "checker", "checker-moving", "grey"};

// Needs at least one character before the suffix, and knows the suffix in all lower or all upper
// case only: "a.Png" is not taken as a file and ends as an unknown scene.
bool is_png(const std::string &s) {
  return s.size() > 4 && (s.compare(s.size() - 4, 4, ".png") == 0 || s.compare(s.size() - 4, 4, ".PNG") == 0);
}

// The whole number an option names, lo..hi; the refusal or empty.
std::string option_whole(const char *option, const std::string &given, long long lo, long long hi,
                         const std::string &accepted, int &v) {
  // The caller's v is written only when whole_in has nothing to refuse, so a refused option leaves
  // it as it was.
  long long n = 0;
  const std::string why = whole_in(given, lo, hi, accepted, n);
  if (!why.empty()) return option_error(option, given, why);
  v = static_cast<int>(n);
  return {};
}

}  // namespace

// Counts bytes: 80 pass unchanged, while 81 become the first 77 plus "...", which is 80 again.
std::string clipped(const std::string &s) { return s.size() <= 80 ? s : s.substr(0, 77) + "..."; }

std::string option_error(const std::string &option, const std::string &given, const std::string &why) {
  return option + " " + clipped(given) + ": " + why;
}

// Unlike option_error, keeps the path at full length.
std::string path_error(const std::string &option, const std::string &path, const std::string &why) {
  return option + " " + path + ": " + why;
}

// An empty result means the command should go on; otherwise the value is the exit status: 0 after
// help or version, kUsage after a refusal. The caller's options must be defined beforehand, since
// the loop below only sees those already on the app.
std::optional<int> parse_command(CLI::App &app, const std::string &command,
                                 const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  app.set_version_flag("--version", std::string("cmos-sim ") + version());
  // Anything the parser does not know is kept, and refused below in our words.
  app.allow_extras();
  // An option that takes one value is given once: a second is kept to be
  // refused rather than left to the parser's own wording.
  std::vector<const CLI::Option *> once;
  for (CLI::Option *opt : app.get_options()) {
    if (opt->get_expected_max() == 1 && opt->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw) {
      opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      once.push_back(opt);
    }
  }
  // An option whose value is missing, at the end or before the next option:
  // refused here, as the parser would take that option for the value.
  const auto option_named = [&app](const std::string &arg) -> const CLI::Option * {
    // A value such as "-5" passes unless an option has that very name. The cut at '=' makes
    // "--res=320x240" count as --res, so it is not mistaken for the value of the option before it.
    if (arg.size() < 2 || arg[0] != '-') return nullptr;
    return app.get_option_no_throw(arg.substr(0, arg.find('=')));
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    const CLI::Option *opt = args[i].find('=') == std::string::npos ? option_named(args[i]) : nullptr;
    if (!opt) continue;
    // Zero for a flag, which then skips the inner loop. An option wanting two values, followed by
    // one value and then another option, passes k = 1 and is refused at k = 2.
    const auto wanted = static_cast<std::size_t>(std::max(opt->get_items_expected_min(), 0));
    for (std::size_t k = 1; k <= wanted; ++k) {
      if (i + k >= args.size() || option_named(args[i + k])) {
        err << command << ": " << args[i] << ": missing its value"
            << (opt->get_type_name().empty() ? std::string() : " " + opt->get_type_name()) << " (" << command
            << " --help lists the options)\n";
        return kUsage;
      }
    }
    i += wanted;
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    // Help, version and mismatch are all kinds of ParseError in CLI11, so their handlers have to
    // come before the general one.
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion &) {
    out << "cmos-sim " << version() << "\n";
    return 0;
  } catch (const CLI::ArgumentMismatch &e) {
    // The parser names the option first: "--at: 2 required TEXT missing".
    const std::string what = e.what();
    // Gives "--at" for the message above; without a colon the whole text is kept, the lookup may
    // find nothing, and the type name is left out.
    const std::string name = what.substr(0, what.find(':'));
    const CLI::Option *opt = app.get_option_no_throw(name);
    err << command << ": " << name << ": missing its value"
        << (opt && !opt->get_type_name().empty() ? " " + opt->get_type_name() : std::string()) << " ("
        << command << " --help lists the options)\n";
    return kUsage;
  } catch (const CLI::ParseError &e) {
    err << command << ": " << e.what() << "\n";
    return kUsage;
  }
  // TakeLast let the parse succeed on repeats, but the count still includes each value given, so
  // "--res A --res B" counts 2 and is refused here.
  for (const CLI::Option *opt : once) {
    if (opt->count() > 1) {
      err << command << ": " << opt->get_name() << ": given more than once\n";
      return kUsage;
    }
  }
  const std::vector<std::string> extra = app.remaining();
  if (!extra.empty()) {
    // Only the first leftover is reported. A lone "-" is called an argument, not an option.
    const std::string &first = extra.front();
    if (first.size() > 1 && first[0] == '-')
      err << command << ": " << clipped(first) << ": no such option (" << command << " --help lists them)\n";
    else
      err << command << ": " << clipped(first) << ": unexpected argument (" << command
          << " --help lists the options)\n";
    return kUsage;
  }
  return std::nullopt;
}

// The defaults shown in the help are read from raw during this call, so raw must already hold
// them.
void define_start_options(CLI::App &app, StartOptions &raw, bool show_faults) {
  app.add_option("--res", raw.res, "Capture size: " + resolution_list())
      ->type_name("WxH")
      ->capture_default_str();
  app.add_option("--brightness", raw.brightness,
                 "Brightness level " + level_range() + " (the start level of automatic exposure)")
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--color", raw.color, "Red, green and blue levels, each " + level_range())
      ->type_name("R,G,B")
      ->capture_default_str();
  app.add_option("--bitrate", raw.bitrate, "Bit rate figure for the frame headers, " + bitrate_range())
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--mains", raw.mains, "Mains frequency of the exposure table: 60 or 50")
      ->type_name("HZ")
      ->capture_default_str();
  app.add_flag("--ae", raw.ae, "Automatic exposure after the start (the default)");
  app.add_flag("--no-ae", raw.no_ae, "No automatic exposure: the brightness stays where it starts");
  app.add_option("--scene", raw.scene, "bars, gradient, checker, checker-moving, grey, or FILE.png")
      ->type_name("SCENE")
      ->capture_default_str();
  app.add_option("--light", raw.light, "Light level scaling the scene, 0..16")
      ->type_name("X")
      ->capture_default_str();
  // Board faults, for testing the failure paths.
  const std::string faults = show_faults ? "Board faults" : "";
  // CLI11 leaves options with an empty group name out of the help but still parses them, so the
  // fault options work whether shown or not.
  app.add_option("--sensor-ack", raw.sensor_ack, "Sensor acknowledges: always, never, or N bytes")
      ->type_name("WHEN")
      ->group(faults);
  app.add_option("--pool-buffers", raw.pool_buffers, "Frame pool buffers 0..3")
      ->type_name("N")
      ->group(faults);
  app.add_option("--consume-ms", raw.consume_ms, "Consumer delay before freeing a frame, or never")
      ->type_name("MS")
      ->group(faults);
}

// Stops at the first refusal, with the fields before it already written to o; use o only when the
// result is empty.
std::string convert_start_options(const StartOptions &raw, CaptureOptions &o) {
  const Resolution *res = find_resolution(raw.res);
  if (!res) return option_error("--res", raw.res, "not a capture size (accepted: " + resolution_list() + ")");
  o.width = res->width;
  o.height = res->height;
  std::string why =
      option_whole("--brightness", raw.brightness, kMinLevel, kMaxLevel, level_range(), o.brightness);
  if (!why.empty()) return why;
  {
    const std::string malformed = "expected R,G,B, three levels " + level_range();
    std::vector<long long> rgb;
    std::stringstream ss(raw.color);
    std::string part;
    while (std::getline(ss, part, ',')) {
      long long v = 0;
      const std::string bad = whole_in(part, kMinLevel, kMaxLevel, level_range(), v);
      // Relies on whole_in beginning its range refusals with "out of range"; with other wording
      // there, a range error would be reported as malformed.
      if (!bad.empty() && bad.rfind("out of range", 0) != 0)
        return option_error("--color", raw.color, malformed);
      if (!bad.empty()) v = kMinLevel - 1;  // a part out of range: refused once the count is right
      rgb.push_back(v);
    }
    // getline yields no empty part after a final comma, so "1,2,3," also gives three parts and
    // needs the separate test.
    if (rgb.size() != 3 || raw.color.ends_with(",")) return option_error("--color", raw.color, malformed);
    for (long long v : rgb) {
      if (v < kMinLevel || v > kMaxLevel)
        return option_error("--color", raw.color,
                            "out of range (accepted: R,G,B each " + level_range() + ")");
    }
    o.color_r = static_cast<int>(rgb[0]);
    o.color_g = static_cast<int>(rgb[1]);
    o.color_b = static_cast<int>(rgb[2]);
  }
  why = option_whole("--bitrate", raw.bitrate, kMinBitRate, kMaxBitRate, bitrate_range(), o.bitrate);
  if (!why.empty()) return why;
  why = option_whole("--mains", raw.mains, 50, 60, "60 or 50", o.mains_hz);
  if (!why.empty()) return why;
  // The range check above lets 51 to 59 through, so 55 is refused only here.
  if (o.mains_hz != 60 && o.mains_hz != 50)
    return option_error("--mains", raw.mains, "out of range (accepted: 60 or 50)");
  if (raw.ae && raw.no_ae) return "--ae and --no-ae: give one of them";
  o.ae = !raw.no_ae;

  if (is_png(raw.scene)) {
    // With the error code overload a failed lookup gives false instead of throwing, so a directory
    // or an unreachable path is also reported as "no such file".
    std::error_code ec;
    if (!std::filesystem::is_regular_file(raw.scene, ec))
      return path_error("--scene", raw.scene, "no such file");
#if defined(CMOS_WITH_PNG)
    // The header alone (format and size): the board decodes the picture, once.
    const std::string bad = vb::check_png_scene(raw.scene);
    // Drops the seven characters of "scene: ", as path_error already puts the option's name in
    // front.
    if (!bad.empty())
      return path_error("--scene", raw.scene, bad.rfind("scene: ", 0) == 0 ? bad.substr(7) : bad);
#endif
  } else {
    bool known = false;
    for (const char *p : kPatterns) known = known || raw.scene == p;
    if (!known)
      return path_error(
          "--scene", raw.scene,
          "unknown scene (accepted: bars, gradient, checker, checker-moving, grey, or FILE.png)");
  }
  o.scene = raw.scene;
  why = board_value_error("light", raw.light);
  if (!why.empty()) return option_error("--light", raw.light, why);
  // No end pointer is checked, because board_value_error has already accepted the text; keep that
  // check first.
  o.light = std::strtod(raw.light.c_str(), nullptr);
  why = board_value_error("sensor-ack", raw.sensor_ack);
  if (!why.empty()) return option_error("--sensor-ack", raw.sensor_ack, why);
  o.sensor_ack = raw.sensor_ack;
  why = option_whole("--pool-buffers", raw.pool_buffers, 0, 3, "0..3", o.pool_buffers);
  if (!why.empty()) return why;
  why = board_value_error("consume-ms", raw.consume_ms);
  if (!why.empty()) return option_error("--consume-ms", raw.consume_ms, why);
  // Tested before the conversion, since strtod would turn "never" into 0, a consumer that frees at
  // once instead of one that never frees.
  if (raw.consume_ms == "never") {
    o.consume_ms.reset();
  } else {
    o.consume_ms = std::strtod(raw.consume_ms.c_str(), nullptr);
  }
  return {};
}

}  // namespace cmos_sim
