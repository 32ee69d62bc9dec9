// `cmos-sim serve`: the live bench. The board runs with the module loaded
// and the device open, paced to the wall clock, until Ctrl-C; a browser
// shows the picture and turns the driver's knobs, and programs run with
// libcmos-preload.so reach the device through a Unix socket.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cmos_sim {

inline constexpr int kServeOk = 0;
inline constexpr int kServeFailed = 1;  // the board, the module or a socket failed
inline constexpr int kServeUsage = 2;   // an option was refused

// The command: `args` are what follows "serve". Runs until SIGINT or SIGTERM.
int serve_main(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

void add_serve_command(CLI::App &app);

}  // namespace cmos_sim
