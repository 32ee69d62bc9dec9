// The kernel services the module calls, with C linkage, each a delivery point.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel_api/io.h"
#include "vboard/kernel/kernel.h"

using vb::Board;

namespace {
// Looked up again on each use, so a call lands on the kernel of whichever board is current at that
// moment.
vb::Kernel &kern() { return Board::current().kernel(); }

// A register access as the trace shows it: the block, the offset, the
// register's name (null where it has none) and the value.
vb::json register_access(const vb::RegisterBank &bank, std::uint16_t off, std::uint16_t val) {
  // reg_name may return null; the conditional below turns that into a JSON null instead of
  // building a string from a null pointer.
  const char *name = bank.reg_name(off);
  return {{"block", bank.name()},
          {"off", off},
          {"name", name ? vb::json(name) : vb::json(nullptr)},
          {"val", val}};
}
}  // namespace

extern "C" {

volatile unsigned long jiffies = 0;
struct module __this_module = {"cmos", 0};

// The platform_call comes before the kernel's own work, here and in the wrappers below that make
// one, so whatever the board does at that point meets the state from before the request.
int register_chrdev(unsigned int major, const char *name, struct file_operations *fops) {
  Board::current().platform_call();
  return kern().register_chrdev(major, name, fops);
}

int unregister_chrdev(unsigned int major, const char *name) {
  Board::current().platform_call();
  return kern().unregister_chrdev(major, name);
}

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
                void *dev_id) {
  Board::current().platform_call();
  return kern().request_irq(irq, handler, flags, devname, dev_id);
}

void free_irq(unsigned int irq, void *dev_id) {
  Board::current().platform_call();
  kern().free_irq(irq, dev_id);
}

void enable_irq(unsigned int irq) {
  Board::current().platform_call();
  kern().enable_irq(irq);
}

void disable_irq(unsigned int irq) {
  Board::current().platform_call();
  kern().disable_irq(irq);
}

unsigned long arch_local_irq_save(void) {
  Board::current().platform_call();
  return kern().irq_save();
}

// Goes straight to the kernel with no platform_call. Pass the flags from the matching
// arch_local_irq_save, so that an inner section puts back the outer one's state.
void arch_local_irq_restore(unsigned long flags) { kern().irq_restore(flags); }

void add_timer(struct timer_list *timer) {
  Board::current().platform_call();
  kern().add_timer(timer);
}

int del_timer(struct timer_list *timer) {
  Board::current().platform_call();
  return kern().del_timer(timer);
}

// Moves board time forward. The cast comes before the multiplication, so the product is formed as
// Nanos: udelay(50) advances by 50 * kUs.
void udelay(unsigned long usecs) {
  Board &b = Board::current();
  b.platform_call();
  b.advance(static_cast<vb::Nanos>(usecs) * vb::kUs);
}

int printk(const char *fmt, ...) {
  Board::current().platform_call();
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Text past 1023 characters is cut, yet n is the full length: a 1500-character message logs 1023
  // and returns 1500.
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  kern().printk(buf);
  return n;
}

unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n) {
  Board::current().platform_call();
  // The user address is passed on as a number and not dereferenced here. The result is the count
  // of bytes not copied, so 0 means success.
  return kern().user().copy_from(to, reinterpret_cast<std::uintptr_t>(from), n);
}

void __memzero(void *ptr, size_t n) {
  Board::current().platform_call();
  std::memset(ptr, 0, n);
}

unsigned short __raw_readw(unsigned long addr) {
  Board &b = Board::current();
  b.platform_call();
  vb::RegisterBank *bank = b.mmio().find(static_cast<std::uint32_t>(addr));
  // An odd address is refused like an unmapped one; the load then gives 0.
  if (!bank || (addr & 1)) {
    b.fault("load from unmapped register address " + std::to_string(addr));
    return 0;
  }
  auto off = static_cast<std::uint16_t>(addr - bank->base());
  // The read comes before the event, which needs the value.
  std::uint16_t v = bank->read(off);
  if (b.trace().on(vb::Ev::reg_read))  // the event is built only when someone reads it
    b.emit(vb::Ev::reg_read, register_access(*bank, off, v));
  return v;
}

void __raw_writew(unsigned short val, unsigned long addr) {
  Board &b = Board::current();
  b.platform_call();
  vb::RegisterBank *bank = b.mmio().find(static_cast<std::uint32_t>(addr));
  if (!bank || (addr & 1)) {
    b.fault("store to unmapped register address " + std::to_string(addr));
    return;
  }
  auto off = static_cast<std::uint16_t>(addr - bank->base());
  if (b.trace().on(vb::Ev::reg))  // the event is built only when someone reads it
    b.emit(vb::Ev::reg, register_access(*bank, off, val));
  bank->write(off, val);
}

}  // extern "C"
