// `cmos-sim capture`: the camera program of the target, run on the virtual
// board. It loads the module, opens /dev/cmos0, starts capture with the
// user's settings through the ioctl interface, switches automatic exposure
// on, lets the board run for a number of frames or of virtual seconds while
// the frame pool's consumer takes the delivered frames, then stops, closes
// and unloads; and it writes what it saw as a video, snapshots, a trace, a
// waveform, a summary and an HTML report.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/cmos-sim/capture_types.h"

namespace CLI {
class App;
}

namespace cmos_sim {

// Every value checked against its accepted range; empty when all are
// accepted, else one line naming the option and the range.
std::string check_options(const CaptureOptions &o);

// Where progress goes while the board runs: a bar on `err` when `bar` is set.
struct ProgressSink {
  std::ostream *err = nullptr;
  bool bar = false;
};

// Runs the capture; the options must have passed check_options. When
// `stop_signal` is given and becomes non-zero (a signal handler sets it to
// the signal's number: StopSignals::caught()), the capture stops cleanly at
// the next slice.
CaptureResult run_capture(const CaptureOptions &o, const ProgressSink &progress = {},
                          const std::atomic<int> *stop_signal = nullptr);

// The summary printed at the end, several lines.
std::string format_summary(const CaptureOptions &o, const CaptureResult &r);

// The command: `args` are what follows "capture" on the command line.
// Prints help, refusals and failures on `err`, the summary on `out`.
int capture_main(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool err_is_tty);

// Registers the `capture` subcommand on the tool's command line; its result
// becomes the exit status (through CLI::RuntimeError when not 0).
void add_capture_command(CLI::App &app);

}  // namespace cmos_sim
