// The runner on the board: what each step does, what it writes, and its exit
// status.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>

#include "tests/tools/run_helper.h"

namespace {

using cmos_sim_test::Outcome;
using cmos_sim_test::run_text;
using vb::json;

// Start at 320 x 240 on fd 3.
const char *kStart =
    R"({"ioctl": {"fd": 3, "cmd": 1, "arg": {"resCode": 9, "brightLevel": 32, "bitRate": 512,
         "colorR": 32, "colorG": 32, "colorB": 32, "tabSelect": 1}}})";

// Pastes both arguments into the scenario as raw JSON: `board` is a whole object, `list` is the
// steps separated by commas, without the brackets. steps("{}", "\"load\"") gives {"board": {},
// "steps": ["load"]}. Quoting and commas are up to the caller.
std::string steps(const std::string &board, const std::string &list) {
  return "{\"board\": " + board + ", \"steps\": [" + list + "]}";
}

TEST(Runner, EveryLineHasTimeAndKindAndTheDefaultKindsLeaveOutPoolTimerAndRegReads) {
  // An empty board object leaves the choice of trace kinds to the runner, which is what the test
  // is about.
  auto o = run_text(steps(
      "{}", std::string("\"load\", {\"open\": {\"minor\": 0}}, ") + kStart + ", {\"run\": {\"ms\": 200}}"));
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_FALSE(o.lines.empty());
  std::uint64_t last = 0;
  for (const json &l : o.lines) {
    // These two are ASSERTs because the lines below read both fields; looking up an absent key in
    // a const json object is undefined.
    ASSERT_TRUE(l.contains("t_us") && l["t_us"].is_number_unsigned()) << l.dump();
    ASSERT_TRUE(l.contains("ev") && l["ev"].is_string()) << l.dump();
    // Equal times are allowed, since several events can fall in the same microsecond.
    EXPECT_GE(l["t_us"].get<std::uint64_t>(), last) << "time runs backwards at " << l.dump();
    last = l["t_us"].get<std::uint64_t>();
    EXPECT_NE(l["ev"], "pool");
    EXPECT_NE(l["ev"], "timer");
    EXPECT_NE(l["ev"], "reg_read");
  }
  EXPECT_FALSE(o.events("reg").empty());
  EXPECT_FALSE(o.events("i2c").empty());
  EXPECT_FALSE(o.events("frame").empty());
}

TEST(Runner, TraceSettingChoosesTheKindsAndSetChangesThemLater) {
  auto o = run_text(
      steps(R"({"trace": ["load", "ioctl"]})", std::string("\"load\", {\"open\": {}}, ") + kStart +
                                                   R"(, {"set": {"trace": ["frame"]}}, {"run": {"frames": 2}},
                          {"ioctl": {"fd": 3, "cmd": 2}})"));
  ASSERT_EQ(o.status, 0) << o.err;
  // The set replaces the list instead of adding to it. Load and the first ioctl come from the old
  // list, the two frames from the new one, and the closing ioctl is no longer traced. The open is
  // in neither list.
  ASSERT_EQ(o.lines.size(), 4u);
  EXPECT_EQ(o.lines[0]["ev"], "load");
  EXPECT_EQ(o.lines[1]["ev"], "ioctl");
  EXPECT_EQ(o.lines[1]["cmd"], 1);
  EXPECT_EQ(o.lines[2]["ev"], "frame");
  EXPECT_EQ(o.lines[3]["ev"], "frame");
}

TEST(Runner, FilesAreNumberedFromThreeAndResultsComeFromTheModule) {
  // The order of the steps matters: fd 3 is closed first, so fd 4 alone keeps the first unload
  // from succeeding, and closing fd 4 lets the second one through.
  auto o = run_text(steps(R"({"trace": ["open", "close", "ioctl", "load", "unload"]})",
                          R"("load", {"open": {"minor": 0}}, {"open": {"minor": 1}}, {"open": {"minor": 2}},
                             {"ioctl": {"fd": 4, "cmd": 2}}, {"close": {"fd": 3}}, {"close": {"fd": 9}},
                             "unload", {"close": {"fd": 4}}, "unload")"));
  ASSERT_EQ(o.status, 0) << o.err;
  auto opens = o.events("open");
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0]["fd"], 3);
  EXPECT_EQ(opens[1]["fd"], 4);
  // A refused open gets no number; its fd is null and the reason is in the result.
  EXPECT_EQ(opens[2]["fd"], nullptr);
  EXPECT_EQ(opens[2]["result"], -6);  // minor above 1
  auto ioctls = o.events("ioctl");
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0]["result"], -1);  // stop while stopped
  auto closes = o.events("close");
  ASSERT_EQ(closes.size(), 3u);
  EXPECT_EQ(closes[1]["fd"], 9);
  // fd 9 was never opened. The failed close is reported in the trace and the scenario goes on.
  EXPECT_EQ(closes[1]["result"], -9);
  auto unloads = o.events("unload");
  ASSERT_EQ(unloads.size(), 2u);
  EXPECT_EQ(unloads[0]["result"], -16);  // fd 4 still open
  EXPECT_EQ(unloads[1]["result"], 0);
}

TEST(Runner, IoctlPassesTheParameterBlockOrAnUnreadableAddress) {
  // Each of the three peeks shows the state after one command, so the effect of a block can be
  // told from what the previous one left behind.
  auto o = run_text(steps(R"({"trace": ["state"]})", std::string("\"load\", {\"open\": {}}, ") + kStart + R"(,
      {"peek": "state"},
      {"ioctl": {"fd": 3, "cmd": 21, "arg": {"bitRate": 777}}}, {"peek": "state"},
      {"ioctl": {"fd": 3, "cmd": 21, "arg": "bad"}}, {"peek": "state"})"));
  ASSERT_EQ(o.status, 0) << o.err;
  auto states = o.events("state");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0]["cmos_data"], (json{{"resCode", 9},
                                          {"brightLevel", 32},
                                          {"bitRate", 512},
                                          {"colorR", 32},
                                          {"colorG", 32},
                                          {"colorB", 32},
                                          {"tabSelect", 1}}));
  // The new block replaces the old one as a whole: resCode was 9 from the start and is 0 now,
  // although this command named the bit rate alone.
  EXPECT_EQ(states[1]["cmos_data"]["bitRate"], 777);
  EXPECT_EQ(states[1]["cmos_data"]["resCode"], 0);  // fields left out are 0
  EXPECT_EQ(states[1]["sVideoInfo"]["bitRate"], 777);
  // Nothing readable at the address: the module either takes the block the
  // kernel's copy zeroed or refuses the command; a readable block would have
  // carried a bit rate.
  const bool zeroed = states[2]["cmos_data"]["bitRate"] == 0 && states[2]["sVideoInfo"]["bitRate"] == 0;
  // The 777 of the second command tells the two outcomes apart: a zeroed block brings the bit rate
  // to 0, a refused command leaves it at 777 with the rest of the block unchanged.
  const bool refused = states[2]["cmos_data"] == states[1]["cmos_data"];
  EXPECT_TRUE(zeroed || refused) << states[2].dump();
}

TEST(Runner, RunFramesStopsRightAfterTheLastFrameAsked) {
  auto o =
      run_text(steps(R"({"trace": ["frame", "state"]})", std::string("\"load\", {\"open\": {}}, ") + kStart +
                                                             R"(, {"run": {"frames": 1}}, {"peek": "state"},
                          {"run": {"frames": 3}}, {"peek": "state"})"));
  ASSERT_EQ(o.status, 0) << o.err;
  // One frame, a state, three frames, a state. A run that overshot would put an extra frame before
  // its peek and shift the indexes used below.
  ASSERT_EQ(o.lines.size(), 6u);
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(o.lines[i]["ev"], "frame") << i;
  EXPECT_EQ(o.lines[1]["ev"], "state");
  EXPECT_EQ(o.lines[5]["ev"], "state");
  // Stopped within one look (100 us) of the frame it waited for.
  for (int i : {1, 5})
    EXPECT_LE(o.lines[i]["t_us"].get<std::uint64_t>() - o.lines[i - 1]["t_us"].get<std::uint64_t>(), 100u);
  // A run that gives up on its frames says so in the error text; nothing there means both runs got
  // what they asked for.
  EXPECT_TRUE(o.err.empty()) << o.err;
}

TEST(Runner, RunFramesCountsFramesLeftOutOfTheTrace) {
  // "frame" is not in the list, so the run has to count deliveries themselves and not trace lines.
  auto o = run_text(steps(
      R"({"trace": ["ioctl", "state"]})",
      std::string("\"load\", {\"open\": {}}, ") + kStart + R"(, {"run": {"frames": 2}}, {"peek": "state"})"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.err.empty()) << o.err;
  ASSERT_EQ(o.lines.size(), 2u);
  // Two frames at 24 fps after the start, far from the 3 s cap.
  EXPECT_LT(o.lines[1]["t_us"].get<std::uint64_t>() - o.lines[0]["t_us"].get<std::uint64_t>(), 200000u);
}

TEST(Runner, RunFramesOnAStarvedPoolGivesUpAtItsCapAndGoesOn) {
  // With consume_ms null nothing gives delivered buffers back, so the pool runs dry.
  auto o = run_text(steps(R"({"consume_ms": null, "trace": ["frame", "ioctl"]})",
                          std::string("\"load\", {\"open\": {}}, ") + kStart +
                              R"(, {"run": {"frames": 5}}, {"ioctl": {"fd": 3, "cmd": 2}})"));
  // Giving up on frames is a note in the error text, not a failure: the status stays 0 and the
  // ioctl after the run is still carried out.
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.events("frame").size(), 2u);  // three buffers: one current, two delivered, then none free
  EXPECT_EQ(o.err, "cmos-sim: step 4 (run): 2 of 5 frames delivered in 6000 ms of virtual time; going on\n");
  auto stop = o.events("ioctl").back();
  EXPECT_EQ(stop["cmd"], 2);
  // The cap: 5 x 1 s + 1 s of virtual time, then the stop (a few calls long).
  EXPECT_NEAR(stop["t_us"].get<double>() - o.events("ioctl")[0]["t_us"].get<double>(), 6000000, 10);
}

TEST(Runner, RunMsAdvancesVirtualTimeByExactlyThat) {
  // The calls are there for their time stamps, one on each side of the run. 12.5 ms must come out
  // as 12500 us, so the fraction of a millisecond may not be dropped, and no other time may pass
  // between the stamps.
  auto o = run_text(steps(R"({"trace": ["call"]})", R"({"call": {"fn": "VDSPGetISR"}}, {"run": {"ms": 12.5}},
                          {"call": {"fn": "VDSPGetISR"}})"));
  ASSERT_EQ(o.status, 0) << o.err;
  auto calls = o.events("call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["t_us"].get<std::uint64_t>() - calls[0]["t_us"].get<std::uint64_t>(), 12500u);
}

TEST(Runner, IrqStepDeliversTheLineToItsHandlerAtOnce) {
  // With the DSP side silent, the only IRQ 11 is the step's; its handler
  // publishes the millisecond clock in the DSP word.
  auto o = run_text(steps(R"({"dsp_period_ms": 0, "trace": ["dsp", "state"]})",
                          std::string("\"load\", {\"open\": {}}, ") + kStart + R"(, {"run": {"ms": 100}},
                          {"irq": {"line": 11}}, {"peek": "state"})"));
  ASSERT_EQ(o.status, 0) << o.err;
  auto dsp = o.events("dsp");
  auto state = o.events("state");
  // Exactly one event shows both that the line reached its handler and that nothing else raised it
  // during the 100 ms run.
  ASSERT_EQ(dsp.size(), 1u);
  ASSERT_EQ(state.size(), 1u);
  // The load, the open and the start come before the run and take time of their own, so the clock
  // is already past 100.
  EXPECT_GT(dsp[0]["val"].get<std::uint32_t>(), 100u);  // milliseconds since load, past the 100 ms run
  EXPECT_EQ(dsp[0]["val"], state[0]["dsp_word"]);
  // The handler runs within the irq step itself, and the peek follows at practically the same
  // virtual time.
  EXPECT_LE(state[0]["t_us"].get<std::uint64_t>() - dsp[0]["t_us"].get<std::uint64_t>(), 1u);
}

TEST(Runner, CallReachesTheExportedFunctionAndReportsItsResult) {
  auto o =
      run_text(steps(R"({"trace": ["call", "reg", "dsp"]})",
                     R"({"call": {"fn": "VDSPSetISR", "args": [4294967295]}}, {"call": {"fn": "VDSPGetISR"}},
                             {"expect": {"result": 4294967295}},
                             {"call": {"fn": "OSDSetZoom", "args": [4, 3]}}, {"expect": {"result": -22}},
                             {"call": {"fn": "PreviewEnable"}}, {"expect": {"result": null}})"));
  // Status 0 also covers the three expect steps, since a failed one would end the run with another
  // status.
  ASSERT_EQ(o.status, 0) << o.err;
  auto calls = o.events("call");
  ASSERT_EQ(calls.size(), 4u);
  // The time is copied from the event itself, so the comparison fixes all the other fields and
  // also rejects extra ones.
  EXPECT_EQ(calls[0],
            (json{{"t_us", calls[0]["t_us"]}, {"ev", "call"}, {"fn", "VDSPSetISR"}, {"result", nullptr}}));
  EXPECT_EQ(calls[1]["result"], 4294967295u);
  EXPECT_EQ(calls[2]["result"], -22);
  EXPECT_EQ(o.events("dsp").at(0)["val"], 4294967295u);
  // PreviewEnable: ccdc 0x00 = 1, then preview 0x00 = 1.
  auto regs = o.events("reg");
  // There is no load step, so the stores of the set-up are absent and these two belong to
  // PreviewEnable alone.
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0], (json{{"t_us", regs[0]["t_us"]},
                           {"ev", "reg"},
                           {"block", "ccdc"},
                           {"off", 0},
                           {"name", "Enable"},
                           {"val", 1}}));
  EXPECT_EQ(regs[1], (json{{"t_us", regs[1]["t_us"]},
                           {"ev", "reg"},
                           {"block", "preview"},
                           {"off", 0},
                           {"name", "InputEnable"},
                           {"val", 1}}));
}

TEST(Runner, PeekRegsShowsEveryWrittenRegisterWithItsLastStore) {
  // Tracing "reg" from before the load lets the test see every store, which it needs to work out
  // the expected table for itself.
  auto o = run_text(steps(R"({"trace": ["reg", "regs"]})", R"("load", {"peek": "regs"})"));
  ASSERT_EQ(o.status, 0) << o.err;
  auto peeks = o.events("regs");
  ASSERT_EQ(peeks.size(), 1u);
  json last = json::object();
  json names = json::object();
  for (const json &r : o.events("reg")) {
    char key[8];
    // Offsets get at least two hex digits, so 6 becomes 0x06, the same form as the keys of the
    // peek.
    std::snprintf(key, sizeof key, "0x%02x", r["off"].get<unsigned>());
    // Events come in time order and a later store overwrites an earlier one under the same key,
    // which leaves the last value.
    last[r["block"].get<std::string>()][key] = r["val"];
    names[r["block"].get<std::string>()][key] = r["name"];
  }
  ASSERT_FALSE(last.empty());
  // Key order aside: every offset written with its last value and, under
  // "name", with the name its stores carried; blocks never written as empty
  // objects in both.
  for (const auto &[block, regs] : last.items()) {
    // nlohmann::json keeps its keys sorted, so converting both sides takes the order of the stores
    // out of the comparison.
    EXPECT_EQ(nlohmann::json(peeks[0][block]), nlohmann::json(regs)) << block;
    EXPECT_EQ(nlohmann::json(peeks[0]["name"][block]), nlohmann::json(names[block])) << block;
  }
  // The other direction: a block that the peek lists but no store touched must be empty. The time,
  // the kind and the name table are not blocks and are passed over.
  for (const auto &[block, regs] : peeks[0].items())
    if (block != "t_us" && block != "ev" && block != "name" && !last.contains(block)) {
      EXPECT_EQ(regs, json::object()) << block;
      EXPECT_EQ(peeks[0]["name"][block], json::object()) << block;
    }
  // Both tables above come from the same run; these literals tie them to known registers.
  EXPECT_EQ(peeks[0]["encoder"]["0x00"], 0x4067);
  EXPECT_EQ(peeks[0]["name"]["encoder"]["0x00"], "Mode");
  EXPECT_EQ(peeks[0]["name"]["encoder"]["0x02"], nullptr);  // written by the set-up, no meaning given
  EXPECT_EQ(peeks[0]["name"]["timer1"]["0x06"], "Period");
}

TEST(Runner, PeekSensorShowsTheRegistersTheSensorWasWritten) {
  // The peek directly follows the load, so the values come from the load alone, before any start.
  auto o = run_text(steps(R"({"trace": ["sensor"]})", R"("load", {"peek": "sensor"})"));
  ASSERT_EQ(o.status, 0) << o.err;
  auto s = o.events("sensor");
  ASSERT_EQ(s.size(), 1u);
  ASSERT_TRUE(s[0].contains("regs"));
  // The array is indexed by register number.
  EXPECT_EQ(s[0]["regs"][19], 0x63);  // SYS[19] of the load-time commit
  EXPECT_EQ(s[0]["regs"][21], 0x70);
}

TEST(Runner, FailedExpectWritesItsEventAndStopsWithStatusOne) {
  auto o = run_text(steps(R"({"trace": ["load", "unload"]})",
                          R"("load", {"expect": {"result": 0, "state.AdjExpLevel": 31}}, "unload")"));
  EXPECT_EQ(o.status, cmos_sim::kExitExpect);
  ASSERT_EQ(o.lines.size(), 2u);  // the unload never ran
  json failed = o.lines[1];
  // The event is written although the trace list does not name its kind.
  EXPECT_EQ(failed["ev"], "expect_failed");
  // Steps are counted from 1: the load is 1 and the expect is 2, as in the error text.
  EXPECT_EQ(failed["step"], 2);
  EXPECT_EQ(failed["key"], "state.AdjExpLevel");
  EXPECT_EQ(failed["expected"], 31);
  EXPECT_EQ(failed["actual"], 32);
  EXPECT_EQ(o.err, "cmos-sim: step 2 (expect): state.AdjExpLevel is 32, expected 31\n");
}

TEST(Runner, ExpectResultNamesTheLastStepBeforeTheExpects) {
  // The second expect still checks the load's 0, because the expect in between does not count as
  // the last step. After the refused open the result is -6. A wrong rule would show as a status
  // other than 0.
  auto o = run_text(
      steps(R"({"trace": []})", R"("load", {"expect": {"state.fSTART": -1}}, {"expect": {"result": 0}},
                          {"open": {"minor": 5}}, {"expect": {"result": -6}})"));
  EXPECT_EQ(o.status, 0) << o.err;
  // An empty list turns off every kind, and no expect failed to add its own event.
  EXPECT_TRUE(o.lines.empty());
}

TEST(Runner, SetChangesTheBoardFromNowOn) {
  // IRQ 4 held by another driver: the start's test handler cannot have it.
  auto o = run_text(steps(R"({"trace": ["ioctl", "irq"]})", std::string("\"load\", {\"open\": {}}, ") +
                                                                R"({"set": {"irq_busy": [4]}}, )" + kStart));
  ASSERT_EQ(o.status, 0) << o.err;
  auto irqs = o.events("irq");
  ASSERT_FALSE(irqs.empty());
  EXPECT_EQ(irqs[0]["op"], "request");
  EXPECT_EQ(irqs[0]["line"], 4);
  // The refused request reaches the caller: the start fails with a result of its own, -6, and not
  // with the -16 of the request.
  EXPECT_EQ(irqs[0]["result"], -16);
  EXPECT_EQ(o.events("ioctl").at(0)["result"], -6);
}

// Exported functions called out of turn by another module, with no current
// buffer: nothing is stamped, no buffer is handed on, and the board sees no
// misuse.
TEST(Runner, ExportedFrameCallsOutOfTurnDoNothingHarmful) {
  // CMOSInitIRQ puts the handlers in place without a start, so the two irq steps reach them while
  // fSTART is still -1.
  auto o = run_text(steps(R"({"trace": ["call", "pool", "frame", "fault"]})",
                          R"("load", {"call": {"fn": "CMOSSetVideoData"}}, {"call": {"fn": "CMOSInitIRQ"}},
                             {"irq": {"line": 4}}, {"irq": {"line": 5}}, {"expect": {"state.fSTART": -1}},
                             {"peek": "state"})"));
  ASSERT_EQ(o.status, 0) << o.err;
  auto calls = o.events("call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["fn"], "CMOSSetVideoData");
  EXPECT_EQ(calls[0]["result"], nullptr);
  EXPECT_EQ(calls[1]["result"], 0);
  // The text after the check is evaluated only when it fails, when there is at least one fault for
  // at(0) to find.
  EXPECT_TRUE(o.events("fault").empty()) << o.events("fault").at(0).dump();
  EXPECT_TRUE(o.events("frame").empty());  // nothing current at IRQ 5: nothing delivered
  auto pool = o.events("pool");
  ASSERT_EQ(pool.size(), 1u);  // IRQ 4 armed one buffer
  EXPECT_EQ(pool[0]["op"], "get");
}

// The scenario's virtual time limit holds at run time too: a frames step (or
// any step) that would go past it ends the run there with exit 3.
TEST(Runner, VirtualTimeLimitEndsTheRunWhereItIsSpent) {
  // `message` is the expected end of the error text, and `frames_before_stop` counts the frames
  // traced up to the limit. The starved pool delivers two and then waits; its own cap for 1000000
  // frames lies far beyond the 2 s, so the limit ends the run. In the second case the unanswered
  // sensor makes the load slow enough that 900 ms more pass the 1 s.
  struct Case {
    const char *what;
    std::string board, steps, message;
    std::size_t frames_before_stop;
  } cases[] = {
      {"frames on a starved pool", R"({"max_virtual_s": 2, "consume_ms": null, "trace": ["frame", "state"]})",
       std::string("\"load\", {\"open\": {}}, ") + kStart +
           R"(, {"run": {"frames": 1000000}}, {"peek": "state"})",
       "cmos-sim: step 4 (run): the scenario's virtual time limit of 2 s is spent; stopping\n", 2},
      {"a slow load, then a run", R"({"max_virtual_s": 1, "sensor": {"ack": "never"}, "trace": ["state"]})",
       R"("load", {"run": {"ms": 900}}, {"peek": "state"})",
       "cmos-sim: step 2 (run): the scenario's virtual time limit of 1 s is spent; stopping\n", 0},
      // The load's few milliseconds and the run's 999 add up to more than the second.
      {"a run past the limit", R"({"max_virtual_s": 1, "trace": ["state"]})",
       R"("load", {"run": {"ms": 999}}, {"peek": "state"})",
       "cmos-sim: step 2 (run): the scenario's virtual time limit of 1 s is spent; stopping\n", 0},
  };
  for (const Case &c : cases) {
    auto o = run_text(steps(c.board, c.steps));
    EXPECT_EQ(o.status, cmos_sim::kExitBoard) << c.what;
    // Compares just the tail, as other messages may come first. The min keeps the start from going
    // below zero: an error text shorter than the message is compared whole and fails readably,
    // where a wrapped position would throw.
    EXPECT_EQ(o.err.substr(o.err.size() - std::min(o.err.size(), c.message.size())), c.message) << c.what;
    // The peek is the last step of each case, so a state event would mean the run went on past the
    // limit.
    EXPECT_TRUE(o.events("state").empty()) << c.what << ": the steps after the limit ran";
    EXPECT_EQ(o.events("frame").size(), c.frames_before_stop) << c.what;
  }
}

// A stream that takes `room` bytes and then fails, as a full disk does.
class FullAfter : public std::streambuf {
 public:
  // No buffer is ever set up, so every single character goes through overflow() and the count of
  // bytes is exact.
  explicit FullAfter(std::size_t room) : room_(room) {}

 protected:
  // Returning eof reports the failure, on which the ostream sets its bad bit; returning the
  // character reports success. The bytes are counted and dropped.
  int_type overflow(int_type c) override {
    if (room_ == 0 || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    --room_;
    return c;
  }

 private:
  std::size_t room_;
};

TEST(Runner, ATraceOrWaveformThatCannotBeWrittenIsExitThree) {
  const std::string text = steps(R"({"trace": ["load", "unload"]})", R"("load", "unload", "load")");
  // With 0 the very first byte fails, with 10 the first line breaks off in the middle, and with 40
  // the failure comes before the three events are out. The message must be the same each time and
  // appear once.
  for (std::size_t room : {0, 10, 40}) {
    FullAfter buf(room);
    std::ostream trace(&buf);
    std::istringstream in(text);
    std::ostringstream err;
    EXPECT_EQ(cmos_sim::run_scenario(in, trace, err), cmos_sim::kExitBoard) << room;
    EXPECT_EQ(err.str(), "cmos-sim: cannot write the trace (standard output closed or full)\n") << room;
  }
  cmos_sim::RunOptions full;
  // On Linux this device can be opened, but each write to it fails for lack of space, so the error
  // comes up when the waveform is written and not when the file is opened.
  full.vcd_path = "/dev/full";
  auto o = run_text(steps(R"({"trace": ["load"]})", R"("load")"), full);
  EXPECT_EQ(o.status, cmos_sim::kExitBoard);
  EXPECT_EQ(o.err, "cmos-sim: cannot write VCD file /dev/full: No space left on device\n");
  ASSERT_EQ(o.lines.size(), 1u);  // the trace itself is whole
}

}  // namespace
