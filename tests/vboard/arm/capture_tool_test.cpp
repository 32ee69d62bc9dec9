// The camera program on the ARM object: `cmos-sim capture --module arm`
// writes the same trace and the same video as on the host build.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/vboard/arm/pair.h"

namespace {

// CMOS_BINARY_DIR is a string literal set at build time, so it joins the literal after it into one
// path.
const std::string kBinary = CMOS_BINARY_DIR "/tools/cmos-sim/cmos-sim";

std::string slurp(const std::string &path) {
  // A file that cannot be opened reads as an empty string rather than an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ArmCapture, TheToolsCaptureGivesTheSameTraceAndVideoOnBothBuilds) {
  // The process id keeps test processes running side by side from writing to the same files.
  const std::string dir = ::testing::TempDir() + "arm_capture_" + std::to_string(getpid());
  std::string out[2];
  const char *modules[] = {"host", "arm"};
  for (int i = 0; i < 2; ++i) {
    const std::string base = dir + "_" + modules[i];
    const std::string cmd = kBinary + " capture -q --module " + modules[i] + " --object " +
                            arm_test::target_object() +
                            " --res 160x128 --seconds 2 --scene checker-moving --trace " + base +
                            ".jsonl --stream-to " + base + ".y4m";
    // std::system returns a wait status, not an exit code, so WEXITSTATUS counts only once
    // WIFEXITED holds.
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << cmd;
    ASSERT_EQ(WEXITSTATUS(raw), 0) << cmd;
    out[i] = slurp(base + ".jsonl") + "\n--video--\n" + slurp(base + ".y4m");
    std::remove((base + ".jsonl").c_str());
    std::remove((base + ".y4m").c_str());
  }
  // Two empty captures would also be equal, so the size is checked before the comparison.
  EXPECT_GT(out[0].size(), 100000u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both captures in full.
  EXPECT_TRUE(out[0] == out[1]) << "the ARM object's capture differs from the host build's";
}

}  // namespace
