#include "vboard/arm/costs.h"

#include <stdexcept>

#include "uapi/cmos.h"
#include "vboard/arm/arm_module.h"
#include "vboard/machine/machine.h"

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

// Loads, opens and starts a capture at `width` (its test frames included).
void start_capture(Machine &m, int width) {
  if (m.load() != 0) throw std::runtime_error("module costs: the object does not load");
  const int fd = m.kernel().open(CMOS_MAJOR, 0);
  cmos_data d{};
  d.resCode = width == 640 ? CMOS_RES_640x480 : width == 320 ? CMOS_RES_320x240 : CMOS_RES_160x128;
  d.brightLevel = 30;
  d.bitRate = 512;
  d.colorR = d.colorG = d.colorB = 32;
  d.tabSelect = CMOS_TAB_60HZ;
  if (m.kernel().ioctl(fd, CMOS_START, m.kernel().user().map(&d, sizeof d)) != 0)
    throw std::runtime_error("module costs: the capture does not start");
}

const EntryCount &entry(const EntryCounts &counts, const std::string &name) {
  auto it = counts.find(name);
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
  for (const int width : {640, 320, 160}) {
    Machine m(on_core(object));
    count_instructions(m.module());
    start_capture(m, width);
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
    const std::uint64_t had = it == before.end() ? 0 : it->second.instructions;
    m.module().call("_Z14CMOSCalcYValuev", {});
    const std::uint64_t scan =
        entry(instruction_counts(m.module()), "_Z14CMOSCalcYValuev").instructions - had;
    out.luma_per_sample[width] = static_cast<double>(scan) / samples;
  }
  return out;
}

}  // namespace vb::arm
