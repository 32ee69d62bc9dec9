// A malformed scenario is refused as a whole before anything runs: exit status
// 2, one message naming the step and the field, and no trace at all.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "tests/tools/run_helper.h"

namespace {

using cmos_sim_test::run_text;

// Runs broken scenarios through the runner and compares its exit status, error text and trace with
// what each case expects. A table of literals feeds one parameterized test, which puts the fixed
// prefix and the newline around the expected message. The RunnerInput tests take what the table
// does not: a NUL byte, huge or deeply nested text, file paths and text that is not JSON. They
// also pin the accepting side, with inputs exactly at the limits and with comments and short step
// forms, so a limit moved by one in either direction makes a test fail.
struct Malformed {
  // Also becomes the test's name, with an underscore for each character that is not a letter or
  // digit, so two entries must differ in more than punctuation.
  const char *what;
  // As a C string it ends at its first NUL, so an input that contains one has to be built as a
  // std::string, as the RunnerInput cases are.
  const char *scenario;
  // Leaves out the leading "cmos-sim: " and the final newline, which the test adds. Steps count
  // from 1 but array elements in a field path count from 0: a bad second entry in the trace list
  // of the second step is "step 2" and "trace.1". Limits on run steps are reported in seconds
  // while "ms" is in milliseconds, so runs of 3000000 and 700000 ms read as 3700 s.
  const char *message;
};

// Every case starts with a valid load, so that a runner that ran steps before
// checking the later ones would leave a load event behind.
const Malformed kMalformed[] = {
    {"unknown step", R"({"steps": ["load", {"lod": {}}]})",
     "step 2: unknown step \"lod\" (expected one of load, unload, open, close, ioctl, run, irq, call, set, "
     "peek, "
     "expect)"},
    {"unknown field", R"({"steps": ["load", {"open": {"minr": 0}}]})",
     "step 2 (open): unknown field \"minr\""},
    {"unknown field of the parameter block",
     R"({"steps": ["load", {"ioctl": {"fd": 3, "cmd": 1, "arg": {"brightness": 3}}}]})",
     "step 2 (ioctl): unknown field \"arg.brightness\""},
    {"wrong type", R"({"steps": ["load", {"open": {}}, {"ioctl": {"fd": 3, "cmd": true}}]})",
     "step 3 (ioctl): field \"cmd\": expected an integer from 0 to 4294967295"},
    {"fraction where an integer goes", R"({"steps": ["load", {"close": {"fd": 3.5}}]})",
     "step 2 (close): field \"fd\": expected an integer from -2147483648 to 2147483647"},
    {"missing field", R"({"steps": ["load", {"ioctl": {"cmd": 1}}]})",
     "step 2 (ioctl): field \"fd\": missing"},
    {"out of range", R"({"steps": ["load", {"irq": {"line": 40}}]})",
     "step 2 (irq): field \"line\": expected an integer from 0 to 31, got 40"},
    {"parameter block field out of range",
     R"({"steps": ["load", {"ioctl": {"fd": 3, "cmd": 1, "arg": {"brightLevel": 65536}}}]})",
     "step 2 (ioctl): field \"arg.brightLevel\": expected an integer from 0 to 65535, got 65536"},
    {"negative run", R"({"steps": ["load", {"run": {"ms": -1}}]})",
     "step 2 (run): field \"ms\": expected a number from 0 to 8.64e+07, got -1"},
    {"run both ways", R"({"steps": ["load", {"run": {"ms": 5, "frames": 2}}]})",
     "step 2 (run): expected one of the fields \"ms\" or \"frames\""},
    {"unknown exported function", R"({"steps": ["load", {"call": {"fn": "CMOSStart"}}]})",
     "step 2 (call): field \"fn\": no exported function \"CMOSStart\" (there are CMOSClearBuffer, SetVCLK, "
     "PreviewEnable, PreviewDisable, PrevSetDraft, OSDInit, OSDSetMainVideo, OSDSetMainVideoPos, OSDEnable, "
     "OSDSetZoom, OSDSetFrameMode, CMOSInitBuffer, CMOSSetVideoData, CMOSTestBuffer, CMOSInitIRQ, "
     "VDSPSetISR, "
     "VDSPGetISR)"},
    {"argument count", R"({"steps": ["load", {"call": {"fn": "OSDSetZoom", "args": [2]}}]})",
     "step 2 (call): field \"args\": OSDSetZoom takes 2 arguments (first, second), got 1"},
    {"argument outside its C type", R"({"steps": ["load", {"call": {"fn": "VDSPSetISR", "args": [-1]}}]})",
     "step 2 (call): field \"args.0\": expected an integer from 0 to 4294967295 (value), got -1"},
    {"unknown state variable", R"({"steps": ["load", {"expect": {"state.sVideoInfo.depth": 1}}]})",
     "step 2 (expect): field \"state.sVideoInfo.depth\": no such state variable"},
    {"index past SYS", R"({"steps": ["load", {"expect": {"state.SYS.25": 0}}]})",
     "step 2 (expect): field \"state.SYS.25\": no such state variable"},
    {"result of a step without one", R"({"steps": ["load", {"run": {"ms": 1}}, {"expect": {"result": 0}}]})",
     "step 3 (expect): field \"result\": the step before it, step 2 (run), has no result"},
    {"peek at nothing known", R"({"steps": ["load", {"peek": "memory"}]})",
     "step 2 (peek): expected \"state\", \"regs\" or \"sensor\", got \"memory\""},
    {"board setting out of range", R"({"board": {"pool_buffers": 4}, "steps": ["load"]})",
     "board: field \"pool_buffers\": expected an integer from 0 to 3, got 4"},
    {"board setting of the wrong type", R"({"board": {"consume_ms": "never"}, "steps": ["load"]})",
     "board: field \"consume_ms\": expected a number from 0 to 3.6e+06"},
    {"sensor setting", R"({"board": {"sensor": {"ack": "sometimes"}}, "steps": ["load"]})",
     "board: field \"sensor.ack\": expected one of always, never, got \"sometimes\""},
    {"png scene without a file", R"({"board": {"scene": {"pattern": "png"}}, "steps": ["load"]})",
     "board: field \"scene.file\": a PNG file is needed with pattern png"},
    {"png scene that cannot be read",
     R"({"board": {"scene": {"pattern": "png", "file": "/nonexistent/scene.png"}}, "steps": ["load"]})",
     "board: field \"scene.file\": cannot read /nonexistent/scene.png"},
    {"unknown trace kind in a set step", R"({"steps": ["load", {"set": {"trace": ["load", "frames"]}}]})",
     "step 2 (set): field \"trace.1\": unknown event kind \"frames\""},
    {"busy line out of range", R"({"steps": ["load", {"set": {"irq_busy": [4, 32]}}]})",
     "step 2 (set): field \"irq_busy.1\": expected an integer from 0 to 31, got 32"},
    {"unknown top-level field", R"({"steps": ["load"], "stpes": []})", "scenario: unknown field \"stpes\""},
    {"two keys in one step", R"({"steps": ["load", {"open": {}, "close": {"fd": 3}}]})",
     "step 2: expected an object with one key naming the step (load, unload, open, close, ioctl, run, irq, "
     "call, "
     "set, peek, expect)"},
    {"number a double cannot hold", R"({"steps": ["load", {"run": {"ms": 1e400}}]})",
     "step 2: field \"run.ms\": the number 1e400 cannot be represented"},
    {"negative number a double cannot hold", R"({"board": {"scene": {"light": -1e400}}, "steps": ["load"]})",
     "board: field \"scene.light\": the number -1e400 cannot be represented"},
    {"key given twice", R"({"steps": ["load", {"open": {"minor": 0, "minor": 1}}]})",
     "step 2: field \"open.minor\": given twice"},
    {"top-level key given twice", R"({"steps": ["load"], "steps": ["unload"]})",
     "scenario: field \"steps\": given twice"},
    {"load with false", R"({"steps": ["load", {"load": false}]})",
     "step 2 (load): expected {} or null, got false"},
    {"unload with true", R"({"steps": ["load", {"unload": true}]})",
     "step 2 (unload): expected {} or null, got true"},
    {"long step name quoted in part",
     R"({"steps": ["load", {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx": {}}]})",
     "step 2: unknown step "
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" (expected one of "
     "load, unload, open, close, ioctl, run, irq, call, set, "
     "peek, expect)"},
    {"long value quoted in part",
     R"({"steps": ["load", {"peek": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}]})",
     "step 2 (peek): expected \"state\", \"regs\" or \"sensor\", got "
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..."},
    {"png scene that is a directory",
     R"({"board": {"scene": {"pattern": "png", "file": "/"}}, "steps": ["load"]})",
     "board: field \"scene.file\": / is a directory"},
    {"run steps longer than the default limit",
     R"({"steps": ["load", {"run": {"ms": 3000000}}, {"run": {"frames": 5}}, {"run": {"ms": 700000}}]})",
     "board: field \"max_virtual_s\": the run steps take 3700 s of virtual time, more than the scenario's "
     "limit of 3600 s"},
    {"run steps longer than the board's limit",
     R"({"board": {"max_virtual_s": 2}, "steps": ["load", {"run": {"ms": 2000.5}}]})",
     "board: field \"max_virtual_s\": the run steps take 2.0005 s of virtual time, more than the scenario's "
     "limit of 2 s"},
    {"time limit in a set step", R"({"steps": ["load", {"set": {"max_virtual_s": 10}}]})",
     "step 2 (set): field \"max_virtual_s\": can be given only in the scenario's board object"},
    {"time limit out of range", R"({"board": {"max_virtual_s": 0}, "steps": ["load"]})",
     "board: field \"max_virtual_s\": expected a number from 0.001 to 604800, got 0"},
};

// Needs no setup of its own; it only makes the table entry available through GetParam().
class MalformedScenario : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedScenario, IsRefusedBeforeAnythingRuns) {
  const Malformed &c = GetParam();
  auto o = run_text(c.scenario);
  EXPECT_EQ(o.status, cmos_sim::kExitScenario);
  // Compares the whole error output, so a second complaint fails the test too. Some messages list
  // the step names or the exported functions, so adding one to the runner means updating those
  // entries as well.
  EXPECT_EQ(o.err, std::string("cmos-sim: ") + c.message + "\n");
  EXPECT_TRUE(o.lines.empty()) << "first trace line: " << (o.lines.empty() ? "" : o.lines[0].dump());
}

// Without this the TEST_P body has no cases to run. ValuesIn copies the entries, which is harmless
// because their pointers refer to string literals that live as long as the program.
INSTANTIATE_TEST_SUITE_P(Runner, MalformedScenario, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed> &param_info) {
                           std::string name;
                           // googletest takes only letters, digits and underscores in a parameter
                           // name, and the names must be unique: "run both ways" becomes
                           // run_both_ways. The cast is needed because std::isalnum is undefined
                           // for a negative char.
                           for (const char *p = param_info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Inputs that cannot be written as a literal: built, each refused with
// exit 2, its message, and no trace.
TEST(RunnerInput, OversizedNestedAndNulInputsAreRefused) {
  // Tracing only "load" makes a successful run write exactly one line, which the check at the size
  // limit relies on. The cases below append to this text, so what gets them refused is the
  // addition.
  const std::string valid = R"({"board": {"trace": ["load"]}, "steps": ["load"]})";
  // A field path of `head` then ".0" as often as needed, cut to 77 characters and "...".
  auto clipped = [](std::string head) {
    while (head.size() < 77) head += ".0";
    // The result is 80 characters long. "expect.state.fSTART" has 19, so 29 additions of ".0"
    // reach 77 exactly; a head of even length would reach 78 and lose its last character here.
    return head.substr(0, 77) + "...";
  };
  // Puts the given number of arrays around a single 0. The object and array levels outside them
  // add four more, so the total depth is arrays + 4.
  auto nested = [](std::size_t arrays) {
    // The brackets balance, so the text is valid JSON at any count and depth is the only ground
    // for refusing it. "state.fSTART" is one key with a dot in it, not a further level.
    return R"({"steps": ["load", {"expect": {"state.fSTART": )" + std::string(arrays, '[') + "0" +
           std::string(arrays, ']') + "}}]}";
  };
  struct Case {
    const char *what;
    // A std::string keeps its length, so the bytes after an embedded NUL still reach the runner.
    std::string text;
    // Expected offsets count from 0: the NUL directly follows the valid text, so its offset equals
    // that text's size. The input of 100000 unclosed brackets expects the depth message, not a
    // syntax error, so depth has to be reported before the missing ends are noticed.
    std::string message;
  } cases[] = {
      {"data after a NUL byte", valid + std::string(1, '\0') + "{\"steps\": 5}",
       "scenario: not valid JSON: a NUL byte at offset " + std::to_string(valid.size())},
      {"one byte over 16 MiB", valid + std::string(cmos_sim::kMaxScenarioBytes + 1 - valid.size(), ' '),
       "scenario: longer than 16777216 bytes"},
      {"far over 16 MiB", std::string(cmos_sim::kMaxScenarioBytes * 3, '['),
       "scenario: longer than 16777216 bytes"},
      // The root, the steps, the step and the expect are four levels.
      {"nested 65 levels", nested(61),
       "step 2: field \"" + clipped("expect.state.fSTART") + "\": nested deeper than 64 levels"},
      {"nested far deeper", std::string(100000, '['),
       "scenario: field \"" + clipped("0") + "\": nested deeper than 64 levels"},
  };
  // Taken by reference because one of the texts is three times the size limit and a copy would be
  // costly.
  for (const Case &c : cases) {
    auto o = run_text(c.text);
    // One test covers all the cases, so each check prints the case's name, and EXPECT rather than
    // ASSERT lets the later cases run after a failure.
    EXPECT_EQ(o.status, cmos_sim::kExitScenario) << c.what;
    EXPECT_EQ(o.err, "cmos-sim: " + c.message + "\n") << c.what;
    EXPECT_TRUE(o.lines.empty()) << c.what;
  }
  // At the limits: 16 MiB exactly and 64 levels are read (the expect then
  // compares and fails: exit 1).
  auto full = run_text(valid + std::string(cmos_sim::kMaxScenarioBytes - valid.size(), ' '));
  EXPECT_EQ(full.status, cmos_sim::kExitOk) << full.err;
  // Has to be an ASSERT, since the next line indexes the first element and would read past an
  // empty vector.
  ASSERT_EQ(full.lines.size(), 1u);
  EXPECT_EQ(full.lines[0]["ev"], "load");
  // 60 arrays and the four outer levels make 64, one fewer than the refused case. Getting the exit
  // status of a failed expect, not that of a refused scenario, proves that the text passed the
  // depth check and the step ran.
  auto deep = run_text(nested(60));
  EXPECT_EQ(deep.status, cmos_sim::kExitExpect) << deep.err;
}

TEST(RunnerInput, AScenarioFileThatIsADirectoryOrMissingIsRefused) {
  struct Case {
    // Unlike the cases above, this message is the complete output, with prefix and newline. A
    // directory gets its own wording, apart from a path that does not exist.
    std::string path, message;
  } cases[] = {
      {testing::TempDir(), "cmos-sim: cannot read " + testing::TempDir() + ": a directory\n"},
      {"/nonexistent/scenario.json", "cmos-sim: cannot read /nonexistent/scenario.json\n"},
  };
  for (const Case &c : cases) {
    // Fresh streams for each case, so the comparison sees only that case's output.
    std::ostringstream trace, err;
    // Calls the runner's file entry point directly, since run_text is given the scenario's text
    // and would never open a path.
    EXPECT_EQ(cmos_sim::run_scenario_file(c.path, trace, err), cmos_sim::kExitScenario) << c.path;
    EXPECT_EQ(err.str(), c.message);
    EXPECT_TRUE(trace.str().empty());
  }
}

TEST(RunnerInput, NotJsonIsRefusedWithThePlace) {
  auto o = run_text("{\"steps\": [\"load\",]}");
  EXPECT_EQ(o.status, cmos_sim::kExitScenario);
  // Searches for fragments instead of comparing the whole text, which leaves the wording of the
  // parser's own explanation free to change.
  EXPECT_NE(o.err.find("cmos-sim: scenario: not valid JSON: "), std::string::npos) << o.err;
  // Columns count from 1: the comma after "load" is the 18th character, and the bracket that comes
  // where a value should is the 19th.
  EXPECT_NE(o.err.find("line 1, column 19"), std::string::npos) << o.err;
  EXPECT_TRUE(o.lines.empty());
}

// Uses three ways to write a step without fields: a bare name, a null body and an empty object.
// Both comment styles are mixed in, one of them before the root object.
TEST(RunnerInput, CommentsAndBareStepNamesAreAccepted) {
  auto o = run_text(R"(// a comment line
    {"board": {"trace": ["load", "unload"]},  /* a block comment */
     "steps": ["load", {"unload": null}, {"load": {}}]})");
  EXPECT_EQ(o.status, cmos_sim::kExitOk) << o.err;
  // The trace is restricted to load and unload events, so three steps give exactly three lines, in
  // step order.
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[0]["ev"], "load");
  EXPECT_EQ(o.lines[1]["ev"], "unload");
  EXPECT_EQ(o.lines[2]["ev"], "load");
}

}  // namespace
