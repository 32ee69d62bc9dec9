/*
 * Runs a script or a scenario on a board with the chosen module and reduces the run to values that
 * can be compared: trace events as text, frames as 64-bit hashes. run_on fills a Run through two
 * callbacks while the script drives the board; scenario_trace uses the simulator's own runner and
 * splits its output into lines. first_divergence then takes two such results and returns an empty
 * string when they agree.
 */
#include "tests/vboard/arm/pair.h"

#include <sstream>

#include "tools/cmos-sim/runner.h"
#include "tools/cmos-sim/scenario.h"

namespace arm_test {

std::string target_object() { return CMOS_TARGET_OBJECT; }

namespace {

// FNV-1a: xor in a byte, multiply, and let the 64-bit product wrap. Passing an earlier result as
// `h` continues that hash over a second buffer.
std::uint64_t fnv1a(const std::uint8_t *p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

Run run_on(vb::ModuleChoice module, const Script &script, vb::BoardSettings settings,
           const std::string &object) {
  settings.module = module;
  settings.object = module == vb::ModuleChoice::arm ? object : "";
  Run out;
  vb::CheckedBoard rig(settings);
  vb::Trace &t = rig.m.board.trace();
  t.enable_all();
  // `out` is declared before the board, so it outlives the callbacks that write to it through a
  // reference.
  t.set_sink([&out](const vb::json &line) { out.events.push_back(line.dump()); });
  vb::Subscription frames =
      rig.m.pool.on_deliver([&out](int, const FrameHeader &h, const std::uint8_t *image) {
        std::uint64_t hash = fnv1a(reinterpret_cast<const std::uint8_t *>(&h), sizeof h);
        // The header's hash seeds the image's, so one number covers both. A header whose imageSize
        // is above kMaxImageSize adds no image bytes, which bounds the read.
        out.frames.push_back(fnv1a(image, h.imageSize <= kMaxImageSize ? h.imageSize : 0, hash));
      });
  try {
    script(rig);
    rig.check.settle();
  } catch (const vb::CpuFault &) {
    // The fault skips settle, but the events and frames gathered up to it stay in `out`. Other
    // exceptions pass through to the caller.
    out.cpu_fault = true;
  }
  out.violations = rig.check.violations();
  return out;
}

std::string first_divergence(const std::vector<std::string> &host, const std::vector<std::string> &arm) {
  const std::size_t n = std::min(host.size(), arm.size());
  for (std::size_t i = 0; i < n; ++i)
    if (host[i] != arm[i])
      return "first diverging event #" + std::to_string(i) + ":\n  host: " + host[i] + "\n  arm:  " + arm[i];
  // One trace is a prefix of the other here: with 3 host and 5 arm events, n is 3 and the text
  // quotes arm[3].
  if (host.size() != arm.size())
    return "the traces part after " + std::to_string(n) + " events: host has " + std::to_string(host.size()) +
           ", arm " + std::to_string(arm.size()) +
           "; next: " + (host.size() > n ? "host " + host[n] : "arm " + arm[n]);
  return "";
}

std::string first_divergence(const Run &host, const Run &arm) {
  // Events come first because they tell where the runs part; a differing frame says only that they
  // did.
  std::string d = first_divergence(host.events, arm.events);
  if (!d.empty()) return d;
  if (host.cpu_fault != arm.cpu_fault) return "one side faulted";
  for (std::size_t i = 0; i < std::min(host.frames.size(), arm.frames.size()); ++i)
    if (host.frames[i] != arm.frames[i]) return "frame " + std::to_string(i) + " differs in its bytes";
  if (host.frames.size() != arm.frames.size()) return "different numbers of frames delivered";
  return "";
}

std::vector<std::string> scenario_trace(const std::string &text, vb::ModuleChoice module, int &status,
                                        const std::string &object) {
  cmos_sim::Scenario sc = cmos_sim::parse_scenario(std::string_view(text));
  sc.board.settings.module = module;
  sc.board.settings.object = module == vb::ModuleChoice::arm ? object : "";
  std::ostringstream trace, err;
  status = cmos_sim::run_scenario(sc, trace, err);
  std::vector<std::string> lines;
  std::istringstream in(trace.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Error output becomes one last entry, so a difference in it shows up as a divergence too.
  if (!err.str().empty()) lines.push_back("stderr: " + err.str());
  return lines;
}

}  // namespace arm_test
