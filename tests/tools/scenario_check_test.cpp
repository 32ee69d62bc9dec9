// A malformed scenario is refused as a whole before anything runs: exit status
// 2, one message naming the step and the field, and no trace at all.
#include <gtest/gtest.h>

#include <cctype>

#include "tests/tools/run_helper.h"

namespace {

using cmos_sim_test::run_text;

struct Malformed {
  const char *what;
  const char *scenario;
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
    {"wrong type", R"({"steps": ["load", {"open": {}}, {"ioctl": {"fd": 3, "cmd": "start"}}]})",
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
};

class MalformedScenario : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedScenario, IsRefusedBeforeAnythingRuns) {
  const Malformed &c = GetParam();
  auto o = run_text(c.scenario);
  EXPECT_EQ(o.status, cmos_sim::kExitScenario);
  EXPECT_EQ(o.err, std::string("cmos-sim: ") + c.message + "\n");
  EXPECT_TRUE(o.lines.empty()) << "first trace line: " << (o.lines.empty() ? "" : o.lines[0].dump());
}

INSTANTIATE_TEST_SUITE_P(Runner, MalformedScenario, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed> &param_info) {
                           std::string name;
                           for (const char *p = param_info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(RunnerInput, NotJsonIsRefusedWithThePlace) {
  auto o = run_text("{\"steps\": [\"load\",]}");
  EXPECT_EQ(o.status, cmos_sim::kExitScenario);
  EXPECT_NE(o.err.find("cmos-sim: scenario: not valid JSON: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("line 1, column 19"), std::string::npos) << o.err;
  EXPECT_TRUE(o.lines.empty());
}

TEST(RunnerInput, CommentsAndBareStepNamesAreAccepted) {
  auto o = run_text(R"(// a comment line
    {"board": {"trace": ["load", "unload"]},  /* a block comment */
     "steps": ["load", {"unload": null}, {"load": {}}]})");
  EXPECT_EQ(o.status, cmos_sim::kExitOk) << o.err;
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[0]["ev"], "load");
  EXPECT_EQ(o.lines[1]["ev"], "unload");
  EXPECT_EQ(o.lines[2]["ev"], "load");
}

}  // namespace
