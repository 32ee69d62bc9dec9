/*
 * Counts calls per kind of fallible service and decides which ones fail. The injector plugs itself
 * into the board for its lifetime, so the board must outlive it; hit finds it there and lets take
 * count the call and decide.
 */
#include "vboard/check/fail_points.h"

#include "vboard/core/board.h"

namespace vb {

const char *fail_point_name(FailPoint p) {
  switch (p) {
    case FailPoint::ack:
      return "ack";
    case FailPoint::irq_request:
      return "irq_request";
    case FailPoint::pool_get:
      return "pool_get";
    case FailPoint::user_copy:
      return "user_copy";
    case FailPoint::chrdev_register:
      return "chrdev_register";
    case FailPoint::count_:
      break;
  }
  return "?";
}

FailPoints::FailPoints(Board &board) : board_(board) { board_.plug(this); }

FailPoints::~FailPoints() { board_.unplug(this); }

void FailPoints::arm(FailPoint p, std::uint64_t nth, std::uint64_t count) {
  Slot &s = slot(p);
  s.first = nth;
  s.count = count;
}

void FailPoints::disarm_all() {
  for (Slot &s : slots_) s.first = 0;
}

void FailPoints::reset_counts() {
  for (Slot &s : slots_) s.calls = s.failed = 0;
}

bool FailPoints::take(FailPoint p) {
  Slot &s = slot(p);
  const std::uint64_t n = ++s.calls;
  // With first 3 and count 2, calls 3 and 4 fail and call 5 passes. Testing n >= first beforehand
  // keeps n - first from wrapping, and subtracting avoids an overflow in first + count.
  const bool fail = s.first != 0 && n >= s.first && (s.count == kForever || n - s.first < s.count);
  if (fail) ++s.failed;
  return fail;
}

bool FailPoints::hit(Board &board, FailPoint p) {
  FailPoints *f = board.fail_points();
  return f != nullptr && f->take(p);
}

}  // namespace vb
