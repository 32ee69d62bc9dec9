// The fuzzer's seed corpus and every input it kept, replayed on the checked
// board: a regression for whatever the fuzzer once found, and a check that
// the seeds drive the driver through capture at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vboard/check/action_fuzz.h"

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// CMOS_FUZZ_CORPUS names another directory to replay (a long run's corpus).
TEST(FuzzCorpus, EveryInputHoldsEveryInvariant) {
  const char *other = std::getenv("CMOS_FUZZ_CORPUS");
  const std::filesystem::path dir =
      other ? std::filesystem::path(other) : std::filesystem::path(CMOS_SOURCE_DIR) / "fuzz" / "corpus";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::size_t inputs = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().filename().string());
    const std::vector<std::uint8_t> bytes = read_file(e.path());
    const vb::ActionFuzzResult r = vb::run_action_fuzz(bytes.data(), bytes.size());
    EXPECT_EQ(r.violations, "");
    const std::string name = e.path().filename().string();
    // The capture seeds deliver frames; the others at least act. Each seed
    // runs whole: one cut short by the limits would lose its point.
    if (name == "seed_capture_320x240" || name == "seed_auto_exposure" || name == "seed_starved_pool" ||
        name == "seed_exported_calls" || name == "seed_soak_moves") {
      EXPECT_GT(r.deliveries, 0u);
    }
    // What a run kept may be empty or all limits; the seeds are neither.
    if (!other) {
      EXPECT_TRUE(r.whole) << r.actions << " actions, " << r.virtual_s << " s virtual";
      EXPECT_GT(r.actions, 0u);
    }
    ++inputs;
  }
  EXPECT_GE(inputs, other ? 1u : 8u);
}

}  // namespace
