// The module's cost on its own core, in instructions the ARM core executes
// (vb::arm::instruction_counts): deterministic, whatever the host's load.
//
//   luma_per_sample   the luma scan of one captured frame (CMOSCalcYValue,
//                     called by name on the frame a running capture holds),
//                     per luma sample, at 640x480, 320x240 and 160x128
//   handlers          each interrupt handler, per call, over the start
//                     (cmos_testinterrupt) and one second of capture at
//                     640x480
//   commit            one sensor commit (CCDTGInit): the bus protocol's
//                     busy-waits are the kernel's udelay, not the object's
#pragma once

#include <map>
#include <string>

namespace vb::arm {

struct ModuleCosts {
  std::map<int, double> luma_per_sample;  // by frame width
  std::map<std::string, double> handlers;
  double commit = 0;
};

// Runs `object` on boards of its own (one Board at a time: none may exist).
ModuleCosts measure_module_costs(const std::string &object);

}  // namespace vb::arm
