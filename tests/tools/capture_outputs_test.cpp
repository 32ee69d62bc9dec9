// The capture's outputs as a user meets them: paths checked before anything
// runs, standard output for the video and the trace, write errors reported,
// files that appear whole, a report directory one capture at a time, true
// levels in the pictures, and a clean stop on a signal. Run through the
// built binary, read back with tools the capture did not write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/tools/report_test.h"

namespace {

using capture_test::Ran;
using capture_test::ScratchDir;
using capture_test::Y4m;

const std::string kBinary = CMOS_BINARY_DIR "/tools/cmos-sim/cmos-sim";

// Runs inside the scratch directory, so the tests can give relative paths and find them unchanged
// in the messages.
Ran capture(const ScratchDir &dir, const std::string &args) {
  return capture_test::run(dir, "cd " + dir.path().string() + " && " + kBinary + " capture " + args);
}

struct PathCase {
  std::string
      args;  // relative to the scratch directory, which holds a file "plain" and a directory "dir.y4m"
  std::string message;  // the line on standard error
  std::string good;     // a good output beside the bad one, which is not left behind either
};

TEST(CaptureOutputs, EveryPathIsCheckedBeforeAnythingRunsAndNamedByItsOption) {
  const std::vector<PathCase> cases = {
      {"--stream-to none/v.y4m", "--stream-to none/v.y4m: cannot create: No such file or directory",
       "ok.vcd"},
      {"--stream-to dir.y4m", "--stream-to dir.y4m: is a directory", "ok.vcd"},
      {"--trace none/t.jsonl", "--trace none/t.jsonl: cannot create: No such file or directory", "ok.y4m"},
      {"--vcd none/p.vcd", "--vcd none/p.vcd: cannot create: No such file or directory", "ok.y4m"},
      {"--report plain/r", "--report plain/r: cannot create directory: Not a directory", "ok.y4m"},
      {"--snapshots plain/s", "--snapshots plain/s: cannot create directory: Not a directory", "ok.y4m"},
  };
  for (const PathCase &c : cases) {
    // A new directory for each case, so a file found afterwards can only come from this run.
    ScratchDir dir;
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // tool starts.
    std::ofstream(dir / "plain") << "x";
    std::filesystem::create_directory(dir / "dir.y4m");
    // The good output stands before the bad one on the command line and is of the other kind, so
    // its option is never given twice.
    const std::string good = c.good == "ok.vcd" ? "--vcd ok.vcd " : "--stream-to ok.y4m ";
    const Ran r = capture(dir, "--seconds 600 " + good + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, "cmos-sim capture: " + c.message + "\n") << c.args;
    EXPECT_EQ(r.out, "") << c.args << ": nothing ran, no summary";
    EXPECT_FALSE(std::filesystem::exists(dir / c.good)) << c.args;
    // Outputs are written under a name with ".tmp-" in it until they are whole; a refused run must
    // not leave one of those either.
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << c.args << ": " << e.path();
  }
}

TEST(CaptureOutputs, TheVideoGoesToStandardOutputForAPipe) {
  REQUIRE_TOOL("ffmpeg");
  ScratchDir dir;
  // The status of a pipeline is that of its last command, so r.status is ffmpeg's. The capture's
  // standard error goes to a file to be read separately.
  const Ran r = capture_test::run(
      dir, kBinary + " capture --res 160x128 --stream-count 10 --stream-to - 2>" + (dir / "capture.err") +
               " | ffmpeg -v error -f yuv4mpegpipe -i - -f rawvideo -pix_fmt gray -y " +
               (dir / "frames.gray"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Grey output has one byte per pixel: 10 x 160 x 128 = 204800.
  EXPECT_EQ(std::filesystem::file_size(dir / "frames.gray"), 10u * 160 * 128) << "ten whole frames";
  const std::string err = capture_test::slurp(dir / "capture.err");
  EXPECT_EQ(err.rfind("capture   160x128, ", 0), 0u) << "the summary on standard error: " << err;
  EXPECT_EQ(err.find("wrote     -"), std::string::npos) << err;
}

TEST(CaptureOutputs, TheTraceGoesToStandardOutput) {
  ScratchDir dir;
  const Ran r = capture(dir, "--res 160x128 --stream-count 4 --trace -");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  int frames = 0, lines_read = 0;
  for (std::string line; std::getline(lines, line); ++lines_read) {
    // parse throws on a line that is not JSON, so summary text mixed into the trace would fail the
    // test here.
    const auto ev = nlohmann::json::parse(line);
    if (ev["ev"] == "frame") ++frames;
  }
  EXPECT_GT(lines_read, 100);
  EXPECT_GE(frames, 4);
  EXPECT_EQ(r.err.rfind("capture   160x128, ", 0), 0u) << r.err;
}

TEST(CaptureOutputs, StandardOutputIsRefusedWhereItCannotServe) {
  struct Case {
    const char *args;
    const char *message;
  };
  for (const Case &c : {Case{"--vcd -", "--vcd -: a waveform does not go to standard output; name a file"},
                        Case{"--stream-to - --trace -",
                             "--trace -: standard output carries the video (--stream-to -) already"}}) {
    ScratchDir dir;
    const Ran r = capture(dir, c.args);
    // Status 2 marks a command line that makes no sense; the paths and writes that fail in the
    // other tests give 1.
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, std::string("cmos-sim capture: ") + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "-")) << "never a file named -";
  }
}

TEST(CaptureOutputs, AWriteThatFailsIsAFailureNamedByItsOption) {
  struct Case {
    const char *option;
    const char *path;
    const char *message;
  };
  // /dev/full can be opened but refuses written data with "no space left", so the path check
  // passes and the failure comes from writing.
  for (const Case &c :
       {Case{"--vcd", "/dev/full", "--vcd /dev/full: writing failed"},
        Case{"--trace", "/dev/full", "--trace /dev/full: writing failed: No space left on device"}}) {
    ScratchDir dir;
    const Ran r = capture(dir, std::string("--res 160x128 --stream-count 5 ") + c.option + " " + c.path);
    EXPECT_EQ(r.status, 1) << c.option;
    EXPECT_EQ(r.err, std::string("cmos-sim capture: ") + c.message + "\n") << c.option;
    EXPECT_EQ(r.out.find(std::string("wrote     ") + c.path), std::string::npos) << r.out;
  }
  // Over the file size limit: reported, not killed by SIGXFSZ, and no
  // partial file left in place.
  ScratchDir dir;
  // The limit is set in the shell, and exec then puts the tool in the shell's place, so the limit
  // and the exit status are the tool's own. Death by the signal would not show as status 1.
  const Ran r = capture_test::run(dir, "cd " + dir.path().string() + " && ulimit -f 100 && exec " + kBinary +
                                           " capture --stream-to big.y4m --seconds 2");
  EXPECT_EQ(r.status, 1);
  // Only the tool's own line: a coverage build's profile writer, under the same
  // limit, adds its own complaints after it.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "cmos-sim capture: --stream-to big.y4m: writing failed: File too large\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "big.y4m"));
}

TEST(CaptureOutputs, FilesAppearWholeAndAReportDirectoryServesOneCaptureAtATime) {
  ScratchDir dir;
  // What was there before: a video to be replaced, a thumbnail that the new report must clear away
  // and a file that it must not touch.
  std::ofstream(dir / "v.y4m") << "the previous video";
  std::filesystem::create_directory(dir / "r");
  std::ofstream(dir / "r/thumb_000999.png") << "a previous run's thumbnail";
  std::ofstream(dir / "r/notes.txt") << "the user's own file";
  // The first capture runs 1.5 s of wall time.
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  // The child leaves through _exit, so it neither goes on with the parent's tests nor flushes the
  // parent's buffered output a second time. 99 stands for a failed redirection or chdir, 98 for a
  // failed exec.
  if (first == 0) {
    if (!std::freopen((dir / "first.out").c_str(), "w", stdout) ||
        !std::freopen((dir / "first.err").c_str(), "w", stderr) || chdir(dir.path().c_str()) != 0)
      _exit(99);
    execl(kBinary.c_str(), kBinary.c_str(), "capture", "--rt", "--res", "160x128", "--seconds", "1.5",
          "--stream-to", "v.y4m", "--report", "r", static_cast<char *>(nullptr));
    _exit(98);
  }
  // With --rt the capture keeps to the wall clock, so 700 ms should fall inside its 1.5 s: the
  // report directory is taken and the video unfinished.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(capture_test::slurp(dir / "v.y4m"), "the previous video") << "not half a video";
  const Ran second = capture(dir, "--res 160x128 --stream-count 2 --report r");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "cmos-sim capture: --report r: in use by another capture\n");
  int raw = 0;
  // The files are read only after the first capture has ended, as they get their final names no
  // sooner than they are whole.
  ASSERT_EQ(waitpid(first, &raw, 0), first);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << capture_test::slurp(dir / "first.err");
  const Y4m video = Y4m::read(dir / "v.y4m");
  EXPECT_EQ(video.width, 160);
  EXPECT_EQ(video.frames.size(), 30u) << "1.5 s at 20 frames a second";
  EXPECT_FALSE(std::filesystem::exists(dir / "r/thumb_000999.png")) << "the previous run's files go";
  EXPECT_TRUE(std::filesystem::exists(dir / "r/notes.txt")) << "and nothing else";
  EXPECT_TRUE(std::filesystem::exists(dir / "r/index.html"));
}

// A dim grey scene: full-range samples, so a snapshot's grey is the luma the
// board measured, and ffmpeg's decode of the tagged Y4M is the same picture.
TEST(CaptureOutputs, SnapshotsAndTheVideoKeepTheTrueLevels) {
  REQUIRE_TOOL("ffmpeg");
  ScratchDir dir;
  const Ran r = capture(dir,
                        "--res 160x128 --scene grey --light 0.1 --no-ae --stream-count 3 --snapshots s "
                        "--snapshot-every 1 --stream-to v.y4m --report rep");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto summary = nlohmann::json::parse(capture_test::slurp(dir / "rep/summary.json"));
  const double luma = summary["final_luma"];
  // Low levels show a mix-up of ranges best: taken as limited range, where black is 16, a luma of
  // 16 would decode to 0.
  ASSERT_LT(luma, 20.0) << "a dim picture";
  // Snapshot 2 is set against the frame with n equal to 2 in the video. ffmpeg counts from 0, so
  // this is the last of the three frames, the one final_luma belongs to.
  Ran a = capture_test::run(dir, "ffmpeg -v error -i " + (dir / "s/frame_000002.png") +
                                     " -f rawvideo -pix_fmt rgb24 -y " + (dir / "a.rgb"));
  ASSERT_EQ(a.status, 0) << a.err;
  Ran b = capture_test::run(dir, "ffmpeg -v error -i " + (dir / "v.y4m") +
                                     " -vf 'select=eq(n\\,2)' -frames:v 1 -f rawvideo -pix_fmt rgb24 -y " +
                                     (dir / "b.rgb"));
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string pa = capture_test::slurp(dir / "a.rgb"), pb = capture_test::slurp(dir / "b.rgb");
  // Three bytes per pixel: 160 x 128 x 3 = 61440. Equal sizes also let the loop index both
  // pictures with one counter.
  ASSERT_EQ(pa.size(), 160u * 128 * 3);
  ASSERT_EQ(pb.size(), pa.size());
  double snap = 0, diff = 0;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    snap += static_cast<unsigned char>(pa[i]);
    // Absolute differences, so that brighter and darker bytes cannot cancel out. The casts keep
    // bytes above 127 from turning negative where char is signed.
    diff += std::abs(static_cast<unsigned char>(pa[i]) - static_cast<unsigned char>(pb[i]));
  }
  EXPECT_NEAR(snap / static_cast<double>(pa.size()), luma, 1.0) << "the snapshot's grey is the luma";
  EXPECT_LT(diff / static_cast<double>(pa.size()), 1.0) << "ffmpeg decodes the video as the snapshot";
}

// The status follows the shell's rule of 128 plus the signal number: 130 for SIGINT (2) and 143
// for SIGTERM (15).
struct SignalCase {
  int signal;
  int status;
  const char *name;
};

class CaptureStopsOnASignal : public ::testing::TestWithParam<SignalCase> {};

// Frame events written so far into a trace that is still being written.
std::size_t frames_in(const std::filesystem::path &trace) {
  // Before the trace is created the count is simply 0. The text is searched and not parsed,
  // because its last line may be half written.
  const std::string text = std::filesystem::exists(trace) ? capture_test::slurp(trace) : std::string();
  std::size_t n = 0;
  for (std::size_t at = text.find("\"ev\":\"frame\""); at != std::string::npos;
       at = text.find("\"ev\":\"frame\"", at + 1))
    ++n;
  return n;
}

TEST_P(CaptureStopsOnASignal, ThroughTheDriverWithTheOutputsFinished) {
  const SignalCase c = GetParam();
  ScratchDir dir;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!std::freopen((dir / "out").c_str(), "w", stdout) ||
        !std::freopen((dir / "err").c_str(), "w", stderr) || chdir(dir.path().c_str()) != 0)
      _exit(99);
    // exec keeps the process id, so the pid from fork is also the one in the name of the temporary
    // trace.
    execl(kBinary.c_str(), kBinary.c_str(), "capture", "--rt", "--res", "160x128", "--seconds", "60",
          "--stream-to", "v.y4m", "--report", "r", "--trace", "t.jsonl", static_cast<char *>(nullptr));
    _exit(98);
  }
  // Signal it once it is streaming: ten frames in its trace (still under the
  // temporary name), however slowly a loaded or sanitized build starts.
  const std::filesystem::path trace_tmp = dir / (".t.jsonl.tmp-" + std::to_string(pid));
  // 50 s is less than the 60 s the capture runs, so waiting in vain still leaves a process to
  // signal; the check for ten delivered frames then tells what went wrong.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  while (frames_in(trace_tmp) < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(kill(pid, c.signal), 0);
  int raw = 0;
  ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  // The tool has to catch the signal and exit by itself; a process killed by it would have no exit
  // status to compare.
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(raw), c.status);
  const std::string out = capture_test::slurp(dir / "out"), err = capture_test::slurp(dir / "err");
  EXPECT_EQ(err, std::string("cmos-sim capture: interrupted by ") + c.name + "\n");
  EXPECT_EQ(out.rfind("capture   160x128, ", 0), 0u) << "the summary: " << out;

  // Stopped through the driver, closed and unloaded.
  std::vector<std::string> last;
  std::istringstream trace(capture_test::slurp(dir / "t.jsonl"));
  for (std::string line; std::getline(trace, line);) {
    const auto ev = nlohmann::json::parse(line);
    // Of the ioctls the command number is kept: 2 is the stop, which has to come before the close
    // and the unload.
    if (ev["ev"] == "ioctl") last.push_back("ioctl " + std::to_string(ev["cmd"].get<int>()));
    if (ev["ev"] == "close" || ev["ev"] == "unload") last.push_back(ev["ev"]);
  }
  // Checked first because end() - 3 is valid only with three entries.
  ASSERT_GE(last.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(last.end() - 3, last.end()),
            (std::vector<std::string>{"ioctl 2", "close", "unload"}));

  // The report says so; the video is whole, its rate the measured one.
  const auto summary = nlohmann::json::parse(capture_test::slurp(dir / "r/summary.json"));
  EXPECT_EQ(summary["status"], c.status);
  EXPECT_EQ(summary["error"], std::string("interrupted by ") + c.name);
  const std::uint64_t delivered = summary["delivered"];
  EXPECT_GE(delivered, 10u);
  // At 20 frames a second 100 frames take 5 s, while the full 60 s would give 1200, so this shows
  // that the capture was cut short soon after the signal.
  EXPECT_LT(delivered, 100u);
  const Y4m video = Y4m::read(dir / "v.y4m");
  EXPECT_EQ(video.frames.size(), delivered);
  const std::string header = capture_test::slurp(dir / "v.y4m").substr(0, 60);
  char rate[32];
  // The rate is written in thousandths with nine digits: a mean of 19.98 frames a second becomes "
  // F000019980:1000 ".
  std::snprintf(rate, sizeof rate, " F%09ld:1000 ", std::lround(summary["mean_fps"].get<double>() * 1000.0));
  EXPECT_NE(header.find(rate), std::string::npos) << header << " wants " << rate;
}

// The last argument names each test after its signal instead of by its index.
INSTANTIATE_TEST_SUITE_P(Signals, CaptureStopsOnASignal,
                         ::testing::Values(SignalCase{SIGINT, 130, "SIGINT"},
                                           SignalCase{SIGTERM, 143, "SIGTERM"}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

}  // namespace
