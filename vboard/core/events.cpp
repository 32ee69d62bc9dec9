/*
 * Keeps timed callbacks in a binary heap of small entries, with the callbacks themselves in
 * separate slots that are reused. Cancelled events are removed lazily, but the front of the heap
 * is kept live after each cancel and pop, so next_time can simply read it.
 */
#include "vboard/core/events.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace vb {

namespace {
// The heap's ordering, (time, priority, insertion) earliest first, as a
// function object so that the heap operations inline it.
struct Later {
  template <class E>
  bool operator()(const E &a, const E &b) const {
    // The standard heap puts the greatest element in front, so "greater" here means later. At
    // equal time and priority, the event scheduled first runs first.
    if (a.at != b.at) return a.at > b.at;
    if (a.prio != b.prio) return a.prio > b.prio;
    return a.seq > b.seq;
  }
};
}  // namespace

EventId EventQueue::schedule(Nanos now, Nanos at, int prio, Fn fn) {
  if (at < now) throw std::logic_error("event scheduled in the past");
  // The id doubles as the insertion number that breaks ties.
  EventId id = next_seq_++;
  std::uint32_t slot;
  if (free_.empty()) {
    slot = static_cast<std::uint32_t>(fns_.size());
    fns_.push_back(std::move(fn));
  } else {
    slot = free_.back();
    free_.pop_back();
    fns_[slot] = std::move(fn);
  }
  heap_.push_back(Entry{at, prio, slot, id});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  return id;
}

EventQueue::Fn EventQueue::take_front() {
  std::pop_heap(heap_.begin(), heap_.end(), Later{});
  const std::uint32_t slot = heap_.back().slot;
  heap_.pop_back();
  Fn fn = std::move(fns_[slot]);
  // A moved-from function may still hold something, so the slot is emptied before it is reused.
  fns_[slot] = nullptr;
  free_.push_back(slot);
  return fn;
}

void EventQueue::cancel(EventId id) {
  bool queued = std::any_of(heap_.begin(), heap_.end(), [id](const Entry &e) { return e.seq == id; });
  // An id that has run or was never issued is ignored; it would otherwise stay in cancelled_ with
  // no entry to match.
  if (!queued) return;
  cancelled_.insert(std::upper_bound(cancelled_.begin(), cancelled_.end(), id), id);
  // An entry deeper in the heap stays there, marked, until it reaches the front.
  drop_cancelled();
}

void EventQueue::drop_cancelled() {
  while (!heap_.empty()) {
    auto it = std::lower_bound(cancelled_.begin(), cancelled_.end(), heap_.front().seq);
    if (it == cancelled_.end() || *it != heap_.front().seq) return;
    cancelled_.erase(it);
    take_front();  // dropped with its captures
  }
}

Nanos EventQueue::next_time() const { return heap_.empty() ? kNever : heap_.front().at; }

EventQueue::Fn EventQueue::pop() {
  assert(!heap_.empty());
  Fn fn = take_front();
  drop_cancelled();
  return fn;
}

}  // namespace vb
