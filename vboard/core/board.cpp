/*
 * Moves the virtual clock and, at each stop, first runs the hardware events that are due and then
 * lets the kernel deliver the interrupts they raised. Module calls and plain passing of time both
 * follow that order.
 */
#include "vboard/core/board.h"

#include <stdexcept>

#include "vboard/kernel/kernel.h"

namespace vb {

namespace {
Board *g_board = nullptr;
}

Board::Board() : memory_(&FixedMemory::instance()) {
  if (g_board) throw std::logic_error("a board exists already");
  g_board = this;
  // The fixed memory is shared by successive boards, so what the last one left is cleared before
  // the kernel is built.
  memory_->clear();
  kernel_ = std::make_unique<Kernel>(*this);
}

Board::~Board() {
  // The kernel goes while g_board is still set, so Board::current() keeps working during its
  // teardown.
  kernel_.reset();
  g_board = nullptr;
}

Board &Board::current() {
  if (!g_board) throw std::logic_error("no board");
  return *g_board;
}

bool Board::exists() { return g_board != nullptr; }

void Board::fault(const std::string &what) {
  faults_.push_back(what);
  emit(Ev::fault, {{"what", what}});
}

// Hardware events run whatever the processor does; they only change device
// state and raise interrupt lines, never run module code themselves.
void Board::process_due() {
  // An event that gets back here does not start a nested run; the outer loop picks up whatever is
  // due.
  if (in_hw_) return;
  in_hw_ = true;
  while (events_.next_time() <= now_) events_.pop()();
  in_hw_ = false;
}

void Board::platform_call() {
  ++calls_;
  watch();
  now_ += call_cost;
  process_due();
  kernel_->deliver();
}

void Board::idle_to_next_event() {
  Nanos next = events_.next_time();
  // Stops one call short: for an event at 1000 with a cost of 100 the clock goes to 900, and the
  // next platform call brings it to 1000.
  if (next != kNever && next > now_ + call_cost) now_ = next - call_cost;
}

void Board::advance(Nanos dt) {
  const Nanos target = now_ + dt;
  for (;;) {
    process_due();
    kernel_->deliver();
    // Asked anew each round, because events and handlers may have queued more or moved the clock.
    Nanos next = events_.next_time();
    if (next > target) break;
    if (next > now_) now_ = next;
  }
  if (now_ < target) now_ = target;
  process_due();
  kernel_->deliver();
}

}  // namespace vb
