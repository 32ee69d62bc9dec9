// `cmos-sim run`: a scenario on the virtual board, its trace as JSON Lines.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "tools/cmos-sim/scenario.h"

namespace cmos_sim {

// Exit statuses of a run.
inline constexpr int kExitOk = 0;        // ran to the end, whatever the module returned
inline constexpr int kExitExpect = 1;    // an expect step failed
inline constexpr int kExitCpuFault = 1;  // the module faulted on the ARM core (a cpu_fault event)
inline constexpr int kExitScenario = 2;  // malformed scenario: nothing ran
inline constexpr int kExitBoard = 3;     // the board could not run it (memory, files)

struct RunOptions {
  std::string vcd_path;  // record the GIO pins as a VCD waveform; empty: none
  // The module to run, over the scenario's own choice (--module, --object).
  std::optional<vb::ModuleChoice> module;
  std::string object;
};

// Runs a checked scenario; trace lines go to `trace`, notes and errors to `err`.
int run_scenario(const Scenario &scenario, std::ostream &trace, std::ostream &err,
                 const RunOptions &options = {});

// Reads, checks and runs a scenario text (JSON, comments allowed) of at most
// kMaxScenarioBytes.
int run_scenario(std::istream &in, std::ostream &trace, std::ostream &err, const RunOptions &options = {});

// The same for a file, "-" for standard input.
int run_scenario_file(const std::string &path, std::ostream &trace, std::ostream &err,
                      const RunOptions &options = {});

}  // namespace cmos_sim
