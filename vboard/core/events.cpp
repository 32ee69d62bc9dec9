#include "vboard/core/events.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace vb {

bool EventQueue::later(const Entry &a, const Entry &b) {
  if (a.at != b.at) return a.at > b.at;
  if (a.prio != b.prio) return a.prio > b.prio;
  return a.seq > b.seq;
}

EventId EventQueue::schedule(Nanos now, Nanos at, int prio, Fn fn) {
  if (at < now) throw std::logic_error("event scheduled in the past");
  EventId id = next_seq_++;
  heap_.push_back(Entry{at, prio, id, std::move(fn)});
  std::push_heap(heap_.begin(), heap_.end(), later);
  return id;
}

void EventQueue::cancel(EventId id) {
  bool queued = std::any_of(heap_.begin(), heap_.end(), [id](const Entry &e) { return e.seq == id; });
  if (!queued) return;
  cancelled_.insert(std::upper_bound(cancelled_.begin(), cancelled_.end(), id), id);
  drop_cancelled();
}

void EventQueue::drop_cancelled() {
  while (!heap_.empty()) {
    auto it = std::lower_bound(cancelled_.begin(), cancelled_.end(), heap_.front().seq);
    if (it == cancelled_.end() || *it != heap_.front().seq) return;
    cancelled_.erase(it);
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
  }
}

Nanos EventQueue::next_time() const { return heap_.empty() ? kNever : heap_.front().at; }

EventQueue::Fn EventQueue::pop() {
  assert(!heap_.empty());
  std::pop_heap(heap_.begin(), heap_.end(), later);
  Fn fn = std::move(heap_.back().fn);
  heap_.pop_back();
  drop_cancelled();
  return fn;
}

}  // namespace vb
