// The built cmos-sim binary: exit statuses, the trace on standard output and
// messages on standard error, a scenario from a file or standard input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vboard/trace/trace.h"

namespace {

const std::string kBinary = CMOS_BINARY_DIR "/tools/cmos-sim/cmos-sim";

struct Result {
  int status;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the binary with `args` and `input` on its standard input.
Result cmos_sim(const std::string &args, const std::string &input = "") {
  // Named by the process: the suite's tests run in parallel processes.
  const std::string dir = ::testing::TempDir() + "cli_" + std::to_string(getpid()) + "_";
  const std::string in = dir + "in.json", out = dir + "out.txt", err = dir + "err.txt";
  std::ofstream(in) << input;
  int raw = std::system((kBinary + " " + args + " <" + in + " >" + out + " 2>" + err).c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

TEST(CmosSimBinary, RunsAScenarioFromStandardInputAndWritesJsonLines) {
  auto r = cmos_sim("run -", R"({"board": {"trace": ["load", "call"]},
                                 "steps": ["load", {"call": {"fn": "VDSPGetISR"}}]})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string first, second, more;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_FALSE(std::getline(lines, more));
  EXPECT_EQ(vb::json::parse(first)["ev"], "load");
  EXPECT_EQ(vb::json::parse(first)["result"], 0);
  EXPECT_EQ(vb::json::parse(second)["fn"], "VDSPGetISR");
}

TEST(CmosSimBinary, MalformedScenarioFileExitsTwoNamingStepAndField) {
  const std::string path = ::testing::TempDir() + "cli_bad_" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << R"({"steps": ["load", {"open": {"minor": 0}}, {"ioctl": {"fd": 3, "cmd": "x"}}]})";
  auto r = cmos_sim("run " + path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "cmos-sim: step 3 (ioctl): field \"cmd\": not a command name of module/uapi/cmos.h (CMOS_START ... "
      "CMOS_ADJEXP_STOP)\n");
}

TEST(CmosSimBinary, ScenariosNameCommandsAsTheUserHeaderDoes) {
  struct Case {
    const char *cmd;
    int code;
  };
  for (const Case &c : {Case{"\"CMOS_START\"", 1}, Case{"1", 1}, Case{"\"CMOS_SET_BRIGHTNESS\"", 11},
                        Case{"\"CMOS_ADJEXP_STOP\"", 26}, Case{"\"CMOS_RES_160x128\"", 10}}) {
    auto r = cmos_sim("run -",
                      std::string(R"({"board": {"trace": ["ioctl"]}, "steps": ["load", {"open": {"minor": 0}},
                                 {"ioctl": {"fd": 3, "cmd": )") +
                          c.cmd + "}}]}");
    EXPECT_EQ(r.status, 0) << c.cmd << r.err;
    EXPECT_EQ(vb::json::parse(r.out)["cmd"], c.code) << c.cmd;
  }
  auto wrong =
      cmos_sim("run -", R"({"steps": ["load", {"open": {"minor": 0}}, {"ioctl": {"fd": 3, "cmd": 1.5}}]})");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "cmos-sim: step 3 (ioctl): field \"cmd\": expected an integer from 0 to 4294967295\n");
}

TEST(CmosSimBinary, FailedExpectExitsOne) {
  auto r = cmos_sim("run -", R"({"board": {"trace": []}, "steps": ["load", {"expect": {"result": -19}}]})");
  EXPECT_EQ(r.status, 1);
  auto line = vb::json::parse(r.out);
  EXPECT_EQ(line["ev"], "expect_failed");
  EXPECT_EQ(line["actual"], 0);
}

TEST(CmosSimBinary, MissingFileAndBadCommandLineAreRefused) {
  auto missing = cmos_sim("run /nonexistent/scenario.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "cmos-sim: cannot read /nonexistent/scenario.json\n");
  EXPECT_NE(cmos_sim("").status, 0);     // a subcommand is required
  EXPECT_NE(cmos_sim("run").status, 0);  // and its file
  EXPECT_NE(cmos_sim("frobnicate x").status, 0);
}

TEST(CmosSimBinary, HelpShowsExamplesAndVersionItsNumber) {
  auto help = cmos_sim("run --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--vcd"), std::string::npos);
  EXPECT_NE(help.out.find("cmos-sim run scenarios/capture_320x240.json"), std::string::npos) << help.out;
  auto version = cmos_sim("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "cmos-sim 0.1.0\n");
}

}  // namespace
