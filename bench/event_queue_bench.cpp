// The board's event queue in a hold loop (take the earliest event, run it,
// schedule one more at a later time, as the board's own devices do) at a
// fixed number of pending events, beside the same loop on a
// std::priority_queue of plain entries: the same ordering key (time,
// priority, insertion) and a function pointer and argument as the payload.
// `items_per_second` is events run per second; the queue should reach 0.5 of
// the plain loop. BM_PriorityQueueHoldFunction carries a std::function as the
// board's queue does, to show what the payload alone costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "vboard/core/events.h"

namespace {

// Delays from now to each new event, uniform over twice the mean spacing
// that keeps `pending` events in flight at 1 us apart on average.
struct Deltas {
  explicit Deltas(std::size_t pending) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<vb::Nanos> d(0, 2 * pending * vb::kUs);
    std::uniform_int_distribution<int> p(0, 4);
    for (std::size_t i = 0; i < kCount; ++i) {
      delay[i] = d(rng);
      prio[i] = kPrios[p(rng)];
    }
  }
  static constexpr std::size_t kCount = 4096;  // a power of two
  static constexpr int kPrios[5] = {vb::kPrioTick, vb::kPrioSensor, vb::kPrioDsp, vb::kPrioConsumer,
                                    vb::kPrioDefault};
  vb::Nanos delay[kCount];
  int prio[kCount];
};

void BM_EventQueueHold(benchmark::State &state) {
  const auto pending = static_cast<std::size_t>(state.range(0));
  const Deltas d(pending);
  std::uint64_t ran = 0;
  vb::EventQueue q;
  std::size_t i = 0;
  for (; i < pending; ++i)
    q.schedule(0, d.delay[i % Deltas::kCount], d.prio[i % Deltas::kCount], [&ran] { ++ran; });
  for (auto _ : state) {
    const vb::Nanos now = q.next_time();
    q.pop()();
    i = (i + 1) & (Deltas::kCount - 1);
    q.schedule(now, now + d.delay[i], d.prio[i], [&ran] { ++ran; });
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

struct Plain {
  vb::Nanos at;
  int prio;
  std::uint64_t seq;
  void (*fn)(void *);
  void *arg;
};
struct PlainLater {
  bool operator()(const Plain &a, const Plain &b) const {
    if (a.at != b.at) return a.at > b.at;
    if (a.prio != b.prio) return a.prio > b.prio;
    return a.seq > b.seq;
  }
};

void count(void *arg) { ++*static_cast<std::uint64_t *>(arg); }

void BM_PriorityQueueHold(benchmark::State &state) {
  const auto pending = static_cast<std::size_t>(state.range(0));
  const Deltas d(pending);
  std::uint64_t ran = 0, seq = 0;
  std::priority_queue<Plain, std::vector<Plain>, PlainLater> q;
  std::size_t i = 0;
  for (; i < pending; ++i)
    q.push(Plain{d.delay[i % Deltas::kCount], d.prio[i % Deltas::kCount], seq++, count, &ran});
  for (auto _ : state) {
    const Plain e = q.top();
    q.pop();
    e.fn(e.arg);
    i = (i + 1) & (Deltas::kCount - 1);
    q.push(Plain{e.at + d.delay[i], d.prio[i], seq++, count, &ran});
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

struct WithFunction {
  vb::Nanos at;
  int prio;
  std::uint64_t seq;
  std::function<void()> fn;
};
struct WithFunctionLater {
  bool operator()(const WithFunction &a, const WithFunction &b) const {
    if (a.at != b.at) return a.at > b.at;
    if (a.prio != b.prio) return a.prio > b.prio;
    return a.seq > b.seq;
  }
};

void BM_PriorityQueueHoldFunction(benchmark::State &state) {
  const auto pending = static_cast<std::size_t>(state.range(0));
  const Deltas d(pending);
  std::uint64_t ran = 0, seq = 0;
  std::priority_queue<WithFunction, std::vector<WithFunction>, WithFunctionLater> q;
  std::size_t i = 0;
  for (; i < pending; ++i)
    q.push(WithFunction{d.delay[i % Deltas::kCount], d.prio[i % Deltas::kCount], seq++, [&ran] { ++ran; }});
  for (auto _ : state) {
    const vb::Nanos at = q.top().at;
    std::function<void()> fn = q.top().fn;  // top() is const: a copy
    q.pop();
    fn();
    i = (i + 1) & (Deltas::kCount - 1);
    q.push(WithFunction{at + d.delay[i], d.prio[i], seq++, [&ran] { ++ran; }});
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Pending events: about what the board holds while capturing (tick, sensor,
// preview, DSP, consumer, timers), then far more.
void Pending(benchmark::internal::Benchmark *b) { b->Arg(8)->Arg(64)->Arg(1024)->Arg(16384); }

}  // namespace

BENCHMARK(BM_EventQueueHold)->Apply(Pending);
BENCHMARK(BM_PriorityQueueHold)->Apply(Pending);
BENCHMARK(BM_PriorityQueueHoldFunction)->Apply(Pending);
