// Recording the GIO pins of a run as a VCD waveform (`cmos-sim run --vcd`).
#pragma once

#include <memory>
#include <string>

namespace vb {
class Machine;
class VcdRecorder;
}  // namespace vb

namespace cmos_sim {

class VcdHook {
 public:
  // Starts recording SCL, SDA and SENSOR_CTL into `path`; returns why it
  // could not, or an empty string. The file is complete once the hook is gone.
  std::string start(vb::Machine &m, const std::string &path);
  // Completes the file; returns why it could not be written whole, or an
  // empty string (also when nothing was recorded).
  std::string finish();

 private:
  std::shared_ptr<vb::VcdRecorder> recorder_;
  std::string path_;
};

}  // namespace cmos_sim
