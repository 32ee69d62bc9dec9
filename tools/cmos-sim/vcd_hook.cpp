#include "tools/cmos-sim/vcd_hook.h"

#include <exception>

#include "vboard/machine/machine.h"

#if __has_include("vboard/gio/vcd.h")
#include "vboard/gio/vcd.h"
#define CMOS_SIM_HAVE_VCD 1
#endif

namespace cmos_sim {

std::string VcdHook::start(vb::Machine &m, const std::string &path) {
#ifdef CMOS_SIM_HAVE_VCD
  try {
    recorder_ = std::make_shared<vb::VcdRecorder>(m.board, m.gio, path);
  } catch (const std::exception &e) {
    return "cannot record the pins into " + path + ": " + e.what();
  }
  return {};
#else
  (void)m;
  return "cannot record the pins into " + path + ": this build has no VCD recorder";
#endif
}

}  // namespace cmos_sim
