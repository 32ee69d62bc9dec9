// The driver's commands by the names module/uapi/cmos.h gives them, and the
// controls a user sets while streaming, in v4l2-ctl's words: each with its
// range, its default and the command it goes through; and the board
// settings that may change while the board runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cmos-sim/capture_types.h"
#include "uapi/cmos.h"

namespace vb {
struct BoardSettings;
}

namespace cmos_sim {

// CMOS_START -> 1 and back; nullopt / null for a name or code that is none.
std::optional<unsigned int> command_code(std::string_view name);
const char *command_name(unsigned int code);

// One control set to a value: the command, and the block fields it changes.
struct ControlValue {
  std::string label;  // "brightness=40"
  unsigned int cmd = 0;
  std::uint16_t cmos_data::*field = nullptr;  // null: the command takes no field
  std::uint16_t value = 0;
};

// Parses NAME=VALUE; false and the refusal in the tool's words (without
// the option's name) when the control or its value is not accepted.
bool parse_control(const std::string &text, ControlValue &out, std::string &err);

// Every control, one a line: name, range, default (from `o`), command.
std::string list_controls(const CaptureOptions &o);

// One board setting: NAME=VALUE applied to the board's settings.
struct BoardChange {
  std::string label;  // "light=0.25"
  std::string name;
  std::string value;
};
bool parse_board_change(const std::string &text, BoardChange &out, std::string &err);
// Whether a board setting (light, sensor-ack, consume-ms) takes `value`:
// empty, or why not; the same for the start options and for --at.
std::string board_value_error(const std::string &name, const std::string &value);
// Applies a parsed change to `s`.
void apply_board_change(const BoardChange &c, vb::BoardSettings &s);

// Numbers as a user gives them, checked against what is accepted: empty
// when `text` is one from lo to hi (stored in `v`), else why not, in the
// tool's words: "not a number (accepted: 1..64)", "out of range (accepted:
// 1..64)". A value too large to represent is out of range, never clamped.
std::string whole_in(const std::string &text, long long lo, long long hi, const std::string &accepted,
                     long long &v);
std::string number_in(const std::string &text, double lo, double hi, const std::string &accepted, double &v);

// A time after the capture's start: "2.5", "2.5s" or "250ms", 0 up to an
// hour; false when it is none.
bool parse_time(const std::string &text, std::uint64_t &t_ns);

}  // namespace cmos_sim
