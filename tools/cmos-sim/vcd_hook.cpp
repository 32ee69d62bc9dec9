/*
 * Holds the recorder between start() and finish(), and turns its exceptions and failed writes into
 * message texts.
 */
#include "tools/cmos-sim/vcd_hook.h"

#include <cerrno>
#include <cstring>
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
  path_ = path;
  return {};
}

std::string VcdHook::finish() {
  // Cleared first, so that an errno left by an earlier call is not reported as this failure's
  // cause.
  errno = 0;
  if (!recorder_ || recorder_->finish()) return {};
  return "cannot write VCD file " + path_ + ": " + (errno ? std::strerror(errno) : "write failed");
}

}  // namespace cmos_sim
