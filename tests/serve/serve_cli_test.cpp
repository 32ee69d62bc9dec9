// `cmos-sim serve` as a process: what it says when it comes up, a clean end
// on SIGINT and SIGTERM, and the options it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kSim = CMOS_BINARY_DIR "/tools/cmos-sim/cmos-sim";

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Ran {
  int status;
  std::string out, err;
};

// Starts serve in the background, waits (up to 10 s) for its address, sends
// `signal`, and waits for it to end.
Ran ServeUntil(const std::string &args, const char *signal) {
  const std::string base = testing::TempDir() + "cmos_serve_cli_" + std::to_string(::getpid());
  {
    std::ofstream sh(base + ".sh");
    sh << kSim << " serve " << args << " > " << base << ".out 2> " << base << ".err &\n"
       << "pid=$!\n"
       << "for i in $(seq 100); do grep -q 'API token' " << base << ".out && break; sleep 0.1; done\n"
       << "kill -" << signal << " $pid\n"
       << "wait $pid\n"
       << "echo $? > " << base << ".rc\n";
  }
  const int rc = std::system(("timeout 30 sh " + base + ".sh").c_str());
  EXPECT_EQ(rc, 0);
  const std::string status = Slurp(base + ".rc");
  Ran r{status.empty() ? -1 : std::stoi(status), Slurp(base + ".out"), Slurp(base + ".err")};
  for (const char *ext : {".sh", ".out", ".err", ".rc"}) std::remove((base + ext).c_str());
  return r;
}

TEST(ServeCli, ComesUpOnLoopbackAndEndsCleanlyOnASignal) {
  for (const char *signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    const Ran r = ServeUntil("--listen 127.0.0.1:0", signal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    std::string first, second, last, l;
    std::getline(lines, first);
    std::getline(lines, second);
    while (std::getline(lines, l)) last = l;
    EXPECT_EQ(first.rfind("cmos-sim serve: http://127.0.0.1:", 0), 0u) << r.out;
    EXPECT_NE(first.find("/ (loopback only)"), std::string::npos) << first;
    EXPECT_EQ(second.rfind("cmos-sim serve: API token ", 0), 0u) << r.out;
    EXPECT_EQ(last, "cmos-sim serve: stopped; capture stopped, device closed, module unloaded");
  }
}

// Another address is taken only when it is one of this machine's (tests stay
// on loopback, so the address here is one no machine has).
TEST(ServeCli, AnAddressItCannotListenOnFailsBeforeTheBoardRuns) {
  const std::string err = testing::TempDir() + "cmos_serve_cli_bind_" + std::to_string(::getpid());
  const int rc =
      std::system(("timeout 10 " + kSim + " serve --listen 192.0.2.1:0 > /dev/null 2> " + err).c_str());
  EXPECT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_EQ(Slurp(err),
            "cmos-sim serve: cannot listen on 192.0.2.1:0 (in use, or not an address of this machine)\n");
  std::remove(err.c_str());
}

// A module that does not come up ends the command with the session's
// account of it, the kernel's words included.
TEST(ServeCli, AModuleThatDoesNotLoadFailsWithTheKernelsWords) {
  const std::string err = testing::TempDir() + "cmos_serve_cli_load_" + std::to_string(::getpid());
  const int rc = std::system(
      ("timeout 10 " + kSim + " serve --listen 127.0.0.1:0 --sensor-ack never > /dev/null 2> " + err)
          .c_str());
  EXPECT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_EQ(Slurp(err),
            "cmos-sim serve: loading the module failed with -19 (sensor and block initialisation failed)\n"
            "  kernel: cmos: Init CMOS Sensor failure\n");
  std::remove(err.c_str());
}

TEST(ServeCli, RefusesBadOptionsBeforeAnythingRuns) {
  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {"--listen 8080", "cmos-sim serve: --listen 8080: expected HOST:PORT, e.g. 127.0.0.1:8080\n"},
      {"--listen example.com:80",
       "cmos-sim serve: --listen example.com:80: the host must be an IPv4 address such as 127.0.0.1\n"},
      {"--listen 127.0.0.1:70000",
       "cmos-sim serve: --listen 127.0.0.1:70000: the port must be 0..65535 (0: any free port)\n"},
      {"--brightness 65", "cmos-sim serve: --brightness 65: out of range (accepted: 1..64)\n"},
      {"--res 1x1", "cmos-sim serve: --res 1x1: not a capture size (accepted: 640x480, 320x240, 160x128)\n"},
      {"--scene moon",
       "cmos-sim serve: --scene moon: unknown scene (accepted: bars, gradient, checker, "
       "checker-moving, grey, or FILE.png)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const std::string err = testing::TempDir() + "cmos_serve_cli_err_" + std::to_string(::getpid());
    const int rc =
        std::system(("timeout 10 " + kSim + " serve " + c.args + " > /dev/null 2> " + err).c_str());
    EXPECT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    EXPECT_EQ(Slurp(err), c.message);
    std::remove(err.c_str());
  }
}

}  // namespace
