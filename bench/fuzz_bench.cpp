// Inputs a second of the action fuzzer's decoder and checked board, one core:
// the seed corpus (long, capture-heavy inputs) and random inputs of 64 bytes
// (what mutation mostly runs). Built without the fuzzer's instrumentation;
// .ci/stages/fuzz prints the instrumented figure.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "vboard/check/action_fuzz.h"

namespace {

using Input = std::vector<std::uint8_t>;

std::vector<Input> seeds() {
  std::vector<Input> out;
  const auto dir = std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return out;
}

std::vector<Input> random_inputs() {
  std::vector<Input> out(64, Input(64));
  std::mt19937 rng(16);
  for (Input &in : out)
    for (std::uint8_t &b : in) b = static_cast<std::uint8_t>(rng());
  return out;
}

void run(benchmark::State &state, const std::vector<Input> &inputs) {
  std::size_t i = 0, n = 0;
  for (auto _ : state) {
    const Input &in = inputs[i++ % inputs.size()];
    benchmark::DoNotOptimize(vb::run_action_fuzz(in.data(), in.size()));
    ++n;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}

void BM_FuzzSeeds(benchmark::State &state) { run(state, seeds()); }
void BM_FuzzRandomInputs(benchmark::State &state) { run(state, random_inputs()); }
BENCHMARK(BM_FuzzSeeds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzRandomInputs)->Unit(benchmark::kMillisecond);

}  // namespace
