// `run --vcd FILE`: the pins of the run recorded as a waveform beside the trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/tools/run_helper.h"

namespace {

using cmos_sim_test::run_text;

TEST(RunnerVcd, RecordsTheThreePinsOfTheRun) {
  const std::string path = ::testing::TempDir() + "runner_pins_" + std::to_string(getpid()) + ".vcd";
  std::remove(path.c_str());
  cmos_sim::RunOptions options;
  options.vcd_path = path;
  auto o = run_text(R"({"board": {"trace": ["load", "i2c"]}, "steps": ["load"]})", options);
  ASSERT_EQ(o.status, 0) << o.err;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  const std::string vcd = text.str();
  for (const char *var :
       {"$var wire 1 ! SCL $end", "$var wire 1 \" SDA $end", "$var wire 1 # SENSOR_CTL $end"})
    EXPECT_NE(vcd.find(var), std::string::npos) << var;
  // Every transaction the sensor saw is on the clock line: 3 bytes of 9
  // clocks each, so at least 27 falling edges of SCL apiece.
  ASSERT_FALSE(o.events("i2c").empty());
  std::size_t scl_falls = 0;
  for (std::size_t at = vcd.find("\n0!"); at != std::string::npos; at = vcd.find("\n0!", at + 1)) ++scl_falls;
  EXPECT_GE(scl_falls, o.events("i2c").size() * 27);
}

TEST(RunnerVcd, AFileThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  cmos_sim::RunOptions options;
  options.vcd_path = "/nonexistent/dir/pins.vcd";
  auto o = run_text(R"({"steps": ["load"]})", options);
  EXPECT_EQ(o.status, cmos_sim::kExitBoard);
  EXPECT_TRUE(o.lines.empty());
  EXPECT_EQ(o.err.rfind("cmos-sim: cannot record the pins into /nonexistent/dir/pins.vcd: ", 0), 0u) << o.err;
}

}  // namespace
