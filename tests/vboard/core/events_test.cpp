/*
 * Exercises the event queue's ordering, its refusal of late events and cancellation. Callbacks
 * record that they ran, and pop()() takes the next one out and calls it. The caller passes the
 * current time to schedule, so no clock is needed.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/core/events.h"

namespace {

TEST(EventQueue, OrdersByTimeThenPriorityThenInsertion) {
  vb::EventQueue q;
  std::vector<std::string> ran;
  q.schedule(0, 20, vb::kPrioDefault, [&] { ran.push_back("t20"); });
  q.schedule(0, 10, vb::kPrioConsumer, [&] { ran.push_back("t10-consumer"); });
  q.schedule(0, 10, vb::kPrioTick, [&] { ran.push_back("t10-tick-a"); });
  q.schedule(0, 10, vb::kPrioTick, [&] { ran.push_back("t10-tick-b"); });
  q.schedule(0, 10, vb::kPrioSensor, [&] { ran.push_back("t10-sensor"); });
  while (!q.empty()) q.pop()();
  // The event for 20 went in first and runs last; the two ticks tie on time and priority and keep
  // their insertion order.
  EXPECT_EQ(ran, (std::vector<std::string>{"t10-tick-a", "t10-tick-b", "t10-sensor", "t10-consumer", "t20"}));
}

TEST(EventQueue, SchedulingInThePastIsRefused) {
  vb::EventQueue q;
  // Only a time before now is refused; the next line shows that now itself is accepted.
  EXPECT_THROW(q.schedule(100, 99, vb::kPrioDefault, [] {}), std::logic_error);
  EXPECT_NO_THROW(q.schedule(100, 100, vb::kPrioDefault, [] {}));
}

TEST(EventQueue, CancelledEventNeverRuns) {
  vb::EventQueue q;
  int ran = 0;
  // Adding 1 here and 10 below lets the sum tell which callbacks ran.
  vb::EventId a = q.schedule(0, 5, vb::kPrioDefault, [&] { ran += 1; });
  q.schedule(0, 6, vb::kPrioDefault, [&] { ran += 10; });
  q.cancel(a);
  q.cancel(a);      // twice is harmless
  q.cancel(12345);  // unknown is harmless
  EXPECT_EQ(q.next_time(), 6u);
  while (!q.empty()) q.pop()();
  EXPECT_EQ(ran, 10);
  EXPECT_EQ(q.next_time(), vb::kNever);
}

}  // namespace
