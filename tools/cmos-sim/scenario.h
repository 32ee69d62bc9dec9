// A scenario: board settings and the steps to run on the board, parsed and
// checked as a whole before anything runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/cmos-sim/trace_kinds.h"
#include "uapi/cmos.h"
#include "vboard/machine/settings.h"
#include "vboard/trace/trace.h"

namespace cmos_sim {

// A malformed scenario; the message names the step and the field.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits on what a scenario may ask for.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{16} << 20;  // of the text
inline constexpr std::size_t kMaxDepth = 64;                             // nesting of its values
inline constexpr double kDefaultMaxVirtualS = 3600;                      // of virtual time in all

struct BoardConfig {
  vb::BoardSettings settings;
  TraceKinds trace = default_trace_kinds();
  // The whole scenario's virtual time, from the board's start: the run steps
  // alone may not ask for more, and the run stops when it is spent. Set only
  // in the scenario's `board` object.
  double max_virtual_s = kDefaultMaxVirtualS;
};

// Applies a `board` object (or a `set` step) over `config`; fields left out
// keep their values. `where` prefixes every message ("board", "step 4 (set)").
void apply_board(const vb::json &board, const std::string &where, BoardConfig &config);

enum class StepKind { load, unload, open, close, ioctl, run, irq, call, set, peek, expect };
std::string_view step_name(StepKind kind);

enum class Peek { state, regs, sensor };

struct Step {
  int number = 0;  // from 1, as messages name it
  StepKind kind = StepKind::load;

  unsigned int minor = 0;                                 // open
  int fd = 0;                                             // close, ioctl
  unsigned int cmd = 0;                                   // ioctl
  bool bad_arg = false;                                   // ioctl: pass an address user memory does not hold
  struct cmos_data arg {};                                // ioctl
  std::optional<double> ms;                               // run
  std::optional<std::uint64_t> frames;                    // run
  unsigned int line = 0;                                  // irq
  std::string fn;                                         // call
  std::vector<std::int64_t> args;                         // call
  vb::json set;                                           // set: the settings object, checked
  Peek peek = Peek::state;                                // peek
  std::vector<std::pair<std::string, vb::json>> expects;  // expect: key ("result", "state.X"), value

  std::string where() const;  // "step 3 (ioctl)"
};

struct Scenario {
  BoardConfig board;
  std::vector<Step> steps;
};

// Parses JSON with comments and checks every field of every step.
Scenario parse_scenario(std::string_view text);
Scenario parse_scenario(const vb::json &doc);

// True for steps whose outcome an `expect {"result": R}` can check.
bool has_result(StepKind kind);

}  // namespace cmos_sim
