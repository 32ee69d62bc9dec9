// The capture session in its steps: driven in slices with its observer, a
// command while streaming, tear-down by going, and the summary and outcome
// as functions of a record.
#include "tools/cmos-sim/capture_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tools/cmos-sim/capture.h"
#include "uapi/cmos.h"
#include "vboard/machine/machine.h"

namespace {

// Drives a CaptureSession step by step and checks the functions that turn a capture's record into
// a summary, an exit status and a line of text. The session tests share one order: set_up,
// bring_up, stream in slices with commands between them, then the tear-down, by call or by the
// destructor. Observer callbacks append what they hear to vectors in the test, and calls() reduces
// the events to short strings that can be compared as a list. The summary and outcome tests fill
// in a record by hand, so they need no board and their numbers can be worked out on paper.
cmos_sim::CaptureOptions small() {
  cmos_sim::CaptureOptions o;
  o.width = 160;
  o.height = 128;
  return o;
}

// The ioctl, close and unload events, as "ioctl 2", "close", "unload".
std::vector<std::string> calls(const std::vector<vb::json> &events) {
  // Load and open events are kept too. All other kinds are dropped, so an expected list stays
  // exact however many frame or register events come in between.
  std::vector<std::string> out;
  for (const vb::json &e : events) {
    const std::string ev = e["ev"];
    if (ev == "ioctl") out.push_back("ioctl " + std::to_string(e["cmd"].get<int>()));
    if (ev == "open" || ev == "close" || ev == "load" || ev == "unload") out.push_back(ev);
  }
  return out;
}

TEST(CaptureSession, StreamsInSlicesHandingOnEachFrameAndLevelAsItComes) {
  cmos_sim::CaptureOptions o = small();
  // With the automatic loop off, the level moves only at the start and on a command, so the counts
  // of level changes below can be exact.
  o.ae = false;
  o.brightness = 20;
  o.stream_count = 12;
  std::vector<cmos_sim::FrameRecord> seen;
  std::vector<cmos_sim::LevelChange> levels;
  std::vector<vb::json> events;
  cmos_sim::SessionObserver obs;
  obs.frame = [&](const cmos_sim::FrameRecord &f, const FrameHeader &h, const std::uint8_t *image) {
    EXPECT_EQ(h.width, 160);
    // Compared without a tolerance: the mean is taken again from the image handed over, so the
    // record, the header's size and the pixels must all belong to the same frame.
    EXPECT_EQ(cmos_sim::mean_luma(image, h.imageSize), f.mean_luma);
    seen.push_back(f);
  };
  obs.level = [&](const cmos_sim::LevelChange &c) { levels.push_back(c); };
  obs.event = [&](const vb::json &e) { events.push_back(e); };
  {
    // The inner block bounds the session's life. Its destructor still emits events, so the
    // observer and the vectors are declared outside and outlive it.
    cmos_sim::CaptureSession s(o, obs);
    ASSERT_TRUE(s.set_up());
    ASSERT_TRUE(s.bring_up());
    ASSERT_NE(s.machine(), nullptr);
    // In these lists "ioctl 1" is CMOS_START and "ioctl 2" is CMOS_STOP.
    EXPECT_EQ(calls(events), (std::vector<std::string>{"load", "open", "ioctl 1"}));
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].level, 20);

    // Slices of 100 ms until six frames have come; each slice hands on the
    // frames it delivered at once.
    int slices = 0;
    while (seen.size() < 6) {
      ASSERT_TRUE(s.stream(100 * vb::kMs));
      ++slices;
      EXPECT_EQ(seen.size(), s.record().frames.size());
    }
    // The loop ends at the sixth frame, so six slices at most means six frames within 600 ms of
    // virtual time.
    EXPECT_LE(slices, 6);
    // Exact equality: a slice moves the clock by just what it was asked for, and the time spent in
    // the bring-up is not counted. Five slices must read 500 ms.
    EXPECT_EQ(s.elapsed(), static_cast<vb::Nanos>(slices) * 100 * vb::kMs);

    // A command while streaming, through the driver: the level in force follows.
    struct cmos_data block = cmos_sim::start_block(o);
    block.brightLevel = 40;
    EXPECT_EQ(s.command(CMOS_SET_BRIGHTNESS, block), 0);
    EXPECT_EQ(s.level(), 40);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1].level, 40);
    EXPECT_EQ(levels[1].t_ns, s.record().start_ns + s.elapsed());
    block.brightLevel = 65;
    // 65 is one past the top of the range 1..64. -22 is -EINVAL, handed back unchanged instead of
    // being turned into an error of the session's own.
    EXPECT_EQ(s.command(CMOS_SET_BRIGHTNESS, block), -22) << "the driver's own result";

    // The observer collects the frames, so the body is empty. The loop relies on stream()
    // returning false once the count of 12 is reached; the last slice is cut short there and
    // delivers no thirteenth frame.
    while (s.stream(vb::kSec)) {
    }
    EXPECT_EQ(seen.size(), 12u) << "a count ends on its frame";
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].index, i);
    // Going tears it down: stop, close, unload, in that order.
  }
  const std::vector<std::string> all = calls(events);
  // Must be an ASSERT: with fewer than three entries, all.end() - 3 below would point before the
  // vector's start.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
            (std::vector<std::string>{"ioctl 2", "close", "unload"}));
  // 11 is CMOS_SET_BRIGHTNESS. Two events for the two commands, 40 and 65: a refused command
  // reaches the driver and is traced as well.
  EXPECT_EQ(std::count(all.begin(), all.end(), "ioctl 11"), 2);
}

TEST(CaptureSession, AFailedBringUpStillTakesDownWhatCameUp) {
  cmos_sim::CaptureOptions o = small();
  o.pool_buffers = 0;  // the start finds no buffer
  std::vector<vb::json> events;
  cmos_sim::SessionObserver obs;
  obs.event = [&](const vb::json &e) { events.push_back(e); };
  cmos_sim::CaptureSession s(o, obs);
  ASSERT_TRUE(s.set_up());
  // Load and open have succeeded by now and only the start fails, so there is something to take
  // down although the bring-up returned false.
  EXPECT_FALSE(s.bring_up());
  EXPECT_FALSE(s.stream(vb::kSec)) << "nothing to stream";
  struct cmos_data block = cmos_sim::start_block(o);
  EXPECT_EQ(s.command(CMOS_STOP, block), -1) << "open, not running";
  s.tear_down();
  EXPECT_EQ(s.machine(), nullptr);
  EXPECT_EQ(s.command(CMOS_STOP, block), -EBADF) << "closed";
  // The one "ioctl 2" is the command sent above while the file was open. The tear-down adds no
  // stop, since nothing was started, and the command after it finds no open file and leaves no
  // event.
  EXPECT_EQ(calls(events),
            (std::vector<std::string>{"load", "open", "ioctl 1", "ioctl 2", "close", "unload"}));
  const cmos_sim::CaptureResult r = s.result();
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.status, cmos_sim::kCaptureFailed);
  EXPECT_EQ(r.error, "start failed with -12 (no free frame buffer)");
}

// The live bench's way: opened without a start, streaming past the
// capture's length, the observer alone hearing of frames and levels, and
// the trace only of the kinds asked for.
TEST(CaptureSession, LiveModeOpensWithoutAStartStreamsOnAndKeepsNoRecordOfFrames) {
  cmos_sim::CaptureOptions o = small();
  o.ae = false;
  o.brightness = 20;
  // Half a second is the capture's own length. The test streams 200 ms and then ten times 100 ms,
  // which goes on past it only because the mode is open ended.
  o.seconds = 0.5;
  cmos_sim::SessionMode mode;
  mode.start = false;
  mode.open_ended = true;
  mode.record = false;
  // This filters what the observer hears, not what happens: the module is still loaded and
  // unloaded, but the lists below hold neither.
  mode.events = {vb::Ev::open, vb::Ev::ioctl, vb::Ev::close};
  std::vector<cmos_sim::FrameRecord> seen;
  std::vector<cmos_sim::LevelChange> levels;
  std::vector<vb::json> events;
  cmos_sim::SessionObserver obs;
  obs.frame = [&](const cmos_sim::FrameRecord &f, const FrameHeader &, const std::uint8_t *) {
    seen.push_back(f);
  };
  obs.level = [&](const cmos_sim::LevelChange &c) { levels.push_back(c); };
  obs.event = [&](const vb::json &e) { events.push_back(e); };
  cmos_sim::CaptureSession s(o, obs, mode);
  ASSERT_TRUE(s.set_up());
  ASSERT_TRUE(s.bring_up());
  EXPECT_EQ(calls(events), (std::vector<std::string>{"open"})) << "loaded and opened, not started";
  EXPECT_TRUE(levels.empty()) << "the level at the open is where changes count from";
  EXPECT_TRUE(s.stream(200 * vb::kMs)) << "streams while capture is stopped";
  EXPECT_TRUE(seen.empty());

  // Capture started by a command: the level it sets is a change.
  EXPECT_EQ(s.command(CMOS_START, cmos_sim::start_block(o)), 0);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].level, 20);
  // Twice the capture's length, and on.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.stream(100 * vb::kMs));
  ASSERT_GE(seen.size(), 20u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].index, i);
  // The counter runs on although the record keeps no frames, so with record off the number of
  // frames has to be read from taken and not from frames.size().
  EXPECT_EQ(s.record().taken, seen.size());
  EXPECT_TRUE(s.record().frames.empty());
  EXPECT_TRUE(s.record().levels.empty());
  EXPECT_FALSE(s.record().ran) << "the session did not start it";

  // This ends the streaming and no more: the next stream() returns false, while the driver is
  // still capturing, which is why the CMOS_STOP after it succeeds with 0.
  s.stop_soon("told to");
  EXPECT_FALSE(s.stream(vb::kMs));
  EXPECT_EQ(s.command(CMOS_STOP, cmos_sim::start_block(o)), 0);
  s.tear_down();
  EXPECT_EQ(calls(events), (std::vector<std::string>{"open", "ioctl 1", "ioctl 2", "close"}))
      << "no stop of its own at the tear-down; load and unload not asked for";
  EXPECT_TRUE(s.result().failures.empty());
}

TEST(CaptureSession, TheStartBlockCarriesTheOptionsAndOnlyTheModulesResolutions) {
  cmos_sim::CaptureOptions o;
  o.width = 640;
  o.height = 480;
  o.brightness = 7;
  o.color_r = 1;
  o.color_g = 2;
  o.color_b = 3;
  o.bitrate = 1024;
  o.mains_hz = 50;
  const struct cmos_data d = cmos_sim::start_block(o);
  EXPECT_EQ(d.resCode, CMOS_RES_640x480);
  EXPECT_EQ(d.brightLevel, 7);
  EXPECT_EQ(d.colorR, 1);
  EXPECT_EQ(d.colorG, 2);
  EXPECT_EQ(d.colorB, 3);
  EXPECT_EQ(d.bitRate, 1024);
  EXPECT_EQ(d.tabSelect, CMOS_TAB_50HZ);
  // A size of no resolution is refused, not taken for another.
  o.height = 240;
  // 640 and 240 each belong to an accepted size, but not to the same one, so the check has to look
  // at the pair.
  EXPECT_EQ(cmos_sim::check_options(o),
            "--res 640x240: not a capture size (accepted: 640x480, 320x240, 160x128)");
  EXPECT_EQ(cmos_sim::start_block(o).resCode, 0) << "no code, which the driver refuses";
}

// Sets only the time, given in milliseconds and stored in nanoseconds, and the mean luma.
cmos_sim::FrameRecord frame_at(std::uint64_t t_ms, double luma) {
  cmos_sim::FrameRecord f;
  f.t_ns = t_ms * vb::kMs;
  f.mean_luma = luma;
  return f;
}

TEST(CaptureSummary, IsAFunctionOfTheRecord) {
  cmos_sim::CaptureRecord r;
  r.ran = true;
  // The times are chosen for round results: 1100 - 100 ms gives virtual_s 1.0, and 2 s of board
  // time in 0.5 s of wall time gives a speed of 4.0. The speed uses the board's whole time, not
  // the captured second.
  r.start_ns = 100 * vb::kMs;
  r.stop_ns = 1100 * vb::kMs;
  r.board_ns = 2 * vb::kSec;
  r.taken = 3;
  r.written = 5;
  r.pool_delivered = 3;
  r.drops = {260 * vb::kMs, 310 * vb::kMs};
  r.ae = true;
  r.frames = {frame_at(200, 100), frame_at(250, 110), frame_at(300, 120.5)};
  r.levels = {{100 * vb::kMs, 32}, {150 * vb::kMs, 33}, {400 * vb::kMs, 30}};
  r.kernel_log = {"a", "b"};
  r.sensor_commits = 4;
  r.i2c_transactions = 40;
  r.wall_s = 0.5;
  const cmos_sim::CaptureSummary s = cmos_sim::summarize(r);
  EXPECT_EQ(s.delivered, 3u);
  EXPECT_EQ(s.written, 5u);
  EXPECT_EQ(s.dropped, 2u) << "the drops the board saw";
  EXPECT_DOUBLE_EQ(s.virtual_s, 1.0);
  EXPECT_DOUBLE_EQ(s.mean_fps, 3.0) << "the delivered rate: 3 frames in 1 s";
  EXPECT_EQ(s.level_start, 32);
  EXPECT_EQ(s.level_end, 30);
  // Three entries make two steps, because the first is the level at the start and not a change.
  EXPECT_EQ(s.level_steps, 2);
  EXPECT_EQ(s.level_min, 30);
  EXPECT_EQ(s.level_max, 33);
  EXPECT_DOUBLE_EQ(s.final_luma, 120.5);
  EXPECT_EQ(s.sensor_commits, 4u);
  EXPECT_EQ(s.i2c_transactions, 40u);
  EXPECT_EQ(s.kernel_messages, 2u);
  EXPECT_EQ(s.faults, 0u);
  EXPECT_DOUBLE_EQ(s.speed, 4.0);
  EXPECT_EQ(s.outcome, "");
  EXPECT_FALSE(s.settled) << "level 30 from 0.4 s to the stop at 1.1 s: not a second";
}

TEST(CaptureSummary, SaysWhetherAutomaticExposureSettled) {
  struct Case {
    bool ae;
    std::uint64_t last_change_ms;  // after the start at 0
    std::uint64_t stop_ms;
    const char *text;
  };
  // Settled takes a full second at the last level before the stop: a change at 1500 ms with the
  // stop at 2500 ms leaves 1000 ms and passes, one at 1501 ms leaves 999 ms and does not.
  for (const Case &c :
       {Case{true, 0, 3000, "settled at level 40 after 0.00 s"},
        Case{true, 1500, 2500, "settled at level 40 after 1.50 s"}, Case{true, 1501, 2500, "not settled"},
        Case{false, 0, 3000, "automatic exposure off"}}) {
    cmos_sim::CaptureRecord r;
    r.ran = true;
    r.ae = c.ae;
    r.stop_ns = c.stop_ms * vb::kMs;
    r.levels = {{0, 32}, {c.last_change_ms * vb::kMs, 40}};
    EXPECT_EQ(cmos_sim::exposure_text(cmos_sim::summarize(r)), c.text) << c.last_change_ms;
  }
}

TEST(CaptureOutcome, NamesTheDropsAndTheSignal) {
  struct Case {
    int status;
    int signal;
    std::uint64_t dropped;
    const char *error;
    const char *text;
  };
  // 130 is 128 plus SIGINT's number 2, as shells report it. Drops alone leave the status at 0 and
  // only add to the text.
  for (const Case &c : {Case{0, 0, 0, "", "completed"}, Case{0, 0, 3, "", "completed with 3 dropped"},
                        Case{130, SIGINT, 1, "interrupted by SIGINT", "interrupted by SIGINT, 1 dropped"},
                        Case{1, 0, 0, "no frame was delivered", "failed: no frame was delivered"}}) {
    cmos_sim::CaptureResult r;
    r.status = c.status;
    r.signal = c.signal;
    r.error = c.error;
    r.summary.dropped = c.dropped;
    EXPECT_EQ(cmos_sim::outcome_text(r), c.text);
  }
}

struct Judged {
  const char *what;
  std::function<void(cmos_sim::CaptureRecord &)> edit;
  int status;
  std::string error;
};

TEST(CaptureOutcome, TheFirstReasonWinsInAFixedOrder) {
  // Rows that set two reasons pin the ranking: a failed call beats an output error, that beats a
  // fault, and a fault beats the end reason; a size mismatch beats a trace error. A new reason
  // needs a row against its neighbours.
  const std::vector<Judged> cases = {
      {"ran to its end", [](cmos_sim::CaptureRecord &) {}, 0, ""},
      {"a call failed and the kernel said why",
       [](cmos_sim::CaptureRecord &r) {
         r.ran = false;
         r.frames.clear();
         r.failures = {"loading the module failed with -19 (sensor and block initialisation failed)"};
         r.kernel_log = {"cmos: Init CMOS Sensor failure"};
       },
       1,
       "loading the module failed with -19 (sensor and block initialisation failed)\n"
       "  kernel: cmos: Init CMOS Sensor failure"},
      {"no frame", [](cmos_sim::CaptureRecord &r) { r.frames.clear(); }, 1, "no frame was delivered"},
      {"the stream ended early", [](cmos_sim::CaptureRecord &r) { r.end_reason = "no frame came in 5 s"; }, 1,
       "no frame came in 5 s"},
      {"a fault before the end reason",
       [](cmos_sim::CaptureRecord &r) {
         r.end_reason = "late";
         r.faults = {"pool: double delivery", "x"};
       },
       1, "the board recorded 2 fault(s), the first: pool: double delivery"},
      {"an output before a fault",
       [](cmos_sim::CaptureRecord &r) {
         r.faults = {"f"};
         r.output_error = "v.y4m: writing failed";
       },
       1, "v.y4m: writing failed"},
      {"frames of another size", [](cmos_sim::CaptureRecord &r) { r.mismatched = 2; }, 1,
       "2 frame(s) came with another size than 160x128"},
      {"the trace last",
       [](cmos_sim::CaptureRecord &r) {
         r.trace_error = "t.jsonl: writing failed";
         r.mismatched = 1;
       },
       1, "1 frame(s) came with another size than 160x128"},
      {"a stop that failed first",
       [](cmos_sim::CaptureRecord &r) {
         r.failures = {"stop failed with -1 (refused: capture is not running)"};
         r.output_error = "x";
         // ran is still true in this row, so the kernel's lines stay out of the error. In the row
         // for the failed load it is false, and the log line follows the message.
         r.kernel_log = {"not appended: capture ran"};
       },
       1, "stop failed with -1 (refused: capture is not running)"},
  };
  for (const Judged &c : cases) {
    // The starting record is a good one, ran with a single frame, and gives status 0 and no error
    // until the row's edit changes it.
    cmos_sim::CaptureRecord r;
    r.ran = true;
    r.frames = {frame_at(0, 1)};
    c.edit(r);
    // Neither value is a valid answer, so a path through judge that leaves one of them unset shows
    // up, the successful path included.
    int status = -1;
    std::string error = "unset";
    // The options matter for the mismatch rows, whose message quotes the 160x128 asked for.
    cmos_sim::judge(small(), r, status, error);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
