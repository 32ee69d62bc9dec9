// The built cmos-sim binary: exit statuses, the trace on standard output and
// messages on standard error, a scenario from a file or standard input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vboard/trace/trace.h"

namespace {

// CMOS_BINARY_DIR has to be a quoted string macro from the build, because it is joined to the
// literal after it at compile time. The path goes unquoted into shell commands below, so it must
// hold no spaces or shell characters.
const std::string kBinary = CMOS_BINARY_DIR "/tools/cmos-sim/cmos-sim";

// The member order matters: cmos_sim fills this by position. A status of -1 means the command did
// not exit normally, and it equals no status the tests expect.
struct Result {
  int status;
  std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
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
  // The names are the same for each call within one process, so a later call overwrites the files
  // of an earlier one. That is why the contents are returned as strings and not as paths.
  const std::string in = dir + "in.json", out = dir + "out.txt", err = dir + "err.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it. With no input the file is still created, so the redirection
  // works and the tool reads end of file at once.
  std::ofstream(in) << input;
  // The shell splits `args` into words, so one string can carry several arguments, and anything
  // special to the shell in it takes effect. Output and messages go to separate files so that
  // tests can check each alone.
  int raw = std::system((kBinary + " " + args + " <" + in + " >" + out + " 2>" + err).c_str());
  // std::system returns a wait status, not the exit status, and WEXITSTATUS means something only
  // when WIFEXITED holds.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

TEST(CmosSimBinary, RunsAScenarioFromStandardInputAndWritesJsonLines) {
  // The trace list selects two kinds of event and the scenario has one step of each, so two lines
  // are expected.
  auto r = cmos_sim("run -", R"({"board": {"trace": ["load", "call"]},
                                 "steps": ["load", {"call": {"fn": "VDSPGetISR"}}]})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string first, second, more;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  // A third read must fail, which proves that nothing follows the two expected lines.
  EXPECT_FALSE(std::getline(lines, more));
  EXPECT_EQ(vb::json::parse(first)["ev"], "load");
  EXPECT_EQ(vb::json::parse(first)["result"], 0);
  EXPECT_EQ(vb::json::parse(second)["fn"], "VDSPGetISR");
}

TEST(CmosSimBinary, MalformedScenarioFileExitsTwoNamingStepAndField) {
  const std::string path = ::testing::TempDir() + "cli_bad_" + std::to_string(getpid()) + ".json";
  // Steps count from 1 in messages: load is 1, open is 2 and the faulty ioctl is 3.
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
  // Each `cmd` is pasted into the scenario as raw JSON, so names carry their own quotes and
  // numbers do not. The first two cases show that the name and the number 1 give the same code in
  // the trace.
  for (const Case &c : {Case{"\"CMOS_START\"", 1}, Case{"1", 1}, Case{"\"CMOS_SET_BRIGHTNESS\"", 11},
                        Case{"\"CMOS_ADJEXP_STOP\"", 26}, Case{"\"CMOS_RES_160x128\"", 10}}) {
    // Tracing only ioctl leaves a single line on standard output, so r.out can be parsed whole as
    // one JSON value.
    auto r = cmos_sim("run -",
                      std::string(R"({"board": {"trace": ["ioctl"]}, "steps": ["load", {"open": {"minor": 0}},
                                 {"ioctl": {"fd": 3, "cmd": )") +
                          c.cmd + "}}]}");
    EXPECT_EQ(r.status, 0) << c.cmd << r.err;
    EXPECT_EQ(vb::json::parse(r.out)["cmd"], c.code) << c.cmd;
  }
  // 1.5 is a valid JSON number but not an integer; the upper bound in the message is 2^32 - 1.
  auto wrong =
      cmos_sim("run -", R"({"steps": ["load", {"open": {"minor": 0}}, {"ioctl": {"fd": 3, "cmd": 1.5}}]})");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "cmos-sim: step 3 (ioctl): field \"cmd\": expected an integer from 0 to 4294967295\n");
}

TEST(CmosSimBinary, FailedExpectExitsOne) {
  // The load gives 0 where -19 is expected. With an empty trace list, the failure line is still
  // written and is the only one. Status 1 keeps a failed expectation apart from the 2 of a refused
  // scenario.
  auto r = cmos_sim("run -", R"({"board": {"trace": []}, "steps": ["load", {"expect": {"result": -19}}]})");
  EXPECT_EQ(r.status, 1);
  auto line = vb::json::parse(r.out);
  EXPECT_EQ(line["ev"], "expect_failed");
  EXPECT_EQ(line["actual"], 0);
}

TEST(CmosSimBinary, MissingFileIsRefused) {
  auto missing = cmos_sim("run /nonexistent/scenario.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "cmos-sim: cannot read /nonexistent/scenario.json\n");
}

// Every command line the tool refuses: exit status 2, nothing on standard
// output, one line in the tool's own words on standard error.
TEST(CmosSimBinary, RefusesMalformedCommandLinesInItsOwnWords) {
  struct Case {
    const char *args;
    const char *err;
  };
  // The large numbers sit at or past the limits of common types: 2147483648 is 2^31,
  // 9223372036854775808 is 2^63, 99999999999999999999 is above 2^64 and 1e400 is above the largest
  // double. They must be reported as out of range, while text such as abc is not a number.
  const Case cases[] = {
      {"", "cmos-sim: no command given (commands: run, capture, serve; cmos-sim --help for more)\n"},
      {"frobnicate x",
       "cmos-sim: frobnicate: no such command (commands: run, capture, serve; cmos-sim --help for more)\n"},
      {"--frobnicate",
       "cmos-sim: --frobnicate: no such option (commands: run, capture, serve; cmos-sim --help for more)\n"},
      {"run", "cmos-sim run: no scenario FILE given (a file, or - for standard input)\n"},
      {"run --vcd", "cmos-sim run: --vcd: missing its value FILE (cmos-sim run --help lists the options)\n"},
      {"run --frobnicate x.json",
       "cmos-sim run: --frobnicate: no such option (cmos-sim run --help lists them)\n"},
      {"run a.json b.json",
       "cmos-sim run: b.json: unexpected argument (cmos-sim run --help lists the options)\n"},
      {"run --module mips a.json", "cmos-sim run: --module mips: expected host or arm\n"},
      {"capture --brightness abc", "cmos-sim capture: --brightness abc: not a number (accepted: 1..64)\n"},
      {"capture --brightness 9223372036854775808",
       "cmos-sim capture: --brightness 9223372036854775808: out of range (accepted: 1..64)\n"},
      {"capture --sensor-ack 2147483648",
       "cmos-sim capture: --sensor-ack 2147483648: out of range (accepted: always, never or a byte count "
       "0..1000000000)\n"},
      {"capture --set-ctrl",
       "cmos-sim capture: --set-ctrl: missing its value NAME=VALUE[@T] (cmos-sim capture --help lists the "
       "options)\n"},
      {"capture --stream-to a.y4m --stream-to b.y4m",
       "cmos-sim capture: --stream-to: given more than once\n"},
      {"capture --set-ctrl brightness=abc",
       "cmos-sim capture: --set-ctrl brightness=abc: not a number (accepted: 1..64)\n"},
      {"capture --set-ctrl bitrate=99999999999999999999",
       "cmos-sim capture: --set-ctrl bitrate=99999999999999999999: out of range (accepted: 1..1024)\n"},
      {"serve --brightness abc", "cmos-sim serve: --brightness abc: not a number (accepted: 1..64)\n"},
      {"serve --brightness 99999999999",
       "cmos-sim serve: --brightness 99999999999: out of range (accepted: 1..64)\n"},
      {"serve --pool-buffers 99999999999",
       "cmos-sim serve: --pool-buffers 99999999999: out of range (accepted: 0..3)\n"},
      {"serve --sensor-ack 2147483648",
       "cmos-sim serve: --sensor-ack 2147483648: out of range (accepted: always, never or a byte count "
       "0..1000000000)\n"},
      {"serve --color 1,2", "cmos-sim serve: --color 1,2: expected R,G,B, three levels 1..64\n"},
      {"serve --scene stripes",
       "cmos-sim serve: --scene stripes: unknown scene (accepted: bars, gradient, checker, checker-moving, "
       "grey, "
       "or FILE.png)\n"},
      {"serve --scene /nonexistent/picture.png",
       "cmos-sim serve: --scene /nonexistent/picture.png: no such file\n"},
      {"serve --light 1e400", "cmos-sim serve: --light 1e400: out of range (accepted: 0..16)\n"},
      {"serve --frobnicate",
       "cmos-sim serve: --frobnicate: no such option (cmos-sim serve --help lists them)\n"},
      {"serve --listen",
       "cmos-sim serve: --listen: missing its value HOST:PORT (cmos-sim serve --help lists the options)\n"},
  };
  for (const Case &c : cases) {
    auto r = cmos_sim(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    // The whole text is compared, final newline included, so a change to a message, an accepted
    // range or the list of commands needs a change in the table too.
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

// Help and version: on standard output, exit status 0, from the tool and from every command.
TEST(CmosSimBinary, EveryCommandHasItsHelpAndTheVersionOnStandardOutput) {
  struct Case {
    const char *args;
    const char *shows;  // a line of that help
  };
  // Each fragment must match to the space, and some contain a default, such as 32 for brightness,
  // so changing that default breaks the match.
  const Case helps[] = {
      {"--help",
       "cmos-sim run scenarios/capture_320x240.json      a capture at 320 x 240, its trace on stdout"},
      {"run --help", "  cmos-sim run --vcd pins.vcd scenarios/sensor_no_ack.json"},
      {"capture --help", "  --brightness N=32           Brightness level 1..64"},
      {"serve --help", "  --listen HOST:PORT=127.0.0.1:8080"},
  };
  for (const Case &c : helps) {
    auto r = cmos_sim(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos) << c.args;
  }
  // All four forms must print the identical line, so a new version number has to be entered here
  // as well.
  for (const char *args : {"--version", "run --version", "capture --version", "serve --version"}) {
    auto r = cmos_sim(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, "cmos-sim 0.1.0\n") << args;
    EXPECT_EQ(r.err, "") << args;
  }
  auto serve_help = cmos_sim("serve --help");
  EXPECT_NE(serve_help.out.find("Board faults:"), std::string::npos) << "serve lists the faults it takes";
  EXPECT_NE(serve_help.out.find("--sensor-ack WHEN"), std::string::npos);
}

// scripts/demo takes the user's relative paths from where it is run, and an
// output option given replaces its default instead of clashing with it.
TEST(Demo, TakesPathsFromWhereItRunsAndTheUsersOutputsOverTheDefaults) {
  struct Case {
    const char *args;
    std::vector<std::string> files;   // written, relative to where it ran
    std::vector<std::string> absent;  // not written
  };
  // The rows replace no default, then one, then both. In the last row nothing is left to write
  // under `out`, so even the directory must be absent. That row also mixes the `--name=value` and
  // `--name value` forms.
  const Case cases[] = {
      {"", {"out/capture.y4m", "out/report/index.html"}, {}},
      {"--stream-to mine.y4m", {"mine.y4m", "out/report/index.html"}, {"out/capture.y4m"}},
      {"--report=sub/rep --stream-to mine.uyvy", {"mine.uyvy", "sub/rep/index.html"}, {"out"}},
  };
  for (const Case &c : cases) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("demo_" + std::to_string(getpid()));
    // Files left by the previous case or an earlier run could satisfy or spoil the checks below.
    // Removing a directory that does not exist is not an error.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "sub");
    // The `cd` happens in the child shell, so the test process keeps its own working directory,
    // and a failed `cd` stops the script from running elsewhere. CMOS_SIM is set for this one
    // command only.
    const std::string command = "cd " + dir.string() + " && CMOS_SIM=" + kBinary +
                                " " CMOS_SOURCE_DIR "/scripts/demo -q --res 160x128 --stream-count 2 " +
                                c.args + " 2>&1";
    const int raw = std::system(command.c_str());
    // EXPECT lets the loop go on after a failure, so the file checks and the final removal still
    // run.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << c.args;
    for (const std::string &f : c.files)
      EXPECT_TRUE(std::filesystem::is_regular_file(dir / f)) << c.args << ": " << f;
    // This asks for existence of any kind, not just a regular file, because `out` would be a
    // directory.
    for (const std::string &f : c.absent)
      EXPECT_FALSE(std::filesystem::exists(dir / f)) << c.args << ": " << f;
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
