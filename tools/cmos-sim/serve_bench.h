// The live bench behind `cmos-sim serve`: a capture session with the module
// loaded and /dev/cmos0 open, streaming on one thread in virtual time paced
// to the wall clock. Everything that touches the board (a command from the page, the
// API, a preloaded program) is queued to that thread and waits for its
// answer, so the board is never reached from two threads. What happens on the
// board goes out as events (to the page's event stream) and as JPEG frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame_header.h"
#include "tools/cmos-sim/capture_types.h"
#include "tools/cmos-sim/scenario.h"
#include "vboard/trace/trace.h"

namespace cmos_sim {

class CaptureSession;

struct ServeOptions {
  CaptureOptions capture;  // start settings, scene and faults
  bool start = true;       // start capture (and automatic exposure, if asked) at bring-up
  bool paced = true;       // virtual time paced to the wall clock
  std::string listen = "127.0.0.1:8080";
  std::string socket;  // Unix socket for preloaded programs; empty: none
};

// Events for the page, numbered in order; the last few thousand are kept so
// that a client that fell behind skips ahead instead of holding the board.
class EventLog {
 public:
  struct Event {
    std::uint64_t seq;
    std::string kind;
    std::string data;  // one line of JSON
  };
  void publish(std::string kind, const vb::json &data);
  // Events after `seq`, waiting up to `wait` for one; empty on time-out or close.
  std::vector<Event> after(std::uint64_t seq, std::chrono::milliseconds wait);
  std::uint64_t last() const;
  void close();
  bool closed() const;

 private:
  static constexpr std::size_t kKeep = 4096;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::uint64_t seq_ = 0;
  bool closed_ = false;
};

// The last delivered picture as a JPEG, numbered; encoded only while someone
// watches.
class FrameFeed {
 public:
  struct Jpeg {
    std::uint64_t seq = 0;
    std::shared_ptr<const std::vector<unsigned char>> bytes;
  };
  void put(std::vector<unsigned char> jpeg);
  // The first frame after `seq`, waiting up to `wait`; seq 0 when none came.
  Jpeg after(std::uint64_t seq, std::chrono::milliseconds wait);
  void close();
  std::atomic<int> watchers{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Jpeg last_;
  bool closed_ = false;
};

// A request refused before it reached the board; `what` names the field.
struct BadRequest {
  std::string what;
  int status = 400;
};

class Bench {
 public:
  explicit Bench(ServeOptions o);
  ~Bench();
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;

  // ---- on the board thread --------------------------------------------------------
  // Builds the board, loads, opens /dev/cmos0 and, unless told not to, starts
  // capture. False with `error` set when the board could not be brought up.
  bool bring_up(std::string &error);
  // Runs the board until stop() is called, then takes it down (stop if
  // running, close, unload). Empty when all went down cleanly, else what did
  // not (a failed unload, the board's faults).
  std::string run();
  // Asks run() to end; callable from any thread and from a signal handler's
  // flag watcher.
  void stop();
  bool stopping() const { return stop_.load(); }

  // ---- from any other thread: each waits for the board thread -------------------------
  // A command through the driver, as `source` gave it; the driver's result.
  // Throws BadRequest for a malformed request.
  vb::json ioctl(const vb::json &request, const std::string &source);
  // The module's state record, as a scenario's peek shows it.
  vb::json state();
  // Board settings over the present ones (fields as a scenario's `board`).
  vb::json set_board(const vb::json &settings);
  // The board settings in force, as a scenario's `board` object writes them.
  vb::json board();
  // The kernel log and the board's faults so far.
  vb::json log();
  // The controls the page offers, with their commands, ranges and the
  // values the capture was started with.
  vb::json controls() const;
  // User-space calls of a program (the preload): results as the board's calls give them.
  int user_open(const std::string &path);
  int user_ioctl(int fd, unsigned int cmd, const void *block, std::size_t len);
  int user_close(int fd);

  EventLog &events() { return events_; }
  FrameFeed &frames() { return frames_; }
  const ServeOptions &options() const { return o_; }

 private:
  // Queues `fn` to the board thread and waits for its result.
  template <class F>
  auto on_board(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> done = task->get_future();
    {
      std::lock_guard<std::mutex> lock(jobs_mu_);
      if (stop_.load()) throw BadRequest{"the board is shutting down", 503};
      jobs_.push_back([task] { (*task)(); });
    }
    jobs_cv_.notify_one();
    return done.get();
  }
  void run_jobs();
  void publish_level();
  void publish_trace(const vb::json &ev);
  void publish_command(const std::string &source, std::optional<int> fd, unsigned int cmd,
                       const vb::json &arg, int result);
  void take_frame(const FrameRecord &f, const ::FrameHeader &h, const std::uint8_t *image);
  int command(unsigned int cmd, const struct cmos_data &block, const std::string &source,
              const vb::json &arg);
  double t_us() const;

  ServeOptions o_;
  BoardConfig board_;
  bool level_changed_ = false;  // a level event is due once the call that changed it is told

  std::mutex jobs_mu_;
  std::condition_variable jobs_cv_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<bool> stop_{false};

  EventLog events_;
  FrameFeed frames_;
  // Last: it tells the events and frames above of its tear-down as it goes.
  std::unique_ptr<CaptureSession> session_;
};

}  // namespace cmos_sim
