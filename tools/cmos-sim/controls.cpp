/*
 * Turns NAME=VALUE text from the user into driver commands and board settings, and prints the
 * table of controls. A driver control passes through parse_control, which picks the command and,
 * where the command takes one, a pointer to the cmos_data member to change. A board setting is
 * checked by parse_board_change and kept as text, then read again by apply_board_change, so the
 * check has to come first. Both paths share whole_in and number_in, which report through a
 * returned string: empty means accepted, and only then is the number stored.
 */
#include "tools/cmos-sim/controls.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/cmos-sim/capture_params.h"
#include "vboard/machine/settings.h"

namespace cmos_sim {

namespace {

// One row serves both directions: command_code searches by name and command_name by code. Each
// takes the first match, so names and codes both have to stay unique in the table.
struct CommandName {
  const char *name;
  unsigned int code;
};
constexpr CommandName kCommands[] = {
    {"CMOS_START", CMOS_START},
    {"CMOS_STOP", CMOS_STOP},
    {"CMOS_DSP_IRQ_ON", CMOS_DSP_IRQ_ON},
    {"CMOS_DSP_IRQ_OFF", CMOS_DSP_IRQ_OFF},
    {"CMOS_RES_640x480", CMOS_RES_640x480},
    {"CMOS_RES_320x240", CMOS_RES_320x240},
    {"CMOS_RES_160x128", CMOS_RES_160x128},
    {"CMOS_SET_BRIGHTNESS", CMOS_SET_BRIGHTNESS},
    {"CMOS_SET_COLOR_RGB", CMOS_SET_COLOR_RGB},
    {"CMOS_SET_COLOR_R", CMOS_SET_COLOR_R},
    {"CMOS_SET_COLOR_G", CMOS_SET_COLOR_G},
    {"CMOS_SET_COLOR_B", CMOS_SET_COLOR_B},
    {"CMOS_SET_BITRATE", CMOS_SET_BITRATE},
    {"CMOS_AE_START", CMOS_AE_START},
    {"CMOS_AE_STOP", CMOS_AE_STOP},
    {"CMOS_SET_FLICKER", CMOS_SET_FLICKER},
    {"CMOS_ADJEXP_STEP", CMOS_ADJEXP_STEP},
    {"CMOS_ADJEXP_STOP", CMOS_ADJEXP_STOP},
};

// The end pointer must reach the last character, so "2.5x" fails although strtod reads 2.5 from
// it. An overflowing value comes back infinite and is refused with "inf" and "nan". The output is
// written even when the answer is false.
bool number(const std::string &s, double &v) {
  char *end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size() && std::isfinite(v);
}

// Only chooses the wording of a refusal in whole_in. A number too large or too small for a double
// still counts as a number here, because its form is right.
bool is_number(const std::string &s) {
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ptr == s.data() + s.size() &&
         (ec == std::errc() || ec == std::errc::result_out_of_range);
}

// The code must be one listed in kCommands: command_name gives null for others, and a std::string
// cannot be built from null.
std::string with_code(unsigned int code) {
  return std::string(command_name(code)) + " (" + std::to_string(code) + ")";
}

// The level controls: name, field, command.
struct LevelControl {
  const char *name;
  std::uint16_t cmos_data::*field;
  unsigned int cmd;
};
constexpr LevelControl kLevels[] = {
    {"brightness", &cmos_data::brightLevel, CMOS_SET_BRIGHTNESS},
    {"red", &cmos_data::colorR, CMOS_SET_COLOR_R},
    {"green", &cmos_data::colorG, CMOS_SET_COLOR_G},
    {"blue", &cmos_data::colorB, CMOS_SET_COLOR_B},
};

// Quoted in refusals only. The names parse_control compares and the rows of list_controls are
// written out separately, so a new control has to be added in all three places.
constexpr const char *kControls =
    "brightness, red, green, blue, bitrate, mains, auto_exposure, exposure_step, resolution";

}  // namespace

std::optional<unsigned int> command_code(std::string_view name) {
  for (const CommandName &c : kCommands)
    if (name == c.name) return c.code;
  return std::nullopt;
}

const char *command_name(unsigned int code) {
  for (const CommandName &c : kCommands)
    if (c.code == code) return c.name;
  return nullptr;
}

bool parse_control(const std::string &text, ControlValue &out, std::string &err) {
  // The first '=' splits the text; later ones stay in the value and are refused there.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    err = "expected NAME=VALUE (controls: " + std::string(kControls) + ")";
    return false;
  }
  const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
  // Starts from a blank value so that a reused object keeps no field or command from an earlier
  // parse. After a refusal further down it holds the label alone, and callers should go by the
  // returned bool: several branches leave err untouched on success.
  out = ControlValue{};
  out.label = text;
  long long v = 0;
  for (const LevelControl &l : kLevels) {
    if (name != l.name) continue;
    err = whole_in(value, kMinLevel, kMaxLevel, level_range(), v);
    if (!err.empty()) return false;
    out.cmd = l.cmd;
    out.field = l.field;
    // The narrowing relies on whole_in having bounded the number, so kMaxLevel, and kMaxBitRate
    // below, must fit in 16 bits.
    out.value = static_cast<std::uint16_t>(v);
    return true;
  }
  if (name == "bitrate") {
    err = whole_in(value, kMinBitRate, kMaxBitRate, bitrate_range(), v);
    if (!err.empty()) return false;
    out.cmd = CMOS_SET_BITRATE;
    out.field = &cmos_data::bitRate;
    out.value = static_cast<std::uint16_t>(v);
    return true;
  }
  if (name == "mains") {
    // Compared as text, so "050" or "50.0" is refused. What gets stored is the table code, not the
    // frequency.
    if (value != "50" && value != "60") {
      err = "out of range (accepted: 60 or 50)";
      return false;
    }
    out.cmd = CMOS_SET_FLICKER;
    out.field = &cmos_data::tabSelect;
    out.value = value == "50" ? CMOS_TAB_50HZ : CMOS_TAB_60HZ;
    return true;
  }
  if (name == "auto_exposure") {
    if (value != "on" && value != "off") {
      err = "expected on or off";
      return false;
    }
    // The command alone carries the choice, so field stays null, as it does for exposure_step.
    out.cmd = value == "on" ? CMOS_AE_START : CMOS_AE_STOP;
    return true;
  }
  if (name == "exposure_step") {
    if (value != "down" && value != "stop") {
      err = "expected down (one level darker) or stop (end stepping)";
      return false;
    }
    out.cmd = value == "down" ? CMOS_ADJEXP_STEP : CMOS_ADJEXP_STOP;
    return true;
  }
  if (name == "resolution") {
    const Resolution *r = find_resolution(value);
    if (!r) {
      err = "not a capture size (accepted: " + resolution_list() + ")";
      return false;
    }
    // The resolution's code serves twice: as the command and as the value put in resCode.
    out.cmd = r->code;
    out.field = &cmos_data::resCode;
    out.value = static_cast<std::uint16_t>(r->code);
    return true;
  }
  err = "no such control (controls: " + std::string(kControls) + ")";
  return false;
}

std::string list_controls(const CaptureOptions &o) {
  std::string res_cmds, res_names;
  for (const Resolution &r : kResolutions) {
    // The separator goes in front of every entry but the first, which finds the string still
    // empty.
    res_cmds += (res_cmds.empty() ? "" : ", ") + with_code(r.code);
    res_names += (res_names.empty() ? "" : "|") + resolution_name(r);
  }
  struct Row {
    std::string name, range, def, cmds;
  };
  const std::vector<Row> rows = {
      {"brightness", level_range(), std::to_string(o.brightness), with_code(CMOS_SET_BRIGHTNESS)},
      {"red", level_range(), std::to_string(o.color_r), with_code(CMOS_SET_COLOR_R)},
      {"green", level_range(), std::to_string(o.color_g), with_code(CMOS_SET_COLOR_G)},
      {"blue", level_range(), std::to_string(o.color_b), with_code(CMOS_SET_COLOR_B)},
      {"bitrate", bitrate_range(), std::to_string(o.bitrate), with_code(CMOS_SET_BITRATE)},
      {"mains", "60|50", std::to_string(o.mains_hz), with_code(CMOS_SET_FLICKER)},
      {"auto_exposure", "on|off", o.ae ? "on" : "off",
       with_code(CMOS_AE_START) + ", " + with_code(CMOS_AE_STOP)},
      {"exposure_step", "down|stop", "-", with_code(CMOS_ADJEXP_STEP) + ", " + with_code(CMOS_ADJEXP_STOP)},
      {"resolution", res_names, std::to_string(o.width) + "x" + std::to_string(o.height), res_cmds},
  };
  std::string out;
  char line[256];
  // The widths are minimums: a longer cell pushes the rest of its row to the right. The buffer
  // limits a whole row to 255 characters, newline included.
  std::snprintf(line, sizeof line, "%-14s %-24s %-8s %s\n", "control", "values", "default", "command");
  out += line;
  for (const Row &r : rows) {
    std::snprintf(line, sizeof line, "%-14s %-24s %-8s %s\n", r.name.c_str(), r.range.c_str(), r.def.c_str(),
                  r.cmds.c_str());
    out += line;
  }
  return out;
}

// The parsed numbers are dropped, since only the verdict matters here. The words "always" and
// "never" are tested first because the numeric check would refuse them.
std::string board_value_error(const std::string &name, const std::string &value) {
  long long v = 0;
  double d = 0;
  if (name == "light") return number_in(value, 0.0, 16.0, "0..16", d);
  if (name == "sensor-ack") {
    if (value == "always" || value == "never") return {};
    // The upper limit also keeps the count within a 32-bit int, which apply_board_change casts it
    // to.
    return whole_in(value, 0, 1000000000, "always, never or a byte count 0..1000000000", v);
  }
  if (name == "consume-ms") {
    if (value == "never") return {};
    return number_in(value, 0.0, 60000.0, "0..60000 or never", d);
  }
  return "no such board setting (board settings: light, sensor-ack, consume-ms)";
}

bool parse_board_change(const std::string &text, BoardChange &out, std::string &err) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    err = "expected NAME=VALUE (board settings: light, sensor-ack, consume-ms)";
    return false;
  }
  // "light=0.25" gives the name "light" and the value "0.25". The parts are filled in before the
  // check, so they are present after a refusal too.
  out = BoardChange{text, text.substr(0, eq), text.substr(eq + 1)};
  err = board_value_error(out.name, out.value);
  return err.empty();
}

// Checks nothing itself: the change must have passed parse_board_change. A name it does not know
// leaves the settings as they were.
void apply_board_change(const BoardChange &c, vb::BoardSettings &s) {
  if (c.name == "light") {
    s.scene.light = std::strtod(c.value.c_str(), nullptr);
  } else if (c.name == "sensor-ack") {
    if (c.value == "always") {
      s.sensor.mode = vb::SensorAckSetting::Mode::always;
    } else if (c.value == "never") {
      s.sensor.mode = vb::SensorAckSetting::Mode::never;
    } else {
      s.sensor.mode = vb::SensorAckSetting::Mode::bytes;
      s.sensor.bytes = static_cast<int>(std::strtol(c.value.c_str(), nullptr, 10));
    }
  } else if (c.name == "consume-ms") {
    if (c.value == "never") {
      // An empty optional stands for "never", which differs from a stored 0.
      s.consume_ms.reset();
    } else {
      s.consume_ms = std::strtod(c.value.c_str(), nullptr);
    }
  }
}

std::string whole_in(const std::string &text, long long lo, long long hi, const std::string &accepted,
                     long long &v) {
  const char *end = text.data() + text.size();
  long long n = 0;
  // from_chars skips no leading blanks and takes no plus sign, so " 5" and "+5" are refused. Form
  // is judged before range: "2.5" stops at the point and becomes "not a whole number", while a
  // twenty-digit number is read to its end and becomes "out of range".
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return (is_number(text) ? "not a whole number (accepted: " : "not a number (accepted: ") + accepted + ")";
  if (ec == std::errc::result_out_of_range || n < lo || n > hi)
    return "out of range (accepted: " + accepted + ")";
  v = n;
  return {};
}

std::string number_in(const std::string &text, double lo, double hi, const std::string &accepted, double &v) {
  const char *end = text.data() + text.size();
  double n = 0;
  // from_chars also reads "nan" and "inf". The first is refused as not a number, the second falls
  // through to the range test.
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      std::isnan(n))
    return "not a number (accepted: " + accepted + ")";
  if (ec == std::errc::result_out_of_range || !(n >= lo && n <= hi))
    return "out of range (accepted: " + accepted + ")";
  v = n;
  return {};
}

bool parse_time(const std::string &text, std::uint64_t &t_ns) {
  std::string num = text;
  double scale = 1e9;
  // "ms" has to be tested before "s", since "250ms" ends in both. It becomes 250 * 1e6 = 250000000
  // ns; a bare "2.5" keeps the scale of seconds and gives 2500000000. A lone "ms" leaves an empty
  // number, which is refused.
  if (num.ends_with("ms")) {
    num.resize(num.size() - 2);
    scale = 1e6;
  } else if (num.ends_with("s")) {
    num.resize(num.size() - 1);
  }
  double v = 0;
  // Exactly one hour is still accepted. The bound also keeps the rounded result far inside 64
  // bits, and t_ns is untouched on refusal.
  if (!number(num, v) || v < 0 || v * scale > 3600e9) return false;
  t_ns = static_cast<std::uint64_t>(std::llround(v * scale));
  return true;
}

}  // namespace cmos_sim
