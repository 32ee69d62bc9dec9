// The virtual board: one thread, a virtual clock, an event queue, the register
// bus, fixed memory, the kernel, and the devices attached to it.
//
// Every call the module makes into the kernel or board layers is a delivery
// point (`platform_call`): it costs `call_cost` of virtual time and delivers
// whatever hardware events and interrupts have come due, as far as the
// processor's context allows. That is how an interrupt or a timer step lands
// between any two steps of a command, deterministically.
//
// The devices those calls reach (the GIO port, the frame pool, the fail-point
// injector) plug themselves into the board's sockets for their lifetime; the
// rest are reached through the Machine that owns them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vboard/core/events.h"
#include "vboard/core/listeners.h"
#include "vboard/core/memory.h"
#include "vboard/core/mmio.h"
#include "vboard/trace/trace.h"

namespace vb {

class Kernel;
class Gio;
class FramePool;
class FailPoints;

class Board {
 public:
  Board();
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The board the module's platform calls reach; exactly one exists at a time.
  static Board &current();
  static bool exists();

  // ---- virtual time -------------------------------------------------------
  Nanos now() const { return now_; }
  EventId at(Nanos t, int prio, EventQueue::Fn fn) { return events_.schedule(now_, t, prio, std::move(fn)); }
  EventId after(Nanos dt, int prio, EventQueue::Fn fn) { return at(now_ + dt, prio, std::move(fn)); }
  void cancel(EventId id) { events_.cancel(id); }
  EventQueue &events() { return events_; }

  // Virtual cost of one platform call.
  Nanos call_cost = 100;

  // One platform call of the module: the delivery point it is.
  void platform_call();
  // Platform calls made so far.
  std::uint64_t calls() const { return calls_; }
  // The module spins on a read whose answer cannot change before the next
  // event: let virtual time run up to it, so that the next platform call
  // lands on the event instead of polling towards it call by call.
  void idle_to_next_event();
  // Time passing in the current context (a busy delay, or an idle run from
  // process context), delivering events on the way.
  void advance(Nanos dt);
  void run_until(Nanos t) { advance(t > now_ ? t - now_ : 0); }

  // ---- parts ------------------------------------------------------------------
  Kernel &kernel() { return *kernel_; }
  MmioBus &mmio() { return mmio_; }
  FixedMemory &memory() { return *memory_; }
  Trace &trace() { return trace_; }
  const Trace &trace() const { return trace_; }
  void emit(Ev ev, json fields) {
    if (trace_.on(ev) && !halted_) trace_.emit(now_, ev, std::move(fields));
  }
  // The processor has stopped for good (a CPU fault): nothing more reaches
  // the trace while the run unwinds.
  void halt() { halted_ = true; }
  bool halted() const { return halted_; }

  // ---- sockets: the devices the platform calls reach (null: none) ---------------
  Gio *gio() const { return gio_; }
  FramePool *pool() const { return pool_; }
  FailPoints *fail_points() const { return fail_points_; }
  void plug(Gio *dev) { gio_ = dev; }
  void plug(FramePool *dev) { pool_ = dev; }
  void plug(FailPoints *dev) { fail_points_ = dev; }
  void unplug(const Gio *dev) { unplug(gio_, dev); }
  void unplug(const FramePool *dev) { unplug(pool_, dev); }
  void unplug(const FailPoints *dev) { unplug(fail_points_, dev); }

  // Watches over plain memory the board cannot trap (the DSP word): run at
  // every delivery point and whenever module code returns to the kernel,
  // until the subscription goes.
  Subscription add_watch(std::function<void()> fn) { return watches_.add(std::move(fn)); }
  void watch() { watches_.notify(); }

  // ---- checks the kernel and devices make ------------------------------------
  void fault(const std::string &what);
  const std::vector<std::string> &faults() const { return faults_; }

 private:
  void process_due();
  template <class T>
  static void unplug(T *&socket, const T *dev) {
    if (socket == dev) socket = nullptr;
  }

  Nanos now_ = 0;
  std::uint64_t calls_ = 0;
  EventQueue events_;
  Trace trace_;
  MmioBus mmio_;
  FixedMemory *memory_;
  std::unique_ptr<Kernel> kernel_;
  Gio *gio_ = nullptr;
  FramePool *pool_ = nullptr;
  FailPoints *fail_points_ = nullptr;
  std::vector<std::string> faults_;
  Listeners<> watches_;
  bool in_hw_ = false;
  bool halted_ = false;
};

}  // namespace vb
