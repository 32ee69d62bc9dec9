// The whole capture as `cmos-sim capture` runs it, automatic exposure on:
// load, start (with its test frames), the run, stop, unload, one capture an
// iteration. `x_realtime` is virtual seconds of the board per wall second
// (goals in a Release build: 200 at 640 x 480, 1000 at 160 x 128, 150 at
// 640 x 480 writing Y4M); `x_realtime_capture` counts only the captured
// span. Each capture that writes Y4M writes a new file, as into a fresh
// path: the file of the one before is removed outside the timed span.
// BM_WriteNewFile writes the same bytes as the 640 x 480 capture's Y4M into
// a new file with plain write() calls, one a frame, and renames it into
// place: what the kernel alone takes for them. The renderer alone is
// BM_Render in render_bench.cpp.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/capture_bench.h"
#include "tools/cmos-sim/capture.h"
#include "vboard/core/board.h"
#include "vboard/start/start_capture.h"

namespace bench {

void measure_capture(benchmark::State &state, const CaptureRun &run) {
  if (vb::Board::exists()) {
    state.SkipWithError("another benchmark holds the board; run this one alone (--benchmark_filter=Capture)");
    return;
  }
  cmos_sim::CaptureOptions o;
  const Resolution *res = vb::resolution_of_width(static_cast<int>(state.range(0)));
  if (res == nullptr) {
    state.SkipWithError("not a capture width");
    return;
  }
  o.width = res->width;
  o.height = res->height;
  o.seconds = static_cast<double>(state.range(1));
  o.module = run.module;
  o.object = run.object;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("capture_bench_" + std::to_string(o.width) + ".y4m"))
          .string();
  if (run.video) o.stream_to = path;
  double board_s = 0, captured_s = 0;
  for (auto _ : state) {
    if (run.video) {
      state.PauseTiming();
      std::filesystem::remove(path);
      state.ResumeTiming();
    }
    const cmos_sim::CaptureResult r = cmos_sim::run_capture(o);
    if (r.status != cmos_sim::kCaptureOk) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    board_s += r.summary.speed * r.summary.wall_s;
    captured_s += r.summary.virtual_s;
    state.counters["frames"] = static_cast<double>(r.frames.size());
  }
  state.counters["x_realtime"] = benchmark::Counter(board_s, benchmark::Counter::kIsRate);
  if (run.captured_rate)
    state.counters["x_realtime_capture"] = benchmark::Counter(captured_s, benchmark::Counter::kIsRate);
  if (run.video) std::filesystem::remove(path);
}

}  // namespace bench

namespace {

void BM_Capture(benchmark::State &state) { bench::measure_capture(state, {}); }

// Arguments: frames, bytes a frame (the frame's own plus the 6 of "FRAME\n").
void BM_WriteNewFile(benchmark::State &state) {
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> frame(static_cast<std::size_t>(state.range(1)), 0x80);
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string path = dir + "/write_bench.y4m", temp = dir + "/write_bench.y4m.tmp";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    for (std::size_t i = 0; ok && i < frames; ++i)
      ok = ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    ok = fd >= 0 && ::close(fd) == 0 && ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
      state.SkipWithError("cannot write the temporary directory");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames * frame.size()));
  std::filesystem::remove(path);
}
void BM_CaptureToY4m(benchmark::State &state) { bench::measure_capture(state, {.video = true}); }

// Arguments: width, virtual seconds captured.
BENCHMARK(BM_Capture)
    ->Args({640, 2})
    ->Args({320, 5})
    ->Args({160, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CaptureToY4m)->Args({640, 2})->Args({160, 10})->Unit(benchmark::kMillisecond)->UseRealTime();
// 40 frames: the 640 x 480 capture's 2 s at the rate its exposure settles on.
BENCHMARK(BM_WriteNewFile)->Args({40, 640 * 480 * 2 + 6})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
