// What the commands share on the command line: one way to parse a command's
// arguments (help and version on standard output, every refusal in the
// tool's words with exit status 2), and the options capture and serve both
// take (the start settings, the scene, the board's faults), defined once.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/cmos-sim/capture_types.h"

namespace cmos_sim {

inline constexpr int kUsage = 2;  // an option or argument was refused; nothing ran

// Parses `args` with `app`, whose options are defined; `command` is the
// name messages begin with ("cmos-sim capture"). nullopt: go on; else the
// exit status, the help or version printed on `out` (0) or the refusal on
// `err` (kUsage): an unknown option, a missing value, an option given twice.
std::optional<int> parse_command(CLI::App &app, const std::string &command,
                                 const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// A value quoted in a message: at most about 80 characters of it.
std::string clipped(const std::string &s);

// "--brightness 99: out of range (accepted: 1..64)"; the value is quoted as
// given, cut short when long.
std::string option_error(const std::string &option, const std::string &given, const std::string &why);
// The same for a file name, quoted whole.
std::string path_error(const std::string &option, const std::string &path, const std::string &why);

// The start settings, the scene and the board faults, as given.
struct StartOptions {
  std::string res = "320x240";
  std::string brightness = "32";
  std::string color = "32,32,32";
  std::string bitrate = "512";
  std::string mains = "60";
  bool ae = false;     // --ae given
  bool no_ae = false;  // --no-ae given
  std::string scene = "bars";
  std::string light = "1";
  std::string sensor_ack = "always";
  std::string pool_buffers = "3";
  std::string consume_ms = "0";
};

// Defines them on `app`; the board faults are listed in the help only when
// `show_faults`.
void define_start_options(CLI::App &app, StartOptions &raw, bool show_faults);

// Turns them into `o`'s fields; the first refusal, or empty.
std::string convert_start_options(const StartOptions &raw, CaptureOptions &o);

}  // namespace cmos_sim
