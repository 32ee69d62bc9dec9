// SIGINT and SIGTERM asking a running command to end cleanly (capture,
// serve): while a StopSignals lives, either signal only records its number,
// a later one overwriting it, and the command polls for it and winds down
// as it would at its natural end; the handlers that were there before come
// back when it goes. One at a time.
#pragma once

#include <signal.h>

#include <atomic>

namespace cmos_sim {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  // The last signal that came (SIGINT or SIGTERM), 0 before any; readable
  // from any thread.
  static const std::atomic<int> &caught();

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace cmos_sim
