// The live bench as its users meet it, all on loopback: the JSON API and its
// refusals, the event stream's frames against the wall clock, the MJPEG
// stream read by ffprobe, and camctl run under libcmos-preload.so compared
// with the same steps through `cmos-sim run`.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell.h"
#include "tests/tools/run_helper.h"
#include "tools/cmos-sim/serve_bench.h"
#include "tools/cmos-sim/serve_http.h"
#include "tools/cmos-sim/serve_socket.h"

namespace {

using cmos_sim::Bench;
using cmos_sim::HttpServer;
using cmos_sim::ServeOptions;
using cmos_sim::SocketServer;
using vb::json;
using Clock = std::chrono::steady_clock;

// A bench on a free loopback port, its board on a thread of its own, as
// `cmos-sim serve` runs it.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override { Up(ServeOptions{}); }
  void TearDown() override { Down(); }

  // Binds the HTTP port and the Unix socket before bring_up, so both addresses are held before a
  // board exists, and starts the three loops only after all of that worked. The board gets a
  // thread of its own because bench->run() lasts until bench->stop(). Both servers are built on
  // *bench, which therefore has to outlive them.
  void Up(ServeOptions o) {
    // The size is forced here, whatever the caller passed in, because the tests count on 320x240:
    // resolution value 9, an imageSize of 153600 and ffprobe's "320,240".
    o.capture.width = 320;
    o.capture.height = 240;
    bench = std::make_unique<Bench>(o);
    http = std::make_unique<HttpServer>(*bench, cmos_sim::new_token());
    std::string why;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // http->port() tells which one it was.
    ASSERT_TRUE(http->bind("127.0.0.1", 0, why)) << why;
    sock = std::make_unique<SocketServer>(*bench);
    ASSERT_TRUE(sock->bind(socket_path, why)) << why;
    ASSERT_TRUE(bench->bring_up(why)) << why;
    // trouble is written on this thread and read in Down after the join, so it needs no lock.
    board = std::thread([this] { trouble = bench->run(); });
    http_thread = std::thread([this] { http->run(); });
    sock_thread = std::thread([this] { sock->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", http->port());
    // Ten seconds of silence end a request, so a bench that hangs gives an empty result instead of
    // blocking the test.
    client->set_read_timeout(10, 0);
    token = http->access().token;
  }
  // Takes everything down in an order that matters: the board stops and is joined first, which
  // makes trouble final; then the servers stop and their threads are joined; last the objects go,
  // with the bench after the servers that refer to it. A second call finds bench empty and
  // returns, so a test may call Down itself before TearDown does.
  void Down() {
    if (!bench) return;
    bench->stop();
    if (board.joinable()) board.join();
    EXPECT_EQ(trouble, "");  // stopped, closed, unloaded, no board fault
    http->stop();
    sock->stop();
    if (http_thread.joinable()) http_thread.join();
    if (sock_thread.joinable()) sock_thread.join();
    client.reset();
    sock.reset();
    http.reset();
    bench.reset();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(http->port()); }
  // Headers as the served page would send them: its own origin and, unless the test leaves it out,
  // the session's token.
  httplib::Headers Headers(bool with_token = true) const {
    httplib::Headers h{{"Origin", "http://" + Host()}};
    if (with_token) h.emplace("X-CMOS-Token", token);
    return h;
  }
  // The result is empty when the request itself failed, so callers test it before looking at the
  // status.
  httplib::Result Post(const std::string &path, const std::string &body) {
    return client->Post(path.c_str(), Headers(), body, "application/json");
  }
  // Gives a null json when the request fails or the status is not 200, so a caller sees missing
  // values and not an error body.
  json Get(const std::string &path) {
    auto r = client->Get(path.c_str());
    if (!r || r->status != 200) return json();
    return json::parse(r->body);
  }
  // A driver's refusal still comes as HTTP 200 with its negative number in "result"; another
  // status means that the server turned the request away before the driver saw it.
  json Ioctl(const json &request) {
    auto r = Post("/api/ioctl", request.dump());
    if (!r) return json();
    EXPECT_EQ(r->status, 200) << r->body;
    return json::parse(r->body);
  }

  // The process id keeps the sockets of test processes running at the same time apart.
  std::string socket_path = testing::TempDir() + "cmos_serve_" + std::to_string(::getpid()) + ".sock";
  std::unique_ptr<Bench> bench;
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<SocketServer> sock;
  std::thread board, http_thread, sock_thread;
  std::unique_ptr<httplib::Client> client;
  std::string token;
  std::string trouble;  // what did not go down cleanly
};

TEST_F(ServeTest, ThePageCarriesTheTokenAndNothingFromOutside) {
  // A plain GET without Origin or token is answered, since this page is where a browser gets the
  // token in the first place.
  auto r = client->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<meta name=\"cmos-token\" content=\"" + token + "\">"), std::string::npos);
  // Beside full addresses, the list covers forms that name no scheme: src or href starting with //
  // and a style sheet's @import.
  for (const char *outside : {"http:", "https:", "src=\"//", "href=\"//", "@import"})
    EXPECT_EQ(r->body.find(outside), std::string::npos) << outside;
  EXPECT_NE(r->body.find("src=\"/stream.mjpg\""), std::string::npos);
  const json ctrls = Get("/api/ctrls");
  std::vector<std::string> ids;
  for (const json &c : ctrls) ids.push_back(c["id"]);
  // The order counts as well as the names: the next test picks controls by position, such as 4 for
  // the bit rate and 6 for the resolution.
  EXPECT_EQ(ids, (std::vector<std::string>{"brightness", "color_r", "color_g", "color_b", "bitrate", "mains",
                                           "resolution", "ae", "step", "capture"}));
}

// The page's controls carry the driver's command names and codes, the
// module's ranges and resolutions, and the values the bench started with.
TEST_F(ServeTest, TheControlsAreTheDriversCommandsWithTheModulesRanges) {
  const json ctrls = Get("/api/ctrls");
  ASSERT_EQ(ctrls.size(), 10u);
  EXPECT_EQ(ctrls[0], (json{{"id", "brightness"},
                            {"label", "Brightness level"},
                            {"kind", "range"},
                            {"min", 1},
                            {"max", 64},
                            {"cmd", "CMOS_SET_BRIGHTNESS"},
                            {"field", "brightLevel"},
                            {"value", 32}}));
  EXPECT_EQ(ctrls[2]["cmd"], "CMOS_SET_COLOR_G");
  EXPECT_EQ(ctrls[4]["cmd"], "CMOS_SET_BITRATE");
  EXPECT_EQ(ctrls[4]["max"], 1024);
  EXPECT_EQ(ctrls[6]["value"], 9) << "320x240, as started";
  // These values are the resCode numbers a start command takes: 9 is 320x240 here and in the start
  // request further down, and 10 is the 160x128 that the camctl scenario starts with.
  EXPECT_EQ(ctrls[6]["items"], (json{{{"label", "640x480"}, {"cmd", "CMOS_RES_640x480"}, {"value", 8}},
                                     {{"label", "320x240"}, {"cmd", "CMOS_RES_320x240"}, {"value", 9}},
                                     {{"label", "160x128"}, {"cmd", "CMOS_RES_160x128"}, {"value", 10}}}));
  EXPECT_EQ(ctrls[9]["items"],
            (json{{{"label", "start"}, {"cmd", "CMOS_START"}}, {{"label", "stop"}, {"cmd", "CMOS_STOP"}}}));
  // A command the driver has no name for is answered under its number.
  EXPECT_EQ(Ioctl({{"cmd", 99}})["name"], "99");
}

// Every refusal with its status and message; none of them reaches the driver.
TEST_F(ServeTest, RefusesForeignHostsOriginsMissingTokensAndBadRequests) {
  // The error text is matched as a prefix of the answer, so a case can stop where the rest is the
  // JSON parser's own wording, as after "malformed JSON: ".
  struct Case {
    const char *what;
    std::string method, path, body, content_type;
    httplib::Headers headers;
    int status;
    std::string error;
  };
  // A valid command that would set level 9. Sent with a bad origin or token it must change
  // nothing, which the level of 32 read at the end shows.
  const std::string good = R"({"cmd": "CMOS_SET_BRIGHTNESS", "arg": {"brightLevel": 9}})";
  const httplib::Headers ok = Headers();
  // Headers is a multimap: without the erase, the old value would stay beside the new one and the
  // request would carry both. The map is taken by value, so ok itself stays as it was for the next
  // case.
  auto with = [&](httplib::Headers h, const std::string &k, const std::string &v) {
    h.erase(k);
    h.emplace(k, v);
    return h;
  };
  const std::vector<Case> cases = {
      {"rebound host name",
       "GET",
       "/api/state",
       "",
       "",
       {{"Host", "attacker.example:" + std::to_string(http->port())}},
       403,
       "Host: not the served address"},
      {"page through a rebound name",
       "GET",
       "/",
       "",
       "",
       {{"Host", "attacker.example"}},
       403,
       "Host: not the served address"},
      {"foreign origin", "POST", "/api/ioctl", good, "application/json",
       with(ok, "Origin", "http://attacker.example"), 403, "Origin: not the served page"},
      {"missing token", "POST", "/api/ioctl", good, "application/json", Headers(false), 403,
       "X-CMOS-Token: missing or wrong (the page carries it)"},
      {"wrong token", "POST", "/api/ioctl", good, "application/json", with(ok, "X-CMOS-Token", "0123"), 403,
       "X-CMOS-Token: missing or wrong (the page carries it)"},
      {"form post", "POST", "/api/ioctl", "cmd=11", "application/x-www-form-urlencoded", ok, 415,
       "Content-Type: expected application/json"},
      {"malformed JSON", "POST", "/api/ioctl", "{\"cmd\": 11,", "application/json", ok, 400,
       "malformed JSON: "},
      {"unknown command", "POST", "/api/ioctl", R"({"cmd": "CMOS_FLY"})", "application/json", ok, 400,
       "cmd: unknown command \"CMOS_FLY\""},
      {"negative code", "POST", "/api/ioctl", R"({"cmd": -3})", "application/json", ok, 400,
       "cmd: out of range (a command code 0..4294967295), got -3"},
      {"field out of range", "POST", "/api/ioctl", R"({"cmd": 11, "arg": {"brightLevel": 65536}})",
       "application/json", ok, 400,
       "arg.brightLevel: out of range (an unsigned 16-bit value 0..65535), got 65536"},
      {"unknown field", "POST", "/api/ioctl", R"({"cmd": 11, "arg": {"level": 3}})", "application/json", ok,
       400, "arg.level: unknown field of the parameter block"},
      {"no command", "POST", "/api/ioctl", R"({"arg": {}})", "application/json", ok, 400, "cmd: missing"},
      {"board value out of range", "POST", "/api/board", R"({"pool_buffers": 4})", "application/json", ok,
       400, "field \"pool_buffers\": expected an integer from 0 to 3, got 4"},
      {"board light negative", "POST", "/api/board", R"({"scene": {"light": -1}})", "application/json", ok,
       400, "field \"scene.light\": expected a number from 0 to 1000, got -1"},
      {"board file", "POST", "/api/board", R"({"scene": {"pattern": "png", "file": "/etc/passwd"}})",
       "application/json", ok, 400,
       "scene.file: a PNG scene is given on the command line (--scene FILE.png)"},
      {"board trace", "POST", "/api/board", R"({"trace": []})", "application/json", ok, 400,
       "trace: not a setting of the live bench"},
      {"other method", "DELETE", "/api/state", "", "", ok, 405, "DELETE: not served"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Result r = c.method == "GET" ? client->Get(c.path.c_str(), c.headers)
                        : c.method == "POST"
                            ? client->Post(c.path.c_str(), c.headers, c.body, c.content_type.c_str())
                            : client->Delete(c.path.c_str(), c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which fails
    // the is_object check with the body printed instead of throwing out of the test.
    const json body = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r->body;
    EXPECT_EQ(body["error"].get<std::string>().substr(0, c.error.size()), c.error);
  }
  // Nothing reached the driver or the board.
  const json s = Get("/api/state");
  // 32 is the level the bench started with; the cases above tried 9 and 65536.
  EXPECT_EQ(s["sVideoInfo"]["brightLevel"], 32);
  // The refused request asked for 4 buffers; the bench still has the 3 it came up with.
  EXPECT_EQ(Get("/api/board")["pool_buffers"], 3);
  // The loopback name is the served address too.
  auto r = client->Get("/api/state", {{"Host", "localhost:" + std::to_string(http->port())}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Commands act as a program's ioctl does, and the answer is the driver's.
TEST_F(ServeTest, CommandsGiveTheDriversResults) {
  struct Case {
    json request;
    int result;
  };
  // The cases run in this order on one board and lean on each other. Level 20 is taken, 65 is
  // above the limit of 64 and gives -22 (EINVAL), and a start while capture runs gives -16
  // (EBUSY). The bit rate comes after the stop because it is the stopped state that makes it fail
  // with -1.
  const Case cases[] = {
      {{{"cmd", "CMOS_AE_STOP"}}, 0},
      {{{"cmd", "CMOS_SET_BRIGHTNESS"}, {"arg", {{"brightLevel", 20}}}}, 0},
      {{{"cmd", "CMOS_SET_BRIGHTNESS"}, {"arg", {{"brightLevel", 65}}}}, -22},
      {{{"cmd", 1}, {"arg", {{"resCode", 9}, {"brightLevel", 5}}}}, -16},  // running already
      {{{"cmd", 27}}, 0},
      {{{"cmd", "CMOS_STOP"}}, 0},
      {{{"cmd", "CMOS_SET_BITRATE"}, {"arg", {{"bitRate", 100}}}}, -1},  // stopped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request.dump());
    const json r = Ioctl(c.request);
    EXPECT_EQ(r["result"], c.result);
  }
  const json s = Get("/api/state");
  // Still the 20 of the second case: neither the refused 65 nor the 5 inside the refused start
  // left a trace.
  EXPECT_EQ(s["sVideoInfo"]["brightLevel"], 20);
  EXPECT_EQ(s["fSTART"], -1);
  EXPECT_EQ(s["fAutoExpSTART"], -1);
  EXPECT_EQ(s["cmos_data"]["brightLevel"], 0);  // the stop's empty block
}

// Reads the event stream for about `wall` and keeps what came.
std::vector<std::pair<std::string, json>> ReadEvents(int port, std::chrono::milliseconds wall,
                                                     Clock::time_point *first_frame = nullptr,
                                                     Clock::time_point *last_frame = nullptr) {
  std::vector<std::pair<std::string, json>> got;
  // A client of its own, since this request holds its connection for as long as the stream is
  // read.
  httplib::Client c("127.0.0.1", port);
  // The deadline is looked at only when data comes in, so reading lasts at least `wall` and ends
  // with the first chunk after it.
  const auto end = Clock::now() + wall;
  std::string buffer, kind;
  // A chunk may end in the middle of a line, so bytes gather in buffer and only whole lines are
  // taken out; the rest waits for the next chunk. kind outlives a chunk too, because an event's
  // name comes on the line before its data.
  c.Get("/events", [&](const char *data, std::size_t n) {
    buffer.append(data, n);
    for (std::size_t at; (at = buffer.find('\n')) != std::string::npos;) {
      const std::string line = buffer.substr(0, at);
      buffer.erase(0, at + 1);
      // The prefix "event: " is 7 characters long and "data: " is 6, hence the two offsets; lines
      // with neither prefix, such as the blank one between events, are dropped.
      if (line.rfind("event: ", 0) == 0) kind = line.substr(7);
      if (line.rfind("data: ", 0) == 0) {
        got.emplace_back(kind, json::parse(line.substr(6)));
        if (kind == "frame") {
          if (first_frame && got.size() == 1) *first_frame = Clock::now();
          // Overwritten by each frame, so the last one received stands at the end.
          if (last_frame) *last_frame = Clock::now();
        }
      }
    }
    // Returning false makes httplib cancel the request. That is the normal end here, so the result
    // of Get is not looked at.
    return Clock::now() < end;
  });
  return got;
}

TEST_F(ServeTest, EventStreamCarriesEveryDeliveredFrameAtTheWallClocksPace) {
  Clock::time_point first{}, last{};
  const auto events = ReadEvents(http->port(), std::chrono::milliseconds(5000), &first, &last);
  std::vector<json> frames;
  for (const auto &[kind, data] : events)
    if (kind == "frame") frames.push_back(data);
  // The read lasts about five seconds, so this asks for roughly 20 frames a second, and it also
  // makes front() and back() below valid.
  ASSERT_GE(frames.size(), 100u);
  // Every delivery, in order, none missed.
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i]["n"], frames[i - 1]["n"].get<int>() + 1);
  for (const json &f : frames) {
    EXPECT_EQ(f["width"], 320);
    // 320 x 240 pixels at two bytes each.
    EXPECT_EQ(f["imageSize"], 153600);
  }
  // The board's delivery rate in virtual time, and what arrived in wall time.
  const double virtual_s = (frames.back()["t_us"].get<double>() - frames.front()["t_us"].get<double>()) / 1e6;
  // N frames have N - 1 gaps between them: 101 frames over 5 s of board time make 100 / 5 = 20 a
  // second.
  const double rate = static_cast<double>(frames.size() - 1) / virtual_s;
  const double wall_s = std::chrono::duration<double>(last - first).count();
  // The first and last events each land within a scheduler slice of their
  // due time, so allow two frames plus 3% of jitter: an unpaced or
  // half-paced board is off by dozens of frames.
  const double delivered = static_cast<double>(frames.size() - 1);
  // As rate is delivered / virtual_s, this compares board time with wall time. With 101 frames
  // delivered is 100 and the margin 2 + 3 = 5; a board at half pace would need 10 s of wall time
  // for its 5 s, giving 200 against 100.
  EXPECT_NEAR(delivered, rate * wall_s, 2.0 + 0.03 * delivered);
}

TEST_F(ServeTest, ASensorThatStopsAcknowledgingShowsTheKernelMessage) {
  auto r = Post("/api/board", R"({"sensor": {"ack": "never"}})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The answer repeats the sensor setting now in force, so the change is known to have been taken
  // before the command is sent.
  EXPECT_EQ(json::parse(r->body)["sensor"], (json{{"ack", "never"}}));
  std::vector<std::pair<std::string, json>> events;
  // The stream is read beside the command, because the events are looked for while it runs. The
  // vector belongs to this thread until the join below.
  std::thread reader([&] { events = ReadEvents(http->port(), std::chrono::milliseconds(4000)); });
  // Time for the reader to connect before the command goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Three time-outs pass, the fourth fails the commit: the driver's -1.
  EXPECT_EQ(Ioctl({{"cmd", "CMOS_SET_BRIGHTNESS"}, {"arg", {{"brightLevel", 12}}}})["result"], -1);
  reader.join();
  const json log = Get("/api/log");
  ASSERT_FALSE(log["kernel"].empty());
  EXPECT_EQ(log["kernel"].back(), "cmos: Init CMOS Sensor failure");
  bool printk = false, command = false;
  // Other events, frames among them, may lie between these two, so each is searched for anywhere
  // in the stream and not at a fixed place.
  for (const auto &[kind, data] : events) {
    printk = printk || (kind == "printk" && data["text"] == "cmos: Init CMOS Sensor failure");
    command = command || (kind == "command" && data["name"] == "CMOS_SET_BRIGHTNESS" &&
                          data["result"] == -1 && data["source"] == "api");
  }
  EXPECT_TRUE(printk);
  EXPECT_TRUE(command);
  EXPECT_EQ(Get("/api/state")["fCMOSRetry"], 4);
}

TEST_F(ServeTest, FfprobeReadsTheMjpegStream) {
  // A missing ffprobe skips the test on a developer's machine but fails it where CI is set, so the
  // check cannot drop out there unnoticed.
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
    if (std::getenv("CI")) FAIL() << "ffprobe is not on PATH";
    GTEST_SKIP() << "ffprobe is not on PATH";
  }
  int status = -1;
  // Standard error is joined to the output, so the exact comparison below also catches a decoding
  // complaint. The stream has no end of its own; timeout limits how long ffprobe may take.
  const std::string out = vbtest::run_shell(
      "timeout 20 ffprobe -v error -select_streams v:0 -show_entries "
      "stream=codec_name,width,height -of csv=p=0 http://" +
          Host() + "/stream.mjpg 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "mjpeg,320,240\n");
}

// A bench that is up but not capturing, so the start sent by the program under test is the first
// one; on a running board it would get -16.
class ServeIdleTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeOptions o;
    o.start = false;
    Up(o);
  }
  // Both variables are set for this one command and inherited by what it starts, so in a `sh -c`
  // line the programs inside run under the preload as well.
  std::string Preloaded(const std::string &program) const {
    return std::string("LD_PRELOAD=") +
           CMOS_BINARY_DIR "/tools/preload/libcmos-preload.so CMOS_SIM_SOCKET=" + socket_path + " " + program;
  }
};

// camctl, unchanged, under the preload: each call's result is what the
// scenario runner gives for the same steps on a board of its own.
TEST_F(ServeIdleTest, CamctlUnderThePreloadGetsWhatTheRunnerGets) {
  struct Case {
    std::string args;
    std::vector<std::string> expected;  // camctl's lines
  };
  int status = -1;
  const std::string camctl = CMOS_BINARY_DIR "/examples/camctl";
  std::vector<std::pair<std::string, json>> events;
  // 2.5 s covers the 300 ms head start and camctl's run of 0.2 s with room to spare.
  std::thread reader([&] { events = ReadEvents(http->port(), std::chrono::milliseconds(2500)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string out = vbtest::run_shell(Preloaded(camctl + " -r 160x128 -b 40 -B 70 -s 0.2"), &status);
  // camctl ends with 0 although one of its commands was refused; the refusal shows in its output
  // only.
  EXPECT_EQ(status, 0) << out;
  reader.join();
  // The bench showed the program's commands as they came, with the driver's results.
  std::vector<std::string> seen;
  // Frames and kernel lines arrive on the same stream; only the commands are kept, each as "source
  // name result".
  for (const auto &[kind, data] : events)
    if (kind == "command")
      seen.push_back(data["source"].get<std::string>() + " " + data["name"].get<std::string>() + " " +
                     std::to_string(data["result"].get<int>()));
  EXPECT_EQ(seen, (std::vector<std::string>{"preload CMOS_START 0", "preload CMOS_SET_BRIGHTNESS -22",
                                            "preload CMOS_STOP 0"}));
  // A minor number that the driver does not serve: the open fails, and the error reaches the
  // program as an ordinary errno.
  const std::string wrong = vbtest::run_shell(Preloaded(camctl + " -d /dev/cmos2"), &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(wrong, "open /dev/cmos2: -1 (errno 6, No such device or address)\n");
  // The program's other files go to the real libc.
  const std::string file = testing::TempDir() + "cmos_serve_other_" + std::to_string(::getpid());
  // One program writes the file and another reads it back, both under the preload, so opening,
  // writing and reading are all tried on a path that is not the device.
  const std::string other =
      vbtest::run_shell(Preloaded("sh -c 'printf abc > " + file + " && cat " + file + "'"), &status);
  EXPECT_EQ(other, "abc");
  std::remove(file.c_str());

  // The bench saw camctl's commands from the preload.
  const json s = Get("/api/state");
  EXPECT_EQ(s["fSTART"], -1);
  // Ends the live bench, with its check for a clean end, before the runner brings up a board of
  // its own. TearDown's call then has nothing left to do.
  Down();

  // The same steps as a scenario: the bench's own open (fd 3), camctl's (fd 4).
  const auto o = cmos_sim_test::run_text(R"({"board": {"trace": ["ioctl", "open", "close"]}, "steps": [
      "load", {"open": {"minor": 0}}, {"open": {"minor": 0}},
      {"ioctl": {"fd": 4, "cmd": 1, "arg": {"resCode": 10, "brightLevel": 40, "bitRate": 512,
        "colorR": 32, "colorG": 32, "colorB": 32, "tabSelect": 1}}},
      {"ioctl": {"fd": 4, "cmd": 11, "arg": {"brightLevel": 70}}},
      {"run": {"ms": 200}},
      {"ioctl": {"fd": 4, "cmd": 2, "arg": "bad"}},
      {"close": {"fd": 4}},
      {"open": {"minor": 2}}]})");
  ASSERT_EQ(o.status, 0) << o.err;
  // The runner records the kernel's return value, while a program sees libc's form of it: -22
  // becomes "-1 (errno 22, Invalid argument)", and a value of 0 or more stays as it is.
  auto libc = [](int r) {
    return r < 0 ? "-1 (errno " + std::to_string(-r) + ", " + std::strerror(-r) + ")" : std::to_string(r);
  };
  const auto opens = o.events("open");
  const auto ioctls = o.events("ioctl");
  const auto closes = o.events("close");
  // The counts are settled first because the events are picked by index: opens[0] is the bench's
  // own, opens[1] stands for camctl's and opens[2] is the refused minor 2.
  ASSERT_EQ(opens.size(), 3u);
  ASSERT_EQ(ioctls.size(), 3u);
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_EQ(opens[1]["result"], 0);
  ASSERT_EQ(out.rfind("open /dev/cmos0: fd ", 0), 0u) << out;  // the number is the program's own
  // The first line is copied from camctl's output, as its descriptor number has no counterpart in
  // the scenario; the results in the other lines come from the runner.
  const std::string expected =
      out.substr(0, out.find('\n') + 1) + "CMOS_START 160x128 brightness 40: " + libc(ioctls[0]["result"]) +
      "\n" + "CMOS_SET_BRIGHTNESS 70: " + libc(ioctls[1]["result"]) + "\n" +
      "CMOS_STOP: " + libc(ioctls[2]["result"]) + "\n" + "close: " + libc(closes[0]["result"]) + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(libc(opens[2]["result"]), "-1 (errno 6, No such device or address)");
  // And what they are: a start, a level refused, a stop.
  EXPECT_EQ(ioctls[0]["result"], 0);
  // 70 is above the highest level, 64.
  EXPECT_EQ(ioctls[1]["result"], -22);
  EXPECT_EQ(ioctls[2]["result"], 0);
}

}  // namespace
