/*
 * Runs the module on fresh emulated machines and turns its instruction counts into average costs.
 * One machine gives the commit's cost; then one machine per resolution captures for a while and
 * scans the frame it holds, and the 640-wide one also yields the handler costs. Counting is
 * switched on before the calls to be measured, and a failed step throws, so no partly filled
 * result is returned.
 */
#include "vboard/arm/costs.h"

#include <stdexcept>

#include "vboard/arm/arm_module.h"
#include "vboard/machine/machine.h"
#include "vboard/start/start_capture.h"

namespace vb::arm {

namespace {

constexpr const char *kHandlers[] = {"cmos_interrupt1", "cmos_interrupt2", "dsp_interrupt",
                                     "cmos_testinterrupt"};

BoardSettings on_core(const std::string &object) {
  BoardSettings s;
  s.module = ModuleChoice::arm;
  s.object = object;
  return s;
}

const EntryCount &entry(const EntryCounts &counts, const std::string &name) {
  auto it = counts.find(name);
  // An entry with zero calls is refused like a missing name, so the later division by calls never
  // divides by zero.
  if (it == counts.end() || it->second.calls == 0)
    throw std::runtime_error("module costs: " + name + " never ran");
  return it->second;
}

}  // namespace

ModuleCosts measure_module_costs(const std::string &object) {
  ModuleCosts out;
  {
    Machine m(on_core(object));
    m.place_module();
    count_instructions(m.module());
    if (m.module().call("_Z9CCDTGInitv", {}) != 0)
      throw std::runtime_error("module costs: the commit failed");
    out.commit = static_cast<double>(entry(instruction_counts(m.module()), "_Z9CCDTGInitv").instructions);
  }
  for (const Resolution &res : kResolutions) {  // 640, 320, 160 wide
    const int width = res.width;
    Machine m(on_core(object));
    count_instructions(m.module());
    const CaptureStart started = start_capture(m, res);  // its test frames included
    if (started.load != 0) throw std::runtime_error("module costs: the object does not load");
    if (started.start != 0) throw std::runtime_error("module costs: the capture does not start");
    // Only the 640-wide run feeds the handler averages, so it gets the full second; the others
    // just need a frame to scan.
    m.board.advance(width == 640 ? kSec : 200 * kMs);
    if (width == 640) {
      const EntryCounts counts = instruction_counts(m.module());
      for (const char *h : kHandlers) {
        const EntryCount &n = entry(counts, h);
        out.handlers[h] = static_cast<double>(n.instructions) / static_cast<double>(n.calls);
      }
    }
    const std::uint32_t samples = m.module().state().sVideoInfo.imageSize / 2;
    if (m.module().state().pCurFrame == nullptr || samples == 0)
      throw std::runtime_error("module costs: no frame to scan");
    const auto before = instruction_counts(m.module());
    const auto it = before.find("_Z14CMOSCalcYValuev");
    // The running capture may already have scanned frames, so the earlier total is subtracted:
    // 5000 instructions before and 8000 after leave 3000 for this one scan.
    const std::uint64_t had = it == before.end() ? 0 : it->second.instructions;
    m.module().call("_Z14CMOSCalcYValuev", {});
    const std::uint64_t scan =
        entry(instruction_counts(m.module()), "_Z14CMOSCalcYValuev").instructions - had;
    out.luma_per_sample[width] = static_cast<double>(scan) / samples;
  }
  return out;
}

}  // namespace vb::arm
