// The whole capture as `cmos-sim capture` runs it, one capture an iteration,
// for the capture benchmarks of either build of the module (capture_bench.cpp
// and arm_capture_bench.cpp). Arguments: width, virtual seconds captured.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

struct CaptureRun {
  bool video = false;           // writes the Y4M into a new file each capture
  std::string module = "host";  // or "arm": `object` on the emulated ARM core
  std::string object;
  bool captured_rate = true;  // x_realtime_capture beside x_realtime
};

// Counters: frames (of the last capture), x_realtime (virtual seconds of the
// board per wall second) and, with `captured_rate`, x_realtime_capture (the
// captured span alone).
void measure_capture(benchmark::State &state, const CaptureRun &run);

}  // namespace bench
