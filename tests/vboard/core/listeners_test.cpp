// Subscriptions: callbacks heard in subscription order, each removed when its
// handle goes, whenever that is.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vboard/core/listeners.h"

namespace {

using vb::Listeners;
using vb::Subscription;

TEST(Listeners, HearInSubscriptionOrderUntilTheHandleGoes) {
  Listeners<int> list;
  std::vector<std::string> heard;
  Subscription a = list.add([&](int v) { heard.push_back("a" + std::to_string(v)); });
  {
    Subscription b = list.add([&](int v) { heard.push_back("b" + std::to_string(v)); });
    list.notify(1);
  }
  list.notify(2);
  a.reset();
  EXPECT_FALSE(a.active());
  list.notify(3);
  EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "a2"}));
  EXPECT_TRUE(list.empty());
}

TEST(Listeners, AMovedHandleKeepsTheSubscription) {
  Listeners<> list;
  int calls = 0;
  Subscription outer;
  {
    Subscription inner = list.add([&] { ++calls; });
    outer = std::move(inner);
    EXPECT_FALSE(inner.active());  // NOLINT(bugprone-use-after-move): the moved-from handle owns nothing
  }
  list.notify();
  EXPECT_EQ(calls, 1);
  Subscription other = list.add([&] { calls += 10; });
  outer = std::move(other);  // the first subscription goes, the second stays
  list.notify();
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(list.size(), 1u);
}

// A callback that removes itself, or one after it, during a round is not
// called again; one added during a round is heard in it.
TEST(Listeners, RemovalAndAdditionDuringARound) {
  Listeners<> list;
  std::vector<std::string> heard;
  Subscription second;
  Subscription late;
  Subscription first = list.add([&] {
    heard.push_back("first");
    first.reset();
    second.reset();
    if (!late.active()) late = list.add([&] { heard.push_back("late"); });
  });
  second = list.add([&] { heard.push_back("second"); });
  list.notify();
  list.notify();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "late", "late"}));
  EXPECT_EQ(list.size(), 1u);
}

TEST(Listeners, AHandleOutlivingItsListRemovesNothing) {
  Subscription sub;
  {
    auto list = std::make_unique<Listeners<int>>();
    sub = list->add([](int) {});
    EXPECT_TRUE(sub.active());
  }
  sub.reset();  // the list is gone: nothing to remove, and no fault
  EXPECT_FALSE(sub.active());
}

}  // namespace
