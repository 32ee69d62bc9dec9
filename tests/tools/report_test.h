// Helpers of the capture and report tests: scratch directories, running
// programs, reading back what the capture wrote with tools it did not write.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace capture_test {

inline std::string slurp(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh directory for one test, removed at its end.
class ScratchDir {
 public:
  ScratchDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
      if (c == '/') c = '_';
    path_ =
        std::filesystem::temp_directory_path() / ("cmos_capture_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_);
  }
  std::string operator/(const std::string &name) const { return (path_ / name).string(); }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command line; its output and errors are collected apart.
inline Ran run(const ScratchDir &dir, const std::string &command) {
  const std::string out = dir / "run.out", err = dir / "run.err";
  const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

inline bool on_path(const std::string &tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// An outside tool the test needs: skipped without it on a developer's
// machine, a failure in CI, which installs it.
#define REQUIRE_TOOL(tool)                                                         \
  do {                                                                             \
    if (!::capture_test::on_path(tool)) {                                          \
      if (std::getenv("CI")) FAIL() << tool << " is not on PATH (CI installs it)"; \
      GTEST_SKIP() << tool << " is not on PATH";                                   \
    }                                                                              \
  } while (0)

// A Y4M file read back by the test's own reader: the header's size and
// colour space, and the frames' planes.
struct Y4m {
  int width = 0;
  int height = 0;
  std::string colour;  // the C parameter, e.g. "422"
  std::vector<std::string> frames;

  static Y4m read(const std::string &path) {
    Y4m v;
    const std::string data = slurp(path);
    const std::size_t eol = data.find('\n');
    if (data.rfind("YUV4MPEG2 ", 0) != 0 || eol == std::string::npos) return v;
    std::istringstream header(data.substr(10, eol - 10));
    std::string tok;
    while (header >> tok) {
      if (tok[0] == 'W') v.width = std::stoi(tok.substr(1));
      if (tok[0] == 'H') v.height = std::stoi(tok.substr(1));
      if (tok[0] == 'C') v.colour = tok.substr(1);
    }
    const std::size_t frame_bytes = static_cast<std::size_t>(v.width) * v.height * 2;  // 4:2:2
    for (std::size_t at = eol + 1; at + 6 + frame_bytes <= data.size(); at += 6 + frame_bytes) {
      if (data.compare(at, 6, "FRAME\n") != 0) break;
      v.frames.push_back(data.substr(at + 6, frame_bytes));
    }
    return v;
  }

  // Mean of the Y plane of frame `i`, 0..255.
  double mean_luma(std::size_t i) const {
    const std::string &f = frames.at(i);
    std::uint64_t sum = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p)
      sum += static_cast<unsigned char>(f[p]);
    return static_cast<double>(sum) / (static_cast<double>(width) * height);
  }
};

}  // namespace capture_test
