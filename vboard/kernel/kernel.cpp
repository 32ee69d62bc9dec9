/*
 * Plays the kernel for one loaded module: interrupts, timers, character devices, user memory and
 * the module's own loading. Time and devices only leave marks (tick_pending_, a line's pending
 * flag); deliver() later turns these into jiffies steps and handler calls, as far as ctx_ and
 * masked_ allow. load() runs the module's init, which registers handlers and devices; open(),
 * ioctl() and close() then call into the driver, and unload() is refused while the use count is
 * above zero. Whatever a departed module left behind is reported as a fault and removed.
 */
#include "vboard/kernel/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vboard/check/fail_points.h"

extern "C" volatile unsigned long jiffies;

namespace vb {

// ---- user memory ----------------------------------------------------------------

std::uintptr_t UserMemory::map(const void *data, std::size_t len) {
  Region r{next_, std::vector<std::uint8_t>(len)};
  if (len) std::memcpy(r.bytes.data(), data, len);
  // Rounds up to 4 KiB: a length of 0x1234 moves next_ by 0x2000, and the guard page by 0x1000
  // more. An empty region still takes the guard page, so its address stays unique.
  next_ += (len + 0xfff) & ~std::uintptr_t{0xfff};
  next_ += 0x1000;  // a guard page between regions
  regions_.push_back(std::move(r));
  return regions_.back().addr;
}

// Returns the number of bytes not copied, 0 on full success. A copy stops at the end of its
// region: reading 8 bytes from offset 6 of a 10-byte region copies 4, zeroes the other 4 and
// returns 4.
std::size_t UserMemory::copy_from(void *to, std::uintptr_t from, std::size_t n) const {
  auto *dst = static_cast<std::uint8_t *>(to);
  std::size_t done = 0;
  const bool refused = FailPoints::hit(Board::current(), FailPoint::user_copy);  // injected: nothing readable
  for (const Region &r : regions_) {
    if (refused) break;
    if (from < r.addr || from >= r.addr + r.bytes.size()) continue;
    done = std::min(n, r.addr + r.bytes.size() - from);
    std::memcpy(dst, r.bytes.data() + (from - r.addr), done);
    break;
  }
  std::memset(dst + done, 0, n - done);
  return n - done;
}

// ---- processor ----------------------------------------------------------------------

Kernel::Kernel(Board &board) : board_(board), lines_(kMaxIrq) {
  // jiffies is a global that outlives a Kernel, so each new one starts the count afresh.
  jiffies = 0;
  schedule_tick();
}

Kernel::~Kernel() = default;

void Kernel::schedule_tick() {
  board_.after(kTick, kPrioTick, [this] {
    // The event sets a flag and re-arms itself; jiffies moves when the tick is delivered. Ticks
    // that fall due while one is still pending merge with it, so three during a masked stretch
    // advance jiffies by one.
    tick_pending_ = true;
    schedule_tick();
  });
}

// The returned flags hold the previous state, so pairs nest: an inner save returns 1 and its
// restore leaves interrupts masked, while the outer save returned 0 and its restore opens them.
unsigned long Kernel::irq_save() {
  unsigned long was = masked_ ? 1 : 0;
  masked_ = true;
  return was;
}

void Kernel::irq_restore(unsigned long flags) {
  masked_ = flags != 0;
  board_.platform_call();  // interrupts held off while masked arrive now
}

// Handles at most one interrupt and returns whether it did, so deliver() can look again. The tick
// goes before the lines, and among the lines the lowest number goes first.
bool Kernel::run_one_hardirq() {
  if (tick_pending_) {
    tick_pending_ = false;
    Ctx was = ctx_;
    ctx_ = Ctx::HardIrq;
    jiffies = jiffies + 1;
    ctx_ = was;
    return true;
  }
  // Every platform call comes here; without a raise since the last scan
  // found nothing, no line can be pending.
  if (!maybe_pending_) return false;
  for (unsigned int irq = 0; irq < lines_.size(); ++irq) {
    IrqLine &l = lines_[irq];
    if (!l.pending) continue;
    // Cleared before the handler runs, so a raise from inside the handler counts as a new
    // interrupt. A line disabled or freed since its raise loses the mark here without a call.
    l.pending = false;
    if (!l.requested || l.depth > 0 || !l.handler) continue;
    Ctx was = ctx_;
    bool was_masked = masked_;
    ctx_ = Ctx::HardIrq;
    masked_ = (l.flags & SA_INTERRUPT) != 0;
    l.handler(static_cast<int>(irq), l.dev_id, nullptr);
    board_.watch();
    ctx_ = was;
    masked_ = was_masked;
    return true;
  }
  // Reset only after a full scan finds nothing to run; after a handler the flag stays set, because
  // higher lines may still be waiting.
  maybe_pending_ = false;
  return false;
}

bool Kernel::run_one_timer() {
  auto due = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    // The signed difference keeps the order right when jiffies wraps: with expires two below the
    // wrap and jiffies at 1, the difference is 3, so the timer is due. The strict comparison below
    // lets the timer added first win among equal expiry times.
    if (static_cast<long>(jiffies - (*it)->expires) < 0) continue;
    if (due == timers_.end() || static_cast<long>((*it)->expires - (*due)->expires) < 0) due = it;
  }
  if (due == timers_.end()) return false;
  struct timer_list *t = *due;
  // The timer is unlinked before its function runs, so the callback may add the same timer again
  // without the pending fault.
  timers_.erase(due);
  t->list.next = t->list.prev = nullptr;
  if (board_.trace().on(Ev::timer))
    board_.emit(Ev::timer, {{"op", "fire"}, {"name", timer_name(t)}, {"expires", t->expires}});
  Ctx was = ctx_;
  ctx_ = Ctx::Timer;
  t->function(t->data);
  board_.watch();
  ctx_ = was;
  return true;
}

// Hard interrupts come whenever the processor is not masked and not in a
// handler; timers run only from process context, one at a time, and never
// inside another timer callback (they are a bottom half).
void Kernel::deliver() {
  for (;;) {
    // Handlers make platform calls too and can come back here; this return keeps them from
    // nesting. Inside a timer callback, hard interrupts still get through.
    if (ctx_ == Ctx::HardIrq) return;
    if (!masked_ && run_one_hardirq()) continue;
    if (ctx_ == Ctx::Process && !masked_ && !in_timers_) {
      in_timers_ = true;
      bool ran = run_one_timer();
      in_timers_ = false;
      if (ran) continue;
    }
    return;
  }
}

// ---- interrupt controller -----------------------------------------------------------

int Kernel::request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
                        void *dev_id) {
  int result = 0;
  if (irq >= lines_.size() || !handler) {
    result = -EINVAL;
  } else {
    IrqLine &l = lines_[irq];
    // Lines are not shared: a second request gets -EBUSY, even from the same owner.
    if (FailPoints::hit(board_, FailPoint::irq_request) || l.requested || l.held_by_other) {
      result = -EBUSY;
    } else {
      // A granted line starts enabled, whatever disable depth had built up before.
      l = IrqLine{true, handler, flags, name ? name : "", dev_id, 0, false, false};
    }
  }
  board_.emit(Ev::irq, {{"op", "request"}, {"line", irq}, {"name", name ? name : ""}, {"result", result}});
  return result;
}

void Kernel::free_irq(unsigned int irq, void *dev_id) {
  board_.emit(Ev::irq, {{"op", "free"}, {"line", irq}});
  if (irq >= lines_.size() || !lines_[irq].requested) {
    board_.fault("free_irq: line " + std::to_string(irq) + " is free");
    return;
  }
  if (lines_[irq].dev_id != dev_id) {
    board_.fault("free_irq: line " + std::to_string(irq) + " freed with another device identity");
    return;
  }
  // The board's hold on the line is not the module's to give up, so it survives the reset.
  bool held = lines_[irq].held_by_other;
  lines_[irq] = IrqLine{};
  lines_[irq].held_by_other = held;
}

void Kernel::enable_irq(unsigned int irq) {
  board_.emit(Ev::irq, {{"op", "enable"}, {"line", irq}});
  if (irq >= lines_.size()) return;
  // Disables nest: after two disable_irq() calls the line needs two enables. An enable at depth 0
  // changes nothing.
  if (lines_[irq].depth > 0) --lines_[irq].depth;
}

void Kernel::disable_irq(unsigned int irq) {
  board_.emit(Ev::irq, {{"op", "disable"}, {"line", irq}});
  if (irq >= lines_.size()) return;
  ++lines_[irq].depth;
}

void Kernel::raise(unsigned int irq) {
  IrqLine &l = lines_.at(irq);
  // A raise on a free or disabled line is counted and lost, not kept for a later enable. Raises on
  // a line already pending merge into one handler call. An irq out of range throws from at().
  if (!l.requested || l.depth > 0) {
    ++dropped_;
    return;
  }
  l.pending = true;
  maybe_pending_ = true;
}

void Kernel::hold_line(unsigned int irq, bool held) { lines_.at(irq).held_by_other = held; }

// ---- kernel timers --------------------------------------------------------------------

std::string Kernel::timer_name(const struct timer_list *t) const {
  auto it = timer_names_.find(t);
  return it == timer_names_.end() ? "timer" : it->second;
}

void Kernel::add_timer(struct timer_list *t) {
  // The event is built only when the trace takes it: the bus's acknowledge
  // wait adds and deletes its time-out timer for every byte.
  if (board_.trace().on(Ev::timer))
    board_.emit(Ev::timer, {{"op", "add"}, {"name", timer_name(t)}, {"expires", t->expires}});
  // A non-null list.next marks a timer as pending, so the caller must have cleared the link before
  // the first add.
  if (t->list.next || std::find(timers_.begin(), timers_.end(), t) != timers_.end()) {
    board_.fault("add_timer: " + timer_name(t) + " timer is pending already");
    return;
  }
  // The links point at a shared dummy just to be non-null; the real list is timers_, which stores
  // the caller's pointer, so the timer must stay alive until it fires or is deleted.
  t->list.next = t->list.prev = &timer_link_;
  timers_.push_back(t);
}

int Kernel::del_timer(struct timer_list *t) {
  if (board_.trace().on(Ev::timer))
    board_.emit(Ev::timer, {{"op", "del"}, {"name", timer_name(t)}, {"expires", t->expires}});
  auto it = std::find(timers_.begin(), timers_.end(), t);
  // Returns 0 for a timer that is not pending, which includes one deleted from its own callback,
  // since it was taken off before the call.
  if (it == timers_.end()) return 0;
  timers_.erase(it);
  t->list.next = t->list.prev = nullptr;
  return 1;
}

// ---- character devices and files ----------------------------------------------------

int Kernel::register_chrdev(unsigned int major, const char *name, struct file_operations *fops) {
  // Major 0 is refused; no free number is picked for the caller.
  if (major == 0 || major > 255 || !fops) return -EINVAL;
  if (FailPoints::hit(board_, FailPoint::chrdev_register) || chrdevs_.contains(major)) return -EBUSY;
  chrdevs_[major] = Chrdev{name ? name : "", fops, false};
  return 0;
}

int Kernel::unregister_chrdev(unsigned int major, const char *name) {
  auto it = chrdevs_.find(major);
  // The name must match the one registered, with null counting as empty, and a major held by the
  // board cannot be removed this way.
  if (it == chrdevs_.end() || it->second.other || it->second.name != (name ? name : "")) return -EINVAL;
  chrdevs_.erase(it);
  return 0;
}

void Kernel::hold_major(unsigned int major, bool held) {
  if (held) {
    // A hold never displaces a registered driver, and a release removes only an entry that a hold
    // made.
    if (!chrdevs_.contains(major)) chrdevs_[major] = Chrdev{"other", nullptr, true};
  } else {
    auto it = chrdevs_.find(major);
    if (it != chrdevs_.end() && it->second.other) chrdevs_.erase(it);
  }
}

int Kernel::open(unsigned int major, unsigned int minor) {
  int result;
  auto it = chrdevs_.find(major);
  if (it == chrdevs_.end() || it->second.other) {
    result = -ENODEV;
  } else {
    auto f = std::make_unique<OpenFile>();
    f->major = major;
    // Only the low eight bits of the minor reach the driver: 0x102 opens as 2, though the trace
    // event shows the number as given.
    f->inode.i_rdev = MKDEV(major, minor & 0xff);
    struct file_operations *fops = it->second.fops;
    f->owner = fops->owner;
    // Counted before the driver's open runs, so the module cannot be unloaded during it; a failed
    // open gives the count back and uses up no descriptor.
    if (f->owner) ++f->owner->use_count;
    result = fops->open ? fops->open(&f->inode, &f->file) : 0;
    if (result == 0) {
      result = next_fd_++;
      files_[result] = std::move(f);
    } else if (f->owner) {
      --f->owner->use_count;
    }
  }
  board_.watch();
  board_.emit(Ev::open, {{"minor", minor},
                         {"fd", result >= 0 ? json(result) : json(nullptr)},
                         {"result", result >= 0 ? 0 : result}});
  return result;
}

// The operations of the driver an open file belongs to; null once its major
// is no longer registered.
const struct file_operations *Kernel::file_operations_of(const OpenFile &f) const {
  auto dev = chrdevs_.find(f.major);
  // A major now held by the board also yields null, as its entry has no operations.
  return dev == chrdevs_.end() ? nullptr : dev->second.fops;
}

int Kernel::close(int fd) {
  int result = -9;  // EBADF
  auto it = files_.find(fd);
  if (it != files_.end()) {
    OpenFile &f = *it->second;
    const struct file_operations *fops = file_operations_of(f);
    // The file goes away whatever release returns; its result is merely passed on. The owner comes
    // from the open file, so the count drops even when the major is no longer registered.
    result = fops && fops->release ? fops->release(&f.inode, &f.file) : 0;
    if (f.owner) --f.owner->use_count;
    files_.erase(it);
  }
  board_.watch();
  board_.emit(Ev::close, {{"fd", fd}, {"result", result}});
  return result;
}

int Kernel::ioctl(int fd, unsigned int cmd, unsigned long arg) {
  int result = -9;  // EBADF
  auto it = files_.find(fd);
  if (it != files_.end()) {
    OpenFile &f = *it->second;
    const struct file_operations *fops = file_operations_of(f);
    result = fops && fops->ioctl ? fops->ioctl(&f.inode, &f.file, cmd, arg) : -ENOTTY;
  }
  board_.watch();
  board_.emit(Ev::ioctl, {{"fd", fd}, {"cmd", cmd}, {"result", result}});
  return result;
}

// ---- log ------------------------------------------------------------------------------

void Kernel::printk(const std::string &text) {
  std::string line = text;
  // Strips one trailing newline at most, so that a log entry is the bare line.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  log_.push_back(line);
  board_.emit(Ev::printk, {{"text", line}});
}

// ---- module loader ------------------------------------------------------------------

int Kernel::load(const ModuleImage &image) {
  int result;
  if (module_) {
    result = -EBUSY;
  } else if (!image.version_tag || std::strcmp(image.version_tag, kVersionTag) != 0) {
    result = -ENOEXEC;
  } else {
    // Keeps a copy, so module_ points at storage of the kernel's own and the caller's image may
    // go.
    image_ = image;
    if (image_.place) image_.place();
    image_.self->use_count = 0;
    // Set before init runs, so a load attempted from within init gets -EBUSY.
    module_ = &image_;
    result = image_.init();
    if (result != 0) {
      // A failed init is held to the same rule as an unload: it must have undone its own
      // registrations.
      check_left_held("failed load");
      module_ = nullptr;
    }
  }
  board_.watch();
  board_.emit(Ev::load, {{"result", result}});
  return result;
}

int Kernel::unload() {
  int result = 0;
  if (!module_) {
    result = -ENOENT;
  } else if (module_->self->use_count > 0) {
    result = -EBUSY;
  } else {
    module_->cleanup();
    check_left_held("unload");
    module_ = nullptr;
  }
  board_.watch();
  board_.emit(Ev::unload, {{"result", result}});
  return result;
}

// A module that is gone must hold nothing: whatever it left is reported and
// taken away, since the code it points at no longer exists.
void Kernel::check_left_held(const char *when) {
  // Walks a copy, because del_timer() erases from timers_ during the loop.
  for (struct timer_list *t : std::vector<struct timer_list *>(timers_)) {
    board_.fault(std::string(when) + ": " + timer_name(t) + " timer left pending");
    del_timer(t);
  }
  for (unsigned int irq = 0; irq < lines_.size(); ++irq) {
    if (!lines_[irq].requested) continue;
    board_.fault(std::string(when) + ": handler left on line " + std::to_string(irq));
    bool held = lines_[irq].held_by_other;
    lines_[irq] = IrqLine{};
    lines_[irq].held_by_other = held;
  }
  for (auto it = chrdevs_.begin(); it != chrdevs_.end();) {
    // Majors held by the board are not the module's and stay.
    if (it->second.other) {
      ++it;
      continue;
    }
    board_.fault(std::string(when) + ": character device " + std::to_string(it->first) + " \"" +
                 it->second.name + "\" left registered");
    it = chrdevs_.erase(it);
  }
}

}  // namespace vb
