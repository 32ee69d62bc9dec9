// The host kernel as the module sees it: processor contexts and interrupt
// masking, the HZ tick and jiffies, kernel timers, the interrupt controller,
// character devices and files, user memory, printk, and the module loader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel_api/kernel.h"  // the module's view: struct timer_list, file_operations, ...
#include "vboard/core/board.h"

struct module {
  const char *name;
  int use_count;
};

// The kernel's open file; the module reads none of its members.
struct file {
  unsigned int f_flags;
  void *private_data;
};

namespace vb {

enum class Ctx { Process, HardIrq, Timer };

// User-space memory as a set of readable regions at user addresses. Addresses
// are not host pointers: the kernel translates them, and refuses any outside.
class UserMemory {
 public:
  static constexpr std::uintptr_t kBadAddress = 0xdead0000;
  std::uintptr_t map(const void *data, std::size_t len);
  void unmap_all() { regions_.clear(); }
  std::size_t regions() const { return regions_.size(); }
  // Copies what is readable from the start; returns the bytes not copied,
  // which are zeroed in `to`, as the kernel's copy does.
  std::size_t copy_from(void *to, std::uintptr_t from, std::size_t n) const;

 private:
  struct Region {
    std::uintptr_t addr;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Region> regions_;
  std::uintptr_t next_ = 0x40000000;
};

// What the loader needs of a module: its tag, entry points, and how to place
// its data in memory afresh (reset to its initial image).
struct ModuleImage {
  std::string name;
  const char *version_tag = nullptr;
  std::function<int()> init;
  std::function<void()> cleanup;
  std::function<void()> place;
  struct module *self = nullptr;
};

class Kernel {
 public:
  static constexpr const char *kVersionTag = "kernel_version=2.4.19-uc1";
  static constexpr int kMaxIrq = 32;
  static constexpr Nanos kTick = 10 * kMs;  // HZ = 100

  explicit Kernel(Board &board);
  ~Kernel();

  // ---- processor ------------------------------------------------------------
  Ctx ctx() const { return ctx_; }
  bool masked() const { return masked_; }
  unsigned long irq_save();
  void irq_restore(unsigned long flags);
  // Runs pending hard interrupts, then expired timers, as the context allows.
  void deliver();
  // Runs `fn` in process context (a system call of the user process), and
  // puts back the context it was called in.
  template <class F>
  auto as_process(F &&fn) {
    struct Restore {
      Ctx &ctx;
      Ctx was;
      ~Restore() { ctx = was; }
    } restore{ctx_, ctx_};
    ctx_ = Ctx::Process;
    return fn();
  }

  // ---- interrupt controller -----------------------------------------------------
  struct IrqLine {
    bool requested = false;
    irq_handler_t handler = nullptr;
    unsigned long flags = 0;
    std::string name;
    void *dev_id = nullptr;
    int depth = 0;  // disable depth; enabled when 0
    bool pending = false;
    bool held_by_other = false;
  };
  int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
                  void *dev_id);
  void free_irq(unsigned int irq, void *dev_id);
  void enable_irq(unsigned int irq);
  void disable_irq(unsigned int irq);
  // A device raises a line. A line that is free or disabled drops the edge.
  void raise(unsigned int irq);
  const IrqLine &line(unsigned int irq) const { return lines_.at(irq); }
  // Another driver holds the line (a request for it fails with -EBUSY).
  void hold_line(unsigned int irq, bool held);
  std::uint64_t dropped_irqs() const { return dropped_; }

  // ---- kernel timers ----------------------------------------------------------------
  void add_timer(struct timer_list *t);
  int del_timer(struct timer_list *t);
  // Names a timer record for the trace (i2c, autoexp).
  void name_timer(const struct timer_list *t, std::string name) { timer_names_[t] = std::move(name); }
  const std::vector<struct timer_list *> &pending_timers() const { return timers_; }
  std::string timer_name(const struct timer_list *t) const;

  // ---- character devices and files ----------------------------------------------------------
  int register_chrdev(unsigned int major, const char *name, struct file_operations *fops);
  int unregister_chrdev(unsigned int major, const char *name);
  bool chrdev_registered(unsigned int major) const { return chrdevs_.contains(major); }
  // Another driver holds the major number.
  void hold_major(unsigned int major, bool held);
  // open(2) on a device node: the fd (from 3), or a negative error.
  int open(unsigned int major, unsigned int minor);
  int close(int fd);
  int ioctl(int fd, unsigned int cmd, unsigned long arg);
  std::size_t open_files() const { return files_.size(); }
  UserMemory &user() { return user_; }

  // ---- log ------------------------------------------------------------------------
  void printk(const std::string &text);
  const std::vector<std::string> &log() const { return log_; }

  // ---- module loader --------------------------------------------------------------
  int load(const ModuleImage &image);
  int unload();
  bool loaded() const { return module_ != nullptr; }
  int use_count() const { return module_ ? module_->self->use_count : 0; }

 private:
  void schedule_tick();
  bool run_one_hardirq();
  bool run_one_timer();
  void check_left_held(const char *when);

  Board &board_;
  Ctx ctx_ = Ctx::Process;
  bool masked_ = false;
  bool tick_pending_ = false;
  bool in_timers_ = false;

  std::vector<IrqLine> lines_;
  bool maybe_pending_ = false;  // a line was raised since a scan last found none pending
  std::uint64_t dropped_ = 0;

  std::vector<struct timer_list *> timers_;
  std::map<const struct timer_list *, std::string> timer_names_;
  struct list_head timer_link_ {};  // what a pending timer's list points at

  struct Chrdev {
    std::string name;
    struct file_operations *fops = nullptr;
    bool other = false;  // held by another driver
  };
  std::map<unsigned int, Chrdev> chrdevs_;

  struct OpenFile {
    unsigned int major;
    struct inode inode;
    struct file file;
    struct module *owner;
  };
  std::map<int, std::unique_ptr<OpenFile>> files_;
  const struct file_operations *file_operations_of(const OpenFile &f) const;
  int next_fd_ = 3;
  UserMemory user_;

  std::vector<std::string> log_;

  const ModuleImage *module_ = nullptr;
  ModuleImage image_;
};

}  // namespace vb
