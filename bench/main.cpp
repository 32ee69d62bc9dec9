// Entry of the benchmark binary. Besides Google Benchmark's flags it has one
// mode of its own, for instruction counts that do not drift with machine load:
//
//   valgrind --tool=callgrind --toggle-collect=count_luma_640 ... cmos_bench --count
//
// runs each function of interest a fixed number of times, each call through an
// extern "C" wrapper named count_* that callgrind collects on, and prints one
// line a wrapper: `count <wrapper> <calls> <unit> <units a call>`. bench/report
// divides each wrapper's inclusive instruction count by calls x units.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ae/ae.h"
#include "bench/running_capture.h"
#include "capture/capture.h"
#include "capture/frame_header.h"
#include "driver/state.h"
#include "sensor/sensor.h"
#include "vboard/machine/machine.h"

extern "C" {
// The luma scan of the current frame at each capture size.
__attribute__((noinline)) std::uint16_t count_luma_640() { return CMOSCalcYValue(); }
__attribute__((noinline)) std::uint16_t count_luma_320() { return CMOSCalcYValue(); }
__attribute__((noinline)) std::uint16_t count_luma_160() { return CMOSCalcYValue(); }
// One sensor commit, the board's work in every platform call included.
__attribute__((noinline)) int count_commit() { return CCDTGInit(); }
// The handlers, as the interrupt controller calls them.
__attribute__((noinline)) void count_cmos_interrupt1() { cmos_interrupt1(kIrqFrameStart, nullptr, nullptr); }
__attribute__((noinline)) void count_cmos_interrupt2() { cmos_interrupt2(kIrqFrameDone, nullptr, nullptr); }
__attribute__((noinline)) void count_dsp_interrupt() { dsp_interrupt(kIrqDsp, nullptr, nullptr); }
__attribute__((noinline)) void count_cmos_testinterrupt() {
  cmos_testinterrupt(kIrqFrameStart, nullptr, nullptr);
}
}

namespace {

void report(const char *wrapper, int calls, const char *unit, std::uint64_t units) {
  std::printf("count %s %d %s %llu\n", wrapper, calls, unit, static_cast<unsigned long long>(units));
}

// Random image bytes in a frame of `imageSize` behind its header.
int luma(std::uint16_t (*wrapper)(), const char *name, std::uint32_t imageSize) {
  constexpr int kCalls = 8;
  auto *frame =
      static_cast<FrameHeader *>(std::aligned_alloc(64, (kFrameHeaderSize + imageSize + 63) & ~63u));
  std::mt19937 rng(7);
  for (std::uint32_t i = 0; i < imageSize; ++i) FrameImage(frame)[i] = static_cast<std::uint8_t>(rng());
  frame->imageSize = imageSize;
  cmos.sVideoInfo.imageSize = imageSize;
  cmos.pCurFrame = frame;
  unsigned sum = 0;
  for (int i = 0; i < kCalls; ++i) sum += wrapper();
  cmos.pCurFrame = nullptr;
  std::free(frame);
  report(name, kCalls, "luma_sample", imageSize / 2);
  return sum == 0 ? 1 : 0;  // random bytes have a mean far from 0
}

int commit() {
  constexpr int kCalls = 4;
  vb::Machine m;
  m.place_module();
  int failed = 0;
  for (int i = 0; i < kCalls; ++i) failed |= count_commit();
  report("count_commit", kCalls, "commit", 1);
  return failed != 0 ? 1 : 0;
}

int handlers() {
  constexpr int kFrames = 64;
  bench::RunningCapture run(640);
  if (!run.error().empty()) {
    std::fprintf(stderr, "cmos_bench --count: %s\n", run.error().c_str());
    return 1;
  }
  for (int i = 0; i < kFrames; ++i) {
    count_cmos_interrupt1();
    count_cmos_interrupt2();
    count_dsp_interrupt();
  }
  for (int i = 0; i < kFrames; ++i) count_cmos_testinterrupt();
  for (const char *name :
       {"count_cmos_interrupt1", "count_cmos_interrupt2", "count_dsp_interrupt", "count_cmos_testinterrupt"})
    report(name, kFrames, "call", 1);
  return run.machine().board.faults().empty() ? 0 : 1;
}

int count_mode() {
  int failed = 0;
  failed |= luma(count_luma_640, "count_luma_640", 640 * 480 * 2);
  failed |= luma(count_luma_320, "count_luma_320", 320 * 240 * 2);
  failed |= luma(count_luma_160, "count_luma_160", 160 * 128 * 2);
  failed |= commit();
  failed |= handlers();
  return failed;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--count") == 0) return count_mode();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
