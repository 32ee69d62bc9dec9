// Subscriptions: a list of callbacks that hear an event in the order they
// subscribed, each removed when the handle its subscription returned goes.
//
// A handle may outlive the list (a waveform recorder kept past its board):
// it then removes nothing. A callback removed while the list is calling its
// members (itself included) is not called again, in that round or after, and
// is destroyed only once the round is over; one added during a round is
// called in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vb {

// Owns one subscription; dropping or resetting it unsubscribes.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription &&other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription &operator=(Subscription &&other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription &) = delete;
  Subscription &operator=(const Subscription &) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }
  bool active() const { return cancel_ != nullptr; }

 private:
  std::function<void()> cancel_;
};

template <class... Args>
class Listeners {
 public:
  using Fn = std::function<void(Args...)>;

  Listeners() = default;
  Listeners(const Listeners &) = delete;
  Listeners &operator=(const Listeners &) = delete;

  Subscription add(Fn fn) {
    const std::uint64_t id = state_->next_id++;
    state_->entries.push_back(std::make_unique<Entry>(Entry{id, std::move(fn), true}));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
      if (auto s = weak.lock()) s->remove(id);
    });
  }

  // Calls every callback in subscription order.
  void notify(Args... args) {
    State &s = *state_;
    ++s.depth;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
      Entry &e = *s.entries[i];
      if (e.live) e.fn(args...);
    }
    if (--s.depth == 0 && s.removed) s.compact();
  }

  bool empty() const { return size() == 0; }
  // Subscriptions in force.
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto &e : state_->entries) n += e->live ? 1 : 0;
    return n;
  }

 private:
  struct Entry {
    std::uint64_t id;
    Fn fn;
    bool live;
  };
  struct State {
    // Each entry on the heap: adding during a round moves no callback that
    // is running. (Notifying runs at every delivery point: a vector's
    // indexing is a tenth of what a deque's cost there.)
    std::vector<std::unique_ptr<Entry>> entries;
    std::uint64_t next_id = 1;
    int depth = 0;         // rounds of notify in progress
    bool removed = false;  // entries cleared during a round, still to drop

    void remove(std::uint64_t id) {
      for (auto &e : entries)
        if (e->id == id) e->live = false;
      removed = true;
      if (depth == 0) compact();
    }
    void compact() {
      std::erase_if(entries, [](const std::unique_ptr<Entry> &e) { return !e->live; });
      removed = false;
    }
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vb
