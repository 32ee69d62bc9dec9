#include "tools/cmos-sim/stop_signals.h"

namespace cmos_sim {

namespace {

// Lock-free, so that the handler may store it and any thread may read it.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int signal) { g_caught.store(signal); }

}  // namespace

StopSignals::StopSignals() {
  g_caught.store(0);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int_);
  sigaction(SIGTERM, &sa, &old_term_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

const std::atomic<int> &StopSignals::caught() { return g_caught; }

}  // namespace cmos_sim
