// Runs a scenario text through the runner and keeps what it wrote.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/cmos-sim/runner.h"
#include "vboard/trace/trace.h"

namespace cmos_sim_test {

struct Outcome {
  int status = -1;
  std::vector<vb::json> lines;  // the trace, one object a line
  std::string err;

  // Lines of one event kind, in order.
  std::vector<vb::json> events(const std::string &ev) const {
    std::vector<vb::json> out;
    for (const vb::json &l : lines)
      if (l["ev"] == ev) out.push_back(l);
    return out;
  }
};

inline Outcome run_text(const std::string &text, const cmos_sim::RunOptions &options = {}) {
  std::istringstream in(text);
  std::ostringstream trace, err;
  Outcome o;
  o.status = cmos_sim::run_scenario(in, trace, err, options);
  o.err = err.str();
  std::istringstream lines(trace.str());
  for (std::string line; std::getline(lines, line);) o.lines.push_back(vb::json::parse(line));
  return o;
}

}  // namespace cmos_sim_test
