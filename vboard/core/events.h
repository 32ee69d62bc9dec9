// Deterministic event queue of the virtual board: events ordered by
// (time, priority, insertion), virtual time in nanoseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vb {

using Nanos = std::uint64_t;
inline constexpr Nanos kNs = 1;
inline constexpr Nanos kUs = 1000;
inline constexpr Nanos kMs = 1000 * kUs;
inline constexpr Nanos kSec = 1000 * kMs;
inline constexpr Nanos kNever = ~Nanos{0};

// Among events due at the same instant, a lower priority value runs first.
enum Prio : int {
  kPrioTick = 0,       // the kernel's HZ tick
  kPrioSensor = 10,    // sensor frame timing and the preview engine
  kPrioDsp = 20,       // the DSP side
  kPrioConsumer = 30,  // the frame pool's consumer
  kPrioDefault = 50,
};

using EventId = std::uint64_t;

class EventQueue {
 public:
  using Fn = std::function<void()>;

  // Schedules fn at `at`; scheduling before `now` is a programming error.
  EventId schedule(Nanos now, Nanos at, int prio, Fn fn);
  // A cancelled event never runs; cancelling a run or unknown event is harmless.
  void cancel(EventId id);

  Nanos next_time() const;  // kNever when empty
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  // Removes the earliest event and returns its function.
  Fn pop();

 private:
  // The heap holds plain keys; each event's function stays in its slot of
  // fns_ from schedule to pop, so that heap moves copy 24 bytes, not a
  // std::function.
  struct Entry {
    Nanos at;
    int prio;
    std::uint32_t slot;
    EventId seq;
  };
  void drop_cancelled();
  // Takes the earliest entry off the heap and frees its slot; returns its function.
  Fn take_front();

  std::vector<Entry> heap_;
  std::vector<Fn> fns_;              // by slot
  std::vector<std::uint32_t> free_;  // slots of fns_ not in use
  std::vector<EventId> cancelled_;   // sorted
  EventId next_seq_ = 1;
};

}  // namespace vb
