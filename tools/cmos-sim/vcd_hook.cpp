#include "tools/cmos-sim/vcd_hook.h"

#include <exception>

#include "vboard/gio/vcd.h"
#include "vboard/machine/machine.h"

namespace cmos_sim {

std::string VcdHook::start(vb::Machine &m, const std::string &path) {
  try {
    recorder_ = std::make_shared<vb::VcdRecorder>(m.board, m.gio, path);
  } catch (const std::exception &e) {
    return "cannot record the pins into " + path + ": " + e.what();
  }
  return {};
}

}  // namespace cmos_sim
