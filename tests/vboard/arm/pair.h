// Paired runs: the same steps on a board running the host build and on one
// running the target object on the ARM core, with every trace event kept and
// every delivered frame's bytes hashed, so that a test can demand they are
// the same and name the first event where they part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vboard/check/rig.h"
#include "vboard/machine/settings.h"

namespace arm_test {

// The object the test suite's build made (the target object in the 2.4
// code model).
std::string target_object();

struct Run {
  std::vector<std::string> events;      // every trace event, as JSON
  std::vector<std::uint64_t> frames;    // a hash of each delivered frame (header and image)
  std::vector<std::string> violations;  // the invariant checker's
  bool cpu_fault = false;
};

using Script = std::function<void(vb::CheckedBoard &)>;

// Runs `script` on a fresh board with `settings` and the module chosen, then
// settles the invariant checker.
Run run_on(vb::ModuleChoice module, const Script &script, vb::BoardSettings settings = {},
           const std::string &object = target_object());

// "" when the two runs agree event for event and frame for frame; else the
// first diverging event (its index and both sides) or frame.
std::string first_divergence(const Run &host, const Run &arm);

// A scenario's trace (cmos-sim run) with the module chosen; the exit status
// in `status`.
std::vector<std::string> scenario_trace(const std::string &text, vb::ModuleChoice module, int &status,
                                        const std::string &object = target_object());

std::string first_divergence(const std::vector<std::string> &host, const std::vector<std::string> &arm);

}  // namespace arm_test
