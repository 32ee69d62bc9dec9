// The pins as a VCD waveform: the file itself, and an outside check that a
// protocol decoder we did not write reads a commit as the transactions meant.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/state.h"
#include "sensor/sensor.h"
#include "tests/support/board_test.h"
#include "tests/support/shell.h"
#include "vboard/gio/vcd.h"

namespace {

class VcdRecording : public vbtest::BoardTest {
 protected:
  std::string path = testing::TempDir() + "sensor_commit_" + std::to_string(::getpid()) + ".vcd";
  ~VcdRecording() override { std::remove(path.c_str()); }

  void record_commit() {
    m.board.advance(1 * vb::kMs);
    vb::VcdRecorder rec(m.board, m.gio, path);
    ASSERT_EQ(CCDTGInit(), 0);
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(VcdRecording, FileNamesTheSignalsAndFollowsVirtualTime) {
  record_commit();
  const std::vector<std::string> l = lines();
  ASSERT_GT(l.size(), 20u);
  std::vector<std::string> vars;
  for (const std::string &s : l)
    if (s.rfind("$var ", 0) == 0) vars.push_back(s);
  EXPECT_EQ(vars, (std::vector<std::string>{"$var wire 1 ! SCL $end", "$var wire 1 \" SDA $end",
                                            "$var wire 1 # SENSOR_CTL $end"}));
  EXPECT_NE(std::find(l.begin(), l.end(), "$timescale 1 ns $end"), l.end());

  // Initial levels at the recorder's start, then SENSOR_CTL falls first of
  // all, one call cost later; timestamps only grow, up to the board's now.
  auto dump = std::find(l.begin(), l.end(), "$dumpvars");
  ASSERT_NE(dump, l.end());
  EXPECT_EQ(*(dump - 1), "#1000000");
  EXPECT_EQ(std::vector<std::string>(dump + 1, dump + 5),
            (std::vector<std::string>{"1!", "1\"", "1#", "$end"}));
  EXPECT_EQ(*(dump + 5), "#1000100");
  EXPECT_EQ(*(dump + 6), "0#");
  unsigned long long last = 0, n = 0;
  for (const std::string &s : l) {
    if (s.empty() || s[0] != '#') continue;
    const unsigned long long t = std::stoull(s.substr(1));
    EXPECT_GT(t, last);
    last = t;
    ++n;
  }
  EXPECT_EQ(last, m.board.now());
  EXPECT_GT(n, 47u * 50);
}

bool have_sigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

TEST_F(VcdRecording, SigrokDecodesTheCommitAsItsWriteTransactions) {
  if (!have_sigrok()) {
    if (std::getenv("CI")) FAIL() << "sigrok-cli is not on PATH";
    GTEST_SKIP() << "sigrok-cli is not on PATH";
  }
  record_commit();
  int status = -1;
  const std::string out = vbtest::run_shell(
      "sigrok-cli -I vcd -i '" + path + "' -P i2c:scl=SCL:sda=SDA -A i2c=addr-data 2>&1", &status);
  ASSERT_EQ(status, 0) << out;

  // The decoder's address/data row, without the start and stop marks (how
  // it names a start after our stop-then-start is its own business).
  std::vector<std::string> got;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    const std::string prefix = "i2c-1: ";
    if (l.rfind(prefix, 0) != 0) continue;
    l = l.substr(prefix.size());
    if (l.rfind("Address", 0) == 0 || l.rfind("Data", 0) == 0 || l == "ACK" || l == "NACK") got.push_back(l);
  }

  // 47 write transactions to 7-bit address 0x40: register, value, each
  // byte acknowledged; the initial image, 0x11 <- 1 after every register.
  const int image[23] = {0x04, 0x40, 0x07, 0x25, 0x00, 0x06, 0x01, 0x04, 0x00, 0x01, 0x04, 0x00,
                         0x00, 0x00, 0x08, 0x00, 0x00, 0x63, 0x00, 0x70, 0x00, 0x00, 0x00};
  std::vector<std::string> want;
  auto hex = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v);
    return std::string(b);
  };
  auto write = [&](int r, int v) {
    for (const std::string &s :
         {std::string("Address write: 40"), "Data write: " + hex(r), "Data write: " + hex(v)}) {
      want.push_back(s);
      want.push_back("ACK");
    }
  };
  write(0x11, 0);
  for (int r = 2; r <= 24; ++r) {
    write(r, image[r - 2]);
    write(0x11, 1);
  }
  EXPECT_EQ(got.size(), 47u * 6);
  EXPECT_EQ(got, want);
}

}  // namespace
