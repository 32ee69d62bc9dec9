// Recording the GIO pins of a run as a VCD waveform (`cmos-sim run --vcd`).
#pragma once

#include <memory>
#include <string>

namespace vb {
class Machine;
}

namespace cmos_sim {

class VcdHook {
 public:
  // Starts recording SCL, SDA and SENSOR_CTL into `path`; returns why it
  // could not, or an empty string. The file is complete once the hook is gone.
  std::string start(vb::Machine &m, const std::string &path);

 private:
  std::shared_ptr<void> recorder_;
};

}  // namespace cmos_sim
