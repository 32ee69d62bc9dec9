// The capture command end to end on the board, its options, and the
// user-space layer it is written against. Outputs are read back with tools
// the capture did not write (ffprobe and ffmpeg).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "driver/state.h"
#include "tests/support/board_test.h"
#include "tests/tools/report_test.h"
#include "tools/cmos-sim/capture.h"
#include "tools/cmos-sim/trace_kinds.h"
#include "uapi/cmos.h"
#include "vboard/user/user.h"

namespace {

using capture_test::Ran;
using capture_test::ScratchDir;
using capture_test::Y4m;

// Exercises the capture at three depths: the user-space calls against a loaded driver,
// capture_main and run_capture called in the process, and the built tool run from a command line
// with its status and both output streams kept. Tests that run the tool compare whole lines of
// text, so a change of wording in a message or in the summary has to be made here too. Files go to
// a scratch directory of the test's own and are read back by parsing them here or with ffprobe,
// ffmpeg or sigrok-cli. Time is virtual, which is why exact frame counts and times can be
// expected.
const std::string kBinary = CMOS_BINARY_DIR "/tools/cmos-sim/cmos-sim";

// ---- the user-space layer -------------------------------------------------------

class UserLayer : public vbtest::BoardTest {};

TEST_F(UserLayer, KnowsTheTwoDeviceNodesOnly) {
  struct Case {
    const char *path;
    bool found;
    unsigned int minor;
  };
  // The paths that are refused are near misses: the next number, no number, no directory, nothing
  // at all. Their minor of 0 is a filler that is not compared.
  for (const Case &c :
       {Case{"/dev/cmos0", true, 0}, Case{"/dev/cmos1", true, 1}, Case{"/dev/cmos2", false, 0},
        Case{"/dev/cmos", false, 0}, Case{"cmos0", false, 0}, Case{"", false, 0}}) {
    // 99 is the minor of neither node, so a lookup that reports success without setting it fails
    // the comparison.
    unsigned int major = 0, minor = 99;
    EXPECT_EQ(vb::user::lookup_node(c.path, major, minor), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(major, 70u) << c.path;
      EXPECT_EQ(minor, c.minor) << c.path;
    }
  }
  // An unknown name and a null path both come back as -ENOENT, not as a crash or a descriptor.
  EXPECT_EQ(vb::user::open("/dev/cmos2"), -ENOENT);
  EXPECT_EQ(vb::user::open(nullptr), -ENOENT);
}

TEST_F(UserLayer, OpeningBeforeTheModuleIsLoadedFindsNoDriver) {
  // The name is a known one, so the answer is -ENODEV and not the -ENOENT of an unknown path: the
  // node is there, but nothing is registered behind it until load() has run.
  EXPECT_EQ(vb::user::open("/dev/cmos0"), -ENODEV);
}

TEST_F(UserLayer, IoctlHandsTheCallersBlockToTheDriverThroughUserMemory) {
  ASSERT_EQ(m.load(), 0);
  const int fd = vb::user::open("/dev/cmos1");
  // Descriptors start at 3, since 0 to 2 are by custom the standard streams.
  ASSERT_EQ(fd, 3);
  struct cmos_data d {};
  d.resCode = CMOS_RES_160x128;
  d.brightLevel = 20;
  d.bitRate = 1024;
  // A value in the reserved field lets the memcmp below show that the block arrives whole, and not
  // just the fields that have a meaning.
  d.reserved0 = 0xaaaa;
  d.colorR = 10;
  d.colorG = 40;
  d.colorB = 64;
  d.tabSelect = CMOS_TAB_50HZ;
  clear();
  EXPECT_EQ(vb::user::ioctl(fd, CMOS_START, d), 0);
  // The driver runs in the same process, so its state can be read directly after the call. The two
  // checks after it show that the values were also taken into use and not merely stored.
  EXPECT_EQ(std::memcmp(&cmos.cmos_data, &d, sizeof d), 0) << "the driver's copy of the block";
  EXPECT_EQ(cmos.sVideoInfo.width, 160);
  EXPECT_EQ(cmos.sVideoInfo.brightLevel, 20);
  const auto ioctls = events(vb::Ev::ioctl);
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0]["fd"], fd);
  EXPECT_EQ(ioctls[0]["cmd"], CMOS_START);
  EXPECT_EQ(ioctls[0]["result"], 0);

  EXPECT_EQ(vb::user::ioctl(fd, CMOS_STOP, d), 0);
  EXPECT_EQ(vb::user::ioctl(fd, CMOS_STOP, d), -1) << "stopped: every command but start is refused";
  EXPECT_EQ(cmos.fSTART, kOff);

  EXPECT_EQ(vb::user::close(fd), 0);
  // The second close and the ioctl after it use a number that was valid a moment ago. Both must
  // give -EBADF, and the open-file count must end at zero and not be taken down twice.
  EXPECT_EQ(vb::user::close(fd), -EBADF);
  EXPECT_EQ(vb::user::ioctl(fd, CMOS_START, d), -EBADF);
  EXPECT_EQ(m.kernel().open_files(), 0u);
}

// ---- options ----------------------------------------------------------------------

struct Refusal {
  // As capture_main takes them, without the subcommand's own name in front.
  std::vector<std::string> args;
  std::string message;  // the whole line on standard error
};

class CaptureRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(CaptureRefuses, AnOptionOutOfRangeBeforeAnythingRuns) {
  ScratchDir dir;
  std::vector<std::string> args = GetParam().args;
  // The report directory is the witness: a run that got past the options would create it. Coming
  // last, it also follows the options left without a value, so in "--brightness --report DIR" the
  // next option must not be swallowed as the number.
  args.insert(args.end(), {"--report", dir / "report"});
  std::ostringstream out, err;
  // The last argument says whether standard error is a terminal. With false there is no progress
  // bar, so err can be compared whole.
  EXPECT_EQ(cmos_sim::capture_main(args, out, err, false), cmos_sim::kCaptureUsage);
  EXPECT_EQ(err.str(), "cmos-sim capture: " + GetParam().message + "\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "report")) << "nothing ran";
}

// Limits are tried just outside, as 0 and 65 for 1..64. The wording follows the kind of value:
// letters are "not a number", 2.5 for an integer is "not a whole number", and an integer too large
// for 64 bits is "out of range". 1e400 shows the difference: not whole for --bitrate, out of range
// for --light. A long value is cut for the message: of 100 nines 77 are kept, and with the three
// dots that makes 80 characters.
INSTANTIATE_TEST_SUITE_P(
    Options, CaptureRefuses,
    ::testing::Values(
        Refusal{{"--res", "800x600"},
                "--res 800x600: not a capture size (accepted: 640x480, 320x240, 160x128)"},
        Refusal{{"--brightness", "0"}, "--brightness 0: out of range (accepted: 1..64)"},
        Refusal{{"--brightness", "65"}, "--brightness 65: out of range (accepted: 1..64)"},
        Refusal{{"--color", "32,0,32"}, "--color 32,0,32: out of range (accepted: R,G,B each 1..64)"},
        Refusal{{"--color", "1,65,1"}, "--color 1,65,1: out of range (accepted: R,G,B each 1..64)"},
        Refusal{{"--color", "32,32"}, "--color 32,32: expected R,G,B, three levels 1..64"},
        Refusal{{"--bitrate", "0"}, "--bitrate 0: out of range (accepted: 1..1024)"},
        Refusal{{"--bitrate", "1025"}, "--bitrate 1025: out of range (accepted: 1..1024)"},
        Refusal{{"--mains", "55"}, "--mains 55: out of range (accepted: 60 or 50)"},
        Refusal{{"--light", "-0.5"}, "--light -0.5: out of range (accepted: 0..16)"},
        Refusal{{"--light", "17"}, "--light 17: out of range (accepted: 0..16)"},
        Refusal{{"--seconds", "0"}, "--seconds 0: out of range (accepted: more than 0, up to 3600)"},
        Refusal{{"--seconds", "1e-300"},
                "--seconds 1e-300: out of range (accepted: more than 0, up to 3600)"},
        Refusal{{"--stream-count", "0"}, "--stream-count 0: out of range (accepted: 1..1000000)"},
        Refusal{{"--snapshot-every", "0"}, "--snapshot-every 0: out of range (accepted: 1..1000000)"},
        Refusal{{"--stream-to", "out.avi"}, "--stream-to out.avi: the file name must end in .y4m or .uyvy"},
        Refusal{{"--scene", "stripes"},
                "--scene stripes: unknown scene (accepted: bars, gradient, checker, checker-moving, grey, or "
                "FILE.png)"},
        Refusal{{"--scene", "/nonexistent/picture.png"}, "--scene /nonexistent/picture.png: no such file"},
        Refusal{{"--pool-buffers", "4"}, "--pool-buffers 4: out of range (accepted: 0..3)"},
        // Conversions in the tool's words; a value too large is quoted as given, never clamped.
        Refusal{{"--brightness", "abc"}, "--brightness abc: not a number (accepted: 1..64)"},
        Refusal{{"--brightness", "9223372036854775808"},
                "--brightness 9223372036854775808: out of range (accepted: 1..64)"},
        Refusal{{"--brightness", "2.5"}, "--brightness 2.5: not a whole number (accepted: 1..64)"},
        Refusal{{"--color", "1,99999999999999999999,1"},
                "--color 1,99999999999999999999,1: out of range (accepted: R,G,B each 1..64)"},
        Refusal{{"--color", "1,x,1"}, "--color 1,x,1: expected R,G,B, three levels 1..64"},
        Refusal{{"--bitrate", "1e400"}, "--bitrate 1e400: not a whole number (accepted: 1..1024)"},
        Refusal{{"--mains", "fifty"}, "--mains fifty: not a number (accepted: 60 or 50)"},
        Refusal{{"--light", "bright"}, "--light bright: not a number (accepted: 0..16)"},
        Refusal{{"--light", "1e400"}, "--light 1e400: out of range (accepted: 0..16)"},
        Refusal{{"--stream-count", "1e3"}, "--stream-count 1e3: not a whole number (accepted: 1..1000000)"},
        Refusal{{"--stream-count", "18446744073709551617"},
                "--stream-count 18446744073709551617: out of range (accepted: 1..1000000)"},
        Refusal{{"--seconds", "soon"}, "--seconds soon: not a number (accepted: more than 0, up to 3600)"},
        Refusal{{"--max-drops", "-1"}, "--max-drops -1: out of range (accepted: 0..1000000000)"},
        Refusal{{"--max-drops", "many"}, "--max-drops many: not a number (accepted: 0..1000000000)"},
        Refusal{{"--snapshot-every", "x"}, "--snapshot-every x: not a number (accepted: 1..1000000)"},
        Refusal{
            {"--sensor-ack", "2147483648"},
            "--sensor-ack 2147483648: out of range (accepted: always, never or a byte count 0..1000000000)"},
        Refusal{{"--sensor-ack", "-1"},
                "--sensor-ack -1: out of range (accepted: always, never or a byte count 0..1000000000)"},
        Refusal{
            {"--sensor-ack", "sometimes"},
            "--sensor-ack sometimes: not a number (accepted: always, never or a byte count 0..1000000000)"},
        Refusal{{"--pool-buffers", "99999999999999999999"},
                "--pool-buffers 99999999999999999999: out of range (accepted: 0..3)"},
        Refusal{{"--consume-ms", "slow"}, "--consume-ms slow: not a number (accepted: 0..60000 or never)"},
        Refusal{{"--brightness", std::string(100, '9')},
                "--brightness " + std::string(77, '9') + "...: out of range (accepted: 1..64)"},
        // The command line's shape.
        Refusal{{"--frobnicate"}, "--frobnicate: no such option (cmos-sim capture --help lists them)"},
        Refusal{{"--seed", "1"}, "--seed: no such option (cmos-sim capture --help lists them)"},
        Refusal{{"stray"}, "stray: unexpected argument (cmos-sim capture --help lists the options)"},
        Refusal{{"--stream-count", "5", "--seconds", "1"}, "--stream-count and --seconds: give one of them"},
        Refusal{{"--ae", "--no-ae"}, "--ae and --no-ae: give one of them"},
        Refusal{{"--res", "160x128", "--res", "640x480"}, "--res: given more than once"},
        Refusal{{"--at", "5s"},
                "--at: missing its value T NAME=VALUE (cmos-sim capture --help lists the options)"},
        Refusal{{"--at", "5s", "light=1", "6s"},
                "--at 6s: expected a time and a setting, as --at 5s light=0.25"},
        Refusal{{"--module", "mips"}, "--module mips: expected host or arm"},
        Refusal{
            {"--at", "5", "sensor-ack=99999999999999999999"},
            "--at 5 sensor-ack=99999999999999999999: out of range (accepted: always, never or a byte count "
            "0..1000000000)"},
        Refusal{{"--at", "5", "light=abc"}, "--at 5 light=abc: not a number (accepted: 0..16)"},
        Refusal{{"--trace-kinds", "frame"}, "--trace-kinds frame: goes with --trace FILE"},
        Refusal{{"--trace", "/dev/null", "--trace-kinds", "frame,,ioctl"},
                "--trace-kinds frame,,ioctl: unknown event kind \"\" (accepted: all, or any of load, unload, "
                "open, close, ioctl, call, reg, reg_read, i2c, printk, irq, frame, pool, timer, dsp, fault, "
                "state, regs, sensor, expect_failed, cpu_fault, drop)"},
        Refusal{{"--trace", "/dev/null", "--trace-kinds", "frame,"},
                "--trace-kinds frame,: expected kinds separated by commas, as load,ioctl,frame"},
        Refusal{{"--brightness"},
                "--brightness: missing its value N (cmos-sim capture --help lists the options)"}));

TEST(CaptureCommand, RefusesAScenePictureItCannotRead) {
  ScratchDir dir;
  // The file has to exist, or the "no such file" refusal would come first. The temporary stream is
  // closed at the end of the statement, so the content is on disk before the capture looks.
  std::ofstream(dir / "scene.png") << "not a picture";
  std::ostringstream out, err;
  EXPECT_EQ(cmos_sim::capture_main({"--scene", dir / "scene.png"}, out, err, false), cmos_sim::kCaptureUsage);
  // rfind with position 0 is a test for a prefix, used in this way throughout: the reader's own
  // reason at the end of the line is left open.
  EXPECT_EQ(err.str().rfind("cmos-sim capture: --scene " + (dir / "scene.png") + ": cannot read PNG file", 0),
            0u)
      << err.str();
}

#if defined(CMOS_WITH_PNG)
// The options take in a picture's header only; its pixels are decoded once,
// by the board, and a picture whose data is cut off fails the capture there
// with the reason.
TEST(CaptureCommand, APictureWhoseDataIsCutOffFailsTheBoardSetUp) {
  ScratchDir dir;
  // 4 x 4 8-bit RGB, then an empty deflate block where 52 bytes of pixels belong.
  const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                               0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02,
                               0x00, 0x00, 0x00, 0x26, 0x93, 0x09, 0x29, 0x00, 0x00, 0x00, 0x07, 0x49, 0x44,
                               0x41, 0x54, 0x78, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xe3, 0xab, 0x84, 0x32,
                               0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // Written in binary and by size, since the array has zero bytes in it that would end a C string.
  // The 52 bytes that the header promises are 4 rows of one filter byte and 4 x 3 samples.
  std::ofstream(dir / "cut.png", std::ios::binary).write(reinterpret_cast<const char *>(png), sizeof png);
  Ran ran = capture_test::run(dir, kBinary + " capture -q --seconds 0.1 --scene " + (dir / "cut.png"));
  // The status is that of a failed capture and not of wrong usage, which is how the test tells
  // that the options accepted the file.
  EXPECT_EQ(ran.status, cmos_sim::kCaptureFailed);
  EXPECT_EQ(ran.err, "cmos-sim capture: the board could not be set up: scene: cannot decode PNG file '" +
                         (dir / "cut.png") + "': Not enough image data\n");
}
#endif

TEST(CaptureCommand, TheToolsExitStatusIsTheCommands) {
  ScratchDir dir;
  Ran refused = capture_test::run(dir, kBinary + " capture --bitrate 2000");
  // Plain numbers here, where other tests use the constants: a script sees only the number, so a
  // constant that changed its value must fail a test.
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "cmos-sim capture: --bitrate 2000: out of range (accepted: 1..1024)\n");
  EXPECT_EQ(refused.out, "");

  Ran ran =
      capture_test::run(dir, kBinary +
                                 " capture --res 160x128 --stream-count 5 --brightness 20 --color 10,20,30 "
                                 "--no-ae --mains 50");
  EXPECT_EQ(ran.status, 0) << ran.err;
  // The match ends after "5 delivered, " because the figures that follow depend on the run. The
  // bit rate was not given, so 512 is the default.
  EXPECT_EQ(
      ran.out.rfind("capture   160x128, brightness 20, colour 10,20,30, bit rate 512, 50 Hz table, automatic "
                    "exposure off\nframes    5 delivered, ",
                    0),
      0u)
      << ran.out;
  EXPECT_EQ(ran.err, "") << "standard error is not a terminal: no progress";

  Ran help = capture_test::run(dir, kBinary + " capture --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "") << "the help goes to standard output, as every command's does";
  // The search strings carry the defaults, so a changed default fails here as well. The two
  // exposure switches are tied to the start of a line, with its newline and indent, so that a
  // mention of them in another option's text does not count.
  for (const char *option : {"--res WxH=320x240",
                             "--brightness N=32",
                             "--color R,G,B=32,32,32",
                             "--bitrate N=512",
                             "--mains HZ=60",
                             "\n  --ae ",
                             "\n  --no-ae ",
                             "--scene SCENE=bars",
                             "--light X=1",
                             "--stream-count N",
                             "--seconds S",
                             "--stream-to FILE",
                             "--snapshots DIR",
                             "--snapshot-every N=30",
                             "--report DIR",
                             "--trace FILE",
                             "--trace-kinds LIST",
                             "(default: all but reg_read,pool,timer)",
                             "--vcd FILE",
                             "--rt",
                             "--quiet",
                             "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(help.out.find("{false}"), std::string::npos) << "--ae and --no-ae shown plainly";
  EXPECT_EQ(help.out.find("--sensor-ack"), std::string::npos) << "fault injection stays hidden";
}

TEST(CaptureCommand, ShowsProgressOnATerminalOnlyAndTheSummaryUnlessQuiet) {
  const std::vector<std::string> args = {"--res", "160x128", "--stream-count", "10"};
  {
    std::ostringstream out, err;
    ASSERT_EQ(cmos_sim::capture_main(args, out, err, true), cmos_sim::kCaptureOk) << err.str();
    // The carriage return takes the cursor back to the start of the line, so each update
    // overwrites the one before.
    EXPECT_EQ(err.str().rfind("\r[", 0), 0u) << "a bar redrawn in place";
    EXPECT_NE(err.str().find("/10 frames"), std::string::npos);
    EXPECT_NE(err.str().find(" level "), std::string::npos);
    EXPECT_NE(err.str().find(" luma "), std::string::npos);
    // The last four characters are a carriage return and the three of the escape sequence ESC [ K,
    // which erases to the end of the line. Without them the rest of a bar would stay beside the
    // summary.
    EXPECT_EQ(err.str().substr(err.str().size() - 4), "\r\x1b[K") << "and cleared at the end";
    EXPECT_EQ(out.str().rfind("capture   160x128, brightness 32, colour 32,32,32, bit rate 512, 60 Hz table, "
                              "automatic exposure on\nframes    10 delivered, ",
                              0),
              0u)
        << out.str();
  }
  {
    std::ostringstream out, err;
    ASSERT_EQ(cmos_sim::capture_main(args, out, err, false), cmos_sim::kCaptureOk);
    EXPECT_EQ(err.str(), "") << "not a terminal: the summary only";
    EXPECT_NE(out.str().find("\nwall      "), std::string::npos);
  }
  {
    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    std::ostringstream out, err;
    // Called as if on a terminal, so it is --quiet that silences the progress here and not the
    // lack of a terminal.
    ASSERT_EQ(cmos_sim::capture_main(quiet, out, err, true), cmos_sim::kCaptureOk);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), "");
  }
}

// ---- end to end ----------------------------------------------------------------------

struct Size {
  const char *res;
  int width;
  int height;
  // For 160x128 the pixels cannot be square: the grid is 5:4, and 4/3 divided by 5/4 gives 16/15.
  // The other two sizes are 4:3 already.
  const char *sample_aspect;  // that shows the 4:3 picture as 4:3
};

class CaptureAtSize : public ::testing::TestWithParam<Size> {};

// 40 frames, 2 virtual seconds at the 20 frames a second of the levels the
// loop settles at with the colour bars.
TEST_P(CaptureAtSize, WritesAVideoAndSnapshotsThatOtherToolsRead) {
  REQUIRE_TOOL("ffprobe");
  REQUIRE_TOOL("ffmpeg");
  const Size size = GetParam();
  ScratchDir dir;
  cmos_sim::CaptureOptions o;
  o.width = size.width;
  o.height = size.height;
  o.stream_count = 40;
  o.stream_to = dir / "video.y4m";
  o.snapshots = dir / "snaps";
  o.snapshot_every = 20;
  // The options are filled in by hand, so they are put through the check first; an empty string
  // means no objection.
  ASSERT_EQ(cmos_sim::check_options(o), "");
  const cmos_sim::CaptureResult r = cmos_sim::run_capture(o);
  ASSERT_EQ(r.status, cmos_sim::kCaptureOk) << r.error;

  // What the capture saw.
  const cmos_sim::CaptureSummary &s = r.summary;
  ASSERT_EQ(r.frames.size(), 40u);
  EXPECT_EQ(s.delivered, 40u);
  // Each frame the preview engine wrote must be accounted for, either delivered or dropped. Only
  // the sum is fixed, so the test does not depend on whether a drop occurs at this size.
  EXPECT_EQ(s.delivered + s.dropped, s.written);
  EXPECT_EQ(s.faults, 0u);
  for (std::size_t i = 0; i < r.frames.size(); ++i) {
    const cmos_sim::FrameRecord &f = r.frames[i];
    EXPECT_EQ(f.width, size.width);
    EXPECT_EQ(f.height, size.height);
    // UYVY takes two bytes a pixel, so 160x128 gives 40960.
    EXPECT_EQ(f.imageSize, static_cast<std::uint32_t>(size.width * size.height * 2));
    EXPECT_EQ(f.bitRate, 512);
    // The first frame has none before it to compare with. The comparison is strict: two frames
    // with the same time stamp would be a frame delivered twice or a clock standing still.
    if (i > 0) {
      EXPECT_GT(f.timeStamp, r.frames[i - 1].timeStamp) << "frame " << i;
    }
  }
  EXPECT_EQ(s.level_end, r.frames.back().level);
  EXPECT_GT(s.sensor_commits, 0u);
  EXPECT_GT(s.i2c_transactions, s.sensor_commits);

  // The video, as ffprobe counts it.
  Ran probe = capture_test::run(dir,
                                "ffprobe -v error -count_frames -show_entries "
                                "stream=width,height,nb_read_frames,color_range,sample_aspect_ratio "
                                "-of json " +
                                    o.stream_to);
  ASSERT_EQ(probe.status, 0) << probe.err;
  const auto streams = nlohmann::json::parse(probe.out)["streams"];
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["width"], size.width);
  EXPECT_EQ(streams[0]["height"], size.height);
  // ffprobe writes this count as a string in its JSON, unlike width and height, hence the quotes.
  // It comes from -count_frames, which reads through the file and does not go by a header.
  EXPECT_EQ(streams[0]["nb_read_frames"], "40");
  EXPECT_EQ(streams[0]["color_range"], "pc") << "full range, as the samples are";
  EXPECT_EQ(streams[0]["sample_aspect_ratio"], size.sample_aspect);

  // The last frame's luma, from the file: inside the loop's band.
  const Y4m video = Y4m::read(o.stream_to);
  ASSERT_EQ(video.frames.size(), 40u);
  EXPECT_EQ(video.colour, "422");
  const double luma = video.mean_luma(39);
  // The tolerance is for floating-point rounding between two ways of averaging; a single sample
  // off by one in a frame of 640x480 would already exceed it.
  EXPECT_NEAR(luma, r.frames.back().mean_luma, 1e-9) << "the file holds the frames the consumer measured";
  // The band is in half steps of luma: the mean is cut to an integer and then halved, so 48 to 64
  // accepts means from 96 up to just under 130.
  const int y_value = static_cast<int>(luma) / 2;
  EXPECT_GE(y_value, 48);
  EXPECT_LE(y_value, 64);

  // Snapshots of frames 0 and 20, decoded by ffmpeg, against ffmpeg's own
  // conversion of the same frames of the video.
  std::vector<std::string> snaps;
  for (const auto &e : std::filesystem::directory_iterator(o.snapshots)) snaps.push_back(e.path().filename());
  // A directory is listed in no fixed order, and both the comparison and the index below rely on
  // frame 0 coming first.
  std::sort(snaps.begin(), snaps.end());
  ASSERT_EQ(snaps, (std::vector<std::string>{"frame_000000.png", "frame_000020.png"}));
  for (int n : {0, 20}) {
    // The division maps the frame number to its place in the sorted list: 0 to 0, and 20 to 1.
    const std::string png = o.snapshots + "/" + snaps[n / 20];
    Ran a = capture_test::run(
        dir, "ffmpeg -v error -i " + png + " -f rawvideo -pix_fmt rgb24 -y " + (dir / "a.rgb"));
    ASSERT_EQ(a.status, 0) << a.err;
    // The select filter passes frame n only. Its comma is escaped for ffmpeg, which would
    // otherwise take it as the start of another filter, and the single quotes keep the backslash
    // from the shell.
    Ran b = capture_test::run(dir, "ffmpeg -v error -i " + o.stream_to + " -vf 'select=eq(n\\," +
                                       std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -y " +
                                       (dir / "b.rgb"));
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string pa = capture_test::slurp(dir / "a.rgb"), pb = capture_test::slurp(dir / "b.rgb");
    ASSERT_EQ(pa.size(), static_cast<std::size_t>(size.width * size.height * 3)) << png;
    // An ASSERT, since the loop below indexes pb with positions taken from pa.
    ASSERT_EQ(pb.size(), pa.size());
    double diff = 0;
    for (std::size_t i = 0; i < pa.size(); ++i)
      diff += std::abs(static_cast<unsigned char>(pa[i]) - static_cast<unsigned char>(pb[i]));
    // The two pictures were converted to RGB by different code, so equal bytes cannot be asked
    // for. A mean difference under 4 of 255 leaves room for rounding, while swapped channels or a
    // wrong range would go past it with the colour bars.
    EXPECT_LT(diff / static_cast<double>(pa.size()), 4.0) << png << ": mean difference per channel";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureAtSize,
                         ::testing::Values(Size{"640x480", 640, 480, "1:1"}, Size{"320x240", 320, 240, "1:1"},
                                           Size{"160x128", 160, 128, "16:15"}),
                         [](const auto &param_info) {
                           // Replaces the x, which is at index 3 because the widths listed all
                           // have three digits: 640x480 becomes 640_480. A width of another length
                           // would need a search for the x.
                           return std::string(param_info.param.res).replace(3, 1, "_");
                         });

TEST(Capture, RunsForVirtualSecondsWithRawVideoTraceAndWaveform) {
  REQUIRE_TOOL("ffprobe");
  ScratchDir dir;
  cmos_sim::CaptureOptions o;
  o.width = 160;
  o.height = 128;
  o.seconds = 1.0;
  o.stream_to = dir / "video.uyvy";
  o.trace = dir / "trace.jsonl";
  o.vcd = dir / "pins.vcd";
  const cmos_sim::CaptureResult r = cmos_sim::run_capture(o);
  ASSERT_EQ(r.status, cmos_sim::kCaptureOk) << r.error;
  // The run may pass the second by a little, since the stop comes after it; 2 ms is the room
  // given.
  EXPECT_NEAR(r.summary.virtual_s, 1.0, 0.002);
  ASSERT_GE(r.frames.size(), 15u);

  // Raw UYVY: whole frames as the board wrote them.
  EXPECT_EQ(std::filesystem::file_size(o.stream_to), r.frames.size() * 160 * 128 * 2);
  // A raw file has no header, so the pixel format and size must be given to ffprobe. It finds the
  // frame count by dividing, which is why the number is a check on the file's layout.
  Ran probe = capture_test::run(dir,
                                "ffprobe -v error -f rawvideo -pixel_format uyvy422 -video_size 160x128 "
                                "-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                                    o.stream_to);
  EXPECT_EQ(probe.out, std::to_string(r.frames.size()) + "\n") << probe.err;

  // The trace: one JSON object a line, a frame event for each delivery,
  // the start and stop commands among the ioctls.
  std::ifstream trace(o.trace);
  std::string line;
  std::size_t frames = 0;
  std::vector<int> cmds;
  while (std::getline(trace, line)) {
    const auto ev = nlohmann::json::parse(line);
    // Asserted for each line, since the code after it reads ev without checking that it is there.
    ASSERT_TRUE(ev.contains("t_us") && ev.contains("ev")) << line;
    if (ev["ev"] == "frame") ++frames;
    if (ev["ev"] == "ioctl") cmds.push_back(ev["cmd"]);
  }
  EXPECT_EQ(frames, r.summary.delivered);
  // The whole list is compared, so a command too many fails as well. Automatic exposure is on by
  // default and takes a command of its own after the start.
  EXPECT_EQ(cmds, (std::vector<int>{CMOS_START, CMOS_AE_START, CMOS_STOP}));

  const std::string vcd = capture_test::slurp(o.vcd);
  // The spaces on both sides match a whole name in the VCD's declarations, not a part of a longer
  // one.
  for (const char *signal : {" SCL ", " SDA ", " SENSOR_CTL "})
    EXPECT_NE(vcd.find(signal), std::string::npos) << signal;
}

// --trace-kinds picks the kinds the trace file gets; without it, the
// scenario's default (all but pool, timer and reg_read), whether or not a
// report listens to every kind.
TEST(Capture, TraceKindsChooseTheEventsWrittenWithTheScenariosDefault) {
  struct Case {
    const char *options;
    std::set<std::string> present;  // each seen
    std::set<std::string> absent;   // none seen
    bool only_present;              // and nothing else
  };
  const Case cases[] = {
      {"", {"load", "ioctl", "frame", "reg", "i2c", "irq"}, {"pool", "timer", "reg_read"}, false},
      {"--report REPORT", {"load", "ioctl", "frame", "reg"}, {"pool", "timer", "reg_read"}, false},
      {"--trace-kinds frame,ioctl --report REPORT", {"frame", "ioctl"}, {}, true},
      {"--trace-kinds all", {"frame", "pool", "timer", "reg_read"}, {}, false},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    std::string options = c.options;
    // REPORT holds the place of a path that is known only once the scratch directory exists; 6 is
    // its length. The option itself is in lower case and does not match.
    if (const auto at = options.find("REPORT"); at != std::string::npos)
      options.replace(at, 6, dir / "report");
    Ran ran = capture_test::run(dir, kBinary + " capture --res 160x128 --stream-count 3 -q --trace " +
                                         (dir / "t.jsonl") + " " + options);
    ASSERT_EQ(ran.status, 0) << c.options << ran.err;
    std::set<std::string> seen;
    std::istringstream lines(capture_test::slurp(dir / "t.jsonl"));
    for (std::string line; std::getline(lines, line);) seen.insert(nlohmann::json::parse(line)["ev"]);
    for (const std::string &k : c.present) EXPECT_TRUE(seen.count(k)) << c.options << ": " << k;
    for (const std::string &k : c.absent) EXPECT_FALSE(seen.count(k)) << c.options << ": " << k;
    // For an explicit list the two sets must be equal, so a kind that was not asked for fails
    // although absent is empty.
    if (c.only_present) {
      EXPECT_EQ(seen, c.present) << c.options;
    }
    // This picks the rows that run with the default: no list of their own and no "all". For them
    // each kind seen must be in the default set, which catches kinds that the absent column does
    // not name.
    if (!c.only_present && std::string(c.options).find("all") == std::string::npos) {
      const cmos_sim::TraceKinds def = cmos_sim::default_trace_kinds();
      for (const std::string &k : seen)
        EXPECT_TRUE(def[static_cast<std::size_t>(*vb::ev_from_name(k))]) << k << " is not in the default";
    }
  }
}

// What docs/capture.md says of the pictures and the pins, as other tools see it.
TEST(Capture, AGreySceneAtTheDefaultColourLevelsHasTheSlightCastTheTableGives) {
  REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char *color;
    std::vector<int> rgb;
  };
  // The second case shows what the colour control does: green from 32 to 34 lifts that channel
  // from 104 to 108, takes red down by one and leaves blue. Exposure is held with --no-ae,
  // otherwise the exact values could shift.
  for (const Case &c : {Case{"32,32,32", {109, 104, 110}}, Case{"32,34,32", {108, 108, 110}}}) {
    ScratchDir dir;
    Ran ran =
        capture_test::run(dir, kBinary + " capture --res 160x128 --scene grey --no-ae --stream-count 1 -q " +
                                   "--snapshots " + (dir / "s") + " --color " + c.color);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string raw = (dir / "rgb");
    ASSERT_EQ(std::system(("ffmpeg -v error -i " + (dir / "s/frame_000000.png") +
                           " -f rawvideo -pix_fmt rgb24 -y " + raw)
                              .c_str()),
              0);
    const std::string px = capture_test::slurp(raw);
    ASSERT_EQ(px.size(), 160u * 128 * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) {
      // The casts go through an unsigned byte because char may be signed, and a value above 127
      // would then come out negative.
      const std::vector<int> got = {static_cast<std::uint8_t>(px[i]), static_cast<std::uint8_t>(px[i + 1]),
                                    static_cast<std::uint8_t>(px[i + 2])};
      // ASSERT stops at the first wrong pixel; EXPECT could repeat the same failure for all 20480.
      ASSERT_EQ(got, c.rgb) << c.color << " at pixel " << i / 3;
    }
  }
}

TEST(Capture, TheModulesStopShowsOnThePinsAsStartThenStop) {
  REQUIRE_TOOL("sigrok-cli");
  ScratchDir dir;
  Ran ran = capture_test::run(
      dir, kBinary + " capture --res 160x128 --stream-count 1 -q --vcd " + (dir / "pins.vcd"));
  ASSERT_EQ(ran.status, 0) << ran.err;
  Ran decoded =
      capture_test::run(dir, "sigrok-cli -I vcd -i " + (dir / "pins.vcd") +
                                 " -P i2c:scl=SCL:sda=SDA -A i2c=start:repeat-start:stop:address-write");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::map<std::string, int> seen;
  std::istringstream lines(decoded.out);
  // Counts the decoder's lines by kind. In "i2c-1: Start" the last colon is at index 5, so the
  // line is kept whole; a line with a second colon further on is cut there, which drops the value
  // after it and lets all such lines share one key.
  for (std::string line; std::getline(lines, line);)
    ++seen[line.substr(0, line.rfind(':') > 6 ? line.rfind(':') : line.size())];
  // The decoder reports one start, then only repeated starts and no stop at all. That is its
  // reading of stops that follow directly on a start, and the walk over the pins below shows that
  // the stop conditions are there.
  EXPECT_EQ(seen["i2c-1: Start"], 1) << decoded.out.substr(0, 400);
  EXPECT_EQ(seen["i2c-1: Stop"], 0);
  EXPECT_GT(seen["i2c-1: Start repeat"], 100);

  // On the pins: every stop condition (SDA rising while SCL is high) comes
  // straight after a start condition (SDA falling while SCL is high), with no
  // clock edge between.
  std::istringstream vcd(capture_test::slurp(dir / "pins.vcd"));
  // Both lines begin high, the idle level of an I2C bus, so the first 0 on SDA counts as a fall.
  bool scl = true, sda = true, fell_with_scl_high = false;
  int stops = 0;
  for (std::string line; std::getline(vcd, line);) {
    // A VCD value change is the new value followed by the signal's short code. Here ! is SCL and
    // the double quote is SDA, which holds as long as the file declares them with these codes.
    if (line == "0!" || line == "1!") {
      scl = line[0] == '1';
      // Any change of the clock forgets the start, which is what makes the check one for "no clock
      // edge between".
      fell_with_scl_high = false;
    } else if (line == "0\"" || line == "1\"") {
      // Measured against the last value, so a line that repeats the same level is no edge. Both
      // tests must come before sda is updated.
      const bool rise = line[0] == '1' && !sda;
      const bool fall = line[0] == '0' && sda;
      sda = line[0] == '1';
      if (scl && rise) {
        ++stops;
        EXPECT_TRUE(fell_with_scl_high) << "stop " << stops << " without the start before it";
      }
      // Updated after the check, so the check sees the state left by the previous change. A rise
      // clears it again, and one start therefore vouches for one stop only.
      fell_with_scl_high = scl && fall;
    }
  }
  // Needed for the loop to mean something: without any stop found, the expectation inside it would
  // never have run.
  EXPECT_GT(stops, 100);
}

TEST(Capture, DropsAreSeenByTheBoardCountedMarkedAndLimited) {
  ScratchDir dir;
  // With --consume-ms never the delivered buffers are not given back, so the pool runs dry after
  // two frames and what follows is dropped.
  const std::string starved = kBinary + " capture --res 160x128 --seconds 1 --consume-ms never --trace " +
                              (dir / "t.jsonl") + " --report " + (dir / "r");
  Ran r = capture_test::run(dir, starved);
  // Drops do not make a capture fail by themselves; it takes --max-drops for that.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nframes    2 delivered, 18 dropped (20 written by the preview engine)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" frames/s delivered\n"), std::string::npos);
  // 2 frames / 1.005 s = 1.99.
  EXPECT_NE(r.out.find("time      1.005 s virtual, 1.99 frames/s delivered\n"), std::string::npos)
      << "two frames in a second, not the rate between them: " << r.out;
  EXPECT_NE(r.out.find("\noutcome   completed with 18 dropped\n"), std::string::npos) << r.out;
  // One drop event a frame that found no buffer, the same in the report.
  std::vector<std::uint64_t> drops;
  std::istringstream trace(capture_test::slurp(dir / "t.jsonl"));
  for (std::string line; std::getline(trace, line);) {
    const auto ev = nlohmann::json::parse(line);
    if (ev["ev"] == "drop") drops.push_back(ev["t_us"]);
  }
  const auto summary = nlohmann::json::parse(capture_test::slurp(dir / "r/summary.json"));
  EXPECT_EQ(drops.size(), 18u);
  // Compares the times one by one and in order, not just their number, so the trace and the report
  // must tell of the same drops.
  EXPECT_EQ(summary["drop_us"].get<std::vector<std::uint64_t>>(), drops);
  EXPECT_EQ(summary["outcome"], "completed with 18 dropped");
  const std::string html = capture_test::slurp(dir / "r/index.html");
  std::size_t marks = 0;
  // The search goes on one character after the last hit, which counts each mark once and ends when
  // none is left.
  for (std::size_t at = html.find("class=\"mark\""); at != std::string::npos;
       at = html.find("class=\"mark\"", at + 1))
    ++marks;
  EXPECT_EQ(marks, 2u * 18) << "each drop on both plots";

  struct Limit {
    const char *max;
    int status;
    const char *err;
  };
  // The limit is inclusive: 18 drops pass a limit of 18 and fail one of 17.
  for (const Limit &l : {Limit{"18", 0, ""},
                         Limit{"17", 1, "cmos-sim capture: 18 frames dropped, more than --max-drops 17\n"}}) {
    Ran limited = capture_test::run(
        dir, kBinary + " capture --res 160x128 --seconds 1 --consume-ms never --max-drops " + l.max);
    EXPECT_EQ(limited.status, l.status) << l.max;
    EXPECT_EQ(limited.err, l.err) << l.max;
  }
}

TEST(Capture, SaysWhenAutomaticExposureSettled) {
  ScratchDir dir;
  // Three seconds leave room for the one step and then the full second without a change that
  // counts as settled.
  Ran r = capture_test::run(dir, kBinary + " capture --res 160x128 --seconds 3");
  ASSERT_EQ(r.status, 0) << r.err;
  // The text is matched only up to "0.", so the step must come within the first second but may
  // move by some hundredths.
  EXPECT_NE(r.out.find("\nexposure  level 32 -> 33, 1 step (range 32..33), settled at level 33 after 0."),
            std::string::npos)
      << r.out;
  Ran off = capture_test::run(dir, kBinary + " capture --res 160x128 --seconds 1 --no-ae");
  EXPECT_NE(off.out.find("\nexposure  level 32 -> 32, 0 steps (range 32..32), automatic exposure off\n"),
            std::string::npos)
      << off.out;
}

TEST(Capture, CountsTheFramesDroppedWhileTheConsumerHoldsEveryBuffer) {
  cmos_sim::CaptureOptions o;
  o.width = 160;
  o.height = 128;
  o.seconds = 1.0;
  // An empty optional is the structure's form of --consume-ms never.
  o.consume_ms.reset();  // delivered frames are never freed
  const cmos_sim::CaptureResult r = cmos_sim::run_capture(o);
  ASSERT_EQ(r.status, cmos_sim::kCaptureOk) << r.error;
  const cmos_sim::CaptureSummary &s = r.summary;
  EXPECT_GE(s.written, 15u);
  EXPECT_EQ(s.delivered, 2u) << "three buffers: one current, two delivered and never freed";
  // Together with the two checks above this means that at least 13 frames were dropped: 15 or more
  // written, 2 delivered.
  EXPECT_EQ(s.delivered + s.dropped, s.written);
  EXPECT_EQ(s.faults, 0u);
}

TEST(Capture, ASensorThatNeverAcknowledgesEndsWithAClearMessage) {
  ScratchDir dir;
  Ran r = capture_test::run(
      dir, kBinary + " capture --sensor-ack never --seconds 1 --stream-to " + (dir / "never.y4m"));
  EXPECT_EQ(r.status, 1);
  // -19 is -ENODEV. The load fails before a capture has run, and in that case the kernel's line is
  // put under the error.
  EXPECT_EQ(r.err,
            "cmos-sim capture: loading the module failed with -19 (sensor and block initialisation failed)\n"
            "  kernel: cmos: Init CMOS Sensor failure\n");
  EXPECT_EQ(r.out, "") << "no summary: nothing was captured";
  // A failed load must not leave an empty video behind that looks like a result.
  EXPECT_FALSE(std::filesystem::exists(dir / "never.y4m"));
}

}  // namespace

namespace {

// ---- controls while streaming -----------------------------------------------------------

TEST(CaptureControls, ListsEveryControlWithItsRangeDefaultAndCommand) {
  ScratchDir dir;
  Ran r = capture_test::run(dir, kBinary + " capture --list-ctrls --brightness 20 --res 160x128");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The default column shows the values this command line would start with, not the built-in ones:
  // brightness 20 and 160x128 come from the options given, the others were left alone. A control
  // without a resting value, like exposure_step, shows a dash.
  EXPECT_EQ(r.out,
            "control        values                   default  command\n"
            "brightness     1..64                    20       CMOS_SET_BRIGHTNESS (11)\n"
            "red            1..64                    32       CMOS_SET_COLOR_R (17)\n"
            "green          1..64                    32       CMOS_SET_COLOR_G (18)\n"
            "blue           1..64                    32       CMOS_SET_COLOR_B (19)\n"
            "bitrate        1..1024                  512      CMOS_SET_BITRATE (21)\n"
            "mains          60|50                    60       CMOS_SET_FLICKER (24)\n"
            "auto_exposure  on|off                   on       CMOS_AE_START (22), CMOS_AE_STOP (23)\n"
            "exposure_step  down|stop                -        CMOS_ADJEXP_STEP (25), CMOS_ADJEXP_STOP (26)\n"
            "resolution     640x480|320x240|160x128  160x128  CMOS_RES_640x480 (8), CMOS_RES_320x240 (9), "
            "CMOS_RES_160x128 (10)\n");
}

TEST(CaptureControls, AppliesEachThroughTheDriverAtItsTimeAndMarksIt) {
  ScratchDir dir;
  // The settings are given out of order and in different forms: without a time, which means at the
  // start, with a bare number of seconds, and with an s. The summary must list them by time, so
  // bitrate, given third, comes first.
  Ran r = capture_test::run(
      dir, kBinary +
               " capture --res 160x128 --seconds 4 --no-ae --set-ctrl brightness=40@1 --set-ctrl red=10@2.5s "
               "--set-ctrl bitrate=100 --at 3s light=0.25 --trace " +
               (dir / "t.jsonl") + " --report " + (dir / "r"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nchange    0.000 s bitrate=100 (result 0)\n"
                       "change    1.000 s brightness=40 (result 0)\n"
                       "change    2.500 s red=10 (result 0)\n"
                       "change    3.000 s light=0.25 (result 0)\n"),
            std::string::npos)
      << r.out;
  // The driver's ioctls, with the block's fields, at those times.
  std::vector<std::pair<int, std::uint64_t>> ioctls;
  std::uint64_t start_us = 0;
  std::istringstream trace(capture_test::slurp(dir / "t.jsonl"));
  for (std::string line; std::getline(trace, line);) {
    const auto ev = nlohmann::json::parse(line);
    if (ev["ev"] != "ioctl") continue;
    ioctls.emplace_back(ev["cmd"].get<int>(), ev["t_us"].get<std::uint64_t>());
  }
  const auto summary = nlohmann::json::parse(capture_test::slurp(dir / "r/summary.json"));
  // The trace has the board's time, while the controls count from the start of the capture, so the
  // start is taken from the report and subtracted below.
  start_us = summary["start_us"];
  // Five are the start, three controls and the stop. light is a setting of the board and not of
  // the driver, so it causes no ioctl, and --no-ae leaves out the command that would turn the loop
  // on.
  ASSERT_EQ(ioctls.size(), 5u);
  EXPECT_EQ(ioctls[0].first, CMOS_START);
  const std::vector<std::pair<int, std::uint64_t>> want = {
      {CMOS_SET_BITRATE, 0}, {CMOS_SET_BRIGHTNESS, 1000000}, {CMOS_SET_COLOR_R, 2500000}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ioctls[i + 1].first, want[i].first) << i;
    // The trace's event has the time the command returned, after its bus work.
    EXPECT_GE(ioctls[i + 1].second - start_us, want[i].second) << i;
    // 20000 us allows the command 20 ms for its bus work; anything later would mean it was not
    // applied at its time.
    EXPECT_LT(ioctls[i + 1].second - start_us, want[i].second + 20000) << i;
  }
  EXPECT_EQ(ioctls[4].first, CMOS_STOP);
  EXPECT_EQ(summary["level"]["end"], 40) << "the level in force follows the brightness";
  // Four here against three ioctls above, as the report also lists the board's light.
  EXPECT_EQ(summary["changes"].size(), 4u);
  EXPECT_EQ(summary["changes"][3]["change"], "light=0.25");
  // This relies on --no-ae: with the loop running, the exposure would be raised to make up for the
  // light.
  EXPECT_LT(summary["final_luma"].get<double>(), 60.0) << "a quarter of the light";
  const std::string html = capture_test::slurp(dir / "r/index.html");
  for (const char *label :
       {">bitrate=100</text>", ">brightness=40</text>", ">red=10</text>", ">light=0.25</text>"})
    EXPECT_NE(html.find(label), std::string::npos) << label;
}

TEST(CaptureControls, RefusesWhatTheDriverWouldNotTakeBeforeAnythingRuns) {
  struct Case {
    const char *args;
    const char *message;
  };
  for (const Case &c : {
           // Controls have the same limits as the options of the same meaning, and are refused
           // while the command line is read, long before their time would come. Each message
           // quotes the argument as given, with the option in front, so a command line with
           // several --set-ctrl shows which one is meant.
           Case{"--set-ctrl brightness=70", "--set-ctrl brightness=70: out of range (accepted: 1..64)"},
           Case{"--set-ctrl bitrate=0", "--set-ctrl bitrate=0: out of range (accepted: 1..1024)"},
           Case{"--set-ctrl mains=55", "--set-ctrl mains=55: out of range (accepted: 60 or 50)"},
           Case{"--set-ctrl auto_exposure=maybe", "--set-ctrl auto_exposure=maybe: expected on or off"},
           Case{"--set-ctrl exposure_step=up",
                "--set-ctrl exposure_step=up: expected down (one level darker) or stop (end stepping)"},
           Case{"--set-ctrl resolution=800x600",
                "--set-ctrl resolution=800x600: not a capture size (accepted: 640x480, 320x240, 160x128)"},
           Case{"--set-ctrl hue=3",
                "--set-ctrl hue=3: no such control (controls: brightness, red, green, blue, bitrate, mains, "
                "auto_exposure, exposure_step, resolution)"},
           Case{"--set-ctrl brightness=40@soon",
                "--set-ctrl brightness=40@soon: not a time after the start (seconds, as 2.5, 2.5s or 2500ms, "
                "up "
                "to 3600 s)"},
           Case{"--at 5x light=1",
                "--at 5x light=1: not a time after the start (seconds, as 5, 5s or 5000ms, up to 3600 s)"},
           Case{"--at 1 light=17", "--at 1 light=17: out of range (accepted: 0..16)"},
           Case{"--at 1 frob=1",
                "--at 1 frob=1: no such board setting (board settings: light, sensor-ack, consume-ms)"},
       }) {
    ScratchDir dir;
    Ran r = capture_test::run(dir, kBinary + " capture " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, std::string("cmos-sim capture: ") + c.message + "\n") << c.args;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CaptureControls, ABoardFaultAtATimeShowsInTheKernelLog) {
  ScratchDir dir;
  // The sensor stops acknowledging at 0.5 s, after a good start, so that the brightness change at
  // 1 s is the command that runs into it.
  Ran r = capture_test::run(dir, kBinary +
                                     " capture --res 160x128 --seconds 2 --at 0.5 sensor-ack=never "
                                     "--set-ctrl brightness=20@1");
  // A control that fails is reported with its result but does not fail the capture.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("change    0.500 s sensor-ack=never (result 0)\n"), std::string::npos) << r.out;
  // The time is left out of the match, which begins at the unit after it: only the setting and its
  // result of -1 are fixed here.
  EXPECT_NE(r.out.find("s brightness=20 (result -1)\n"), std::string::npos) << "the commit fails: " << r.out;
}

}  // namespace
