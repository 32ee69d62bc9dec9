// Fail-point injector: makes chosen calls of the board's fallible services
// fail, counted from the moment it is armed. A test counts the fallible calls
// an operation makes on a clean run, then repeats it with exactly the n-th
// call of one kind failing.
//
// Each kind fails the way the real service does:
//   ack              the sensor leaves that byte unacknowledged (SDA stays
//                    high in the ninth clock), as a sensor that has lost the
//                    bus does; the rest of its transaction then goes
//                    unacknowledged too
//   irq_request      request_irq answers -EBUSY, as for a line held by another
//   pool_get         sys_GetFreeFrame finds no free buffer (NULL)
//   user_copy        __arch_copy_from_user copies nothing: every byte is
//                    reported not copied and the destination is zeroed
//   chrdev_register  register_chrdev answers -EBUSY, as for a taken major
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vb {

class Board;

enum class FailPoint : std::uint8_t { ack, irq_request, pool_get, user_copy, chrdev_register, count_ };

const char *fail_point_name(FailPoint p);

class FailPoints {
 public:
  static constexpr int kKinds = static_cast<int>(FailPoint::count_);
  static constexpr std::uint64_t kForever = ~std::uint64_t{0};

  explicit FailPoints(Board &board);
  ~FailPoints();
  FailPoints(const FailPoints &) = delete;
  FailPoints &operator=(const FailPoints &) = delete;

  // Calls nth .. nth + count - 1 of `p` (1-based, counted from the last
  // reset) fail; kForever: every call from the nth on.
  void arm(FailPoint p, std::uint64_t nth, std::uint64_t count = 1);
  void disarm(FailPoint p) { slot(p).first = 0; }
  void disarm_all();
  // Restarts every count from zero (arming stays).
  void reset_counts();

  std::uint64_t calls(FailPoint p) const { return slot(p).calls; }
  std::uint64_t failed(FailPoint p) const { return slot(p).failed; }

  // The hook a service calls once per fallible call: true when this call
  // must fail. Without an injector on the board nothing fails.
  static bool hit(Board &board, FailPoint p);

 private:
  struct Slot {
    std::uint64_t calls = 0;
    std::uint64_t failed = 0;
    std::uint64_t first = 0;  // 0: not armed
    std::uint64_t count = 0;
  };
  Slot &slot(FailPoint p) { return slots_[static_cast<std::size_t>(p)]; }
  const Slot &slot(FailPoint p) const { return slots_[static_cast<std::size_t>(p)]; }
  bool take(FailPoint p);

  Board &board_;
  std::array<Slot, kKinds> slots_{};
};

}  // namespace vb
