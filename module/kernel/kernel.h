// Host kernel services the module calls, with the Linux 2.4 names and signatures
// of the uClinux ARM host. Only what the module uses is declared here.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- errno values the module returns (the host C library may have them too) --
#ifndef EPERM
#define EPERM 1
#define EIO 5
#define ENXIO 6
#define ENOEXEC 8
#define ENOMEM 12
#define EFAULT 14
#define EBUSY 16
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#endif

// ---- modules ---------------------------------------------------------------
struct module;
extern struct module __this_module;
#define THIS_MODULE (&__this_module)

// ---- character devices and files ----------------------------------------
typedef unsigned short kdev_t;
#define MINORBITS 8
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev)&MINORMASK))
#define MKDEV(ma, mi) ((kdev_t)(((ma) << MINORBITS) | (mi)))

struct inode {
  kdev_t i_rdev;
};

struct file {
  unsigned int f_flags;
  void *private_data;
};

struct file_operations {
  struct module *owner;
  long long (*llseek)(struct file *, long long, int);
  long (*read)(struct file *, char *, size_t, long long *);
  long (*write)(struct file *, const char *, size_t, long long *);
  int (*readdir)(struct file *, void *, void *);
  unsigned int (*poll)(struct file *, void *);
  int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
  int (*mmap)(struct file *, void *);
  int (*open)(struct inode *, struct file *);
  int (*flush)(struct file *);
  int (*release)(struct inode *, struct file *);
};

int register_chrdev(unsigned int major, const char *name, struct file_operations *fops);
int unregister_chrdev(unsigned int major, const char *name);

// ---- interrupts ------------------------------------------------------------
struct pt_regs;
#ifndef SA_INTERRUPT
#define SA_INTERRUPT 0x20000000UL  // handler runs with interrupts disabled
#endif

typedef void (*irq_handler_t)(int irq, void *dev_id, struct pt_regs *regs);

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
                void *dev_id);
void free_irq(unsigned int irq, void *dev_id);
void enable_irq(unsigned int irq);
void disable_irq(unsigned int irq);

// Masking interrupts on the processor for a short critical section.
#if defined(CMOS_TARGET) && defined(__arm__)
static inline unsigned long arch_local_irq_save(void) {
  unsigned long flags, temp;
  __asm__ __volatile__("mrs %0, cpsr\n\torr %1, %0, #128\n\tmsr cpsr_c, %1"
                       : "=r"(flags), "=r"(temp)
                       :
                       : "memory", "cc");
  return flags;
}
static inline void arch_local_irq_restore(unsigned long flags) {
  __asm__ __volatile__("msr cpsr_c, %0" : : "r"(flags) : "memory", "cc");
}
#else
unsigned long arch_local_irq_save(void);
void arch_local_irq_restore(unsigned long flags);
#endif
#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)

// ---- kernel timers -----------------------------------------------------------
#define HZ 100

struct list_head {
  struct list_head *next, *prev;
};

struct timer_list {
  struct list_head list;
  unsigned long expires;
  unsigned long data;
  void (*function)(unsigned long);
};

extern volatile unsigned long jiffies;

static inline void init_timer(struct timer_list *timer) { timer->list.next = timer->list.prev = nullptr; }
static inline int timer_pending(const struct timer_list *timer) { return timer->list.next != nullptr; }
void add_timer(struct timer_list *timer);
int del_timer(struct timer_list *timer);

// ---- time, log, memory ------------------------------------------------------
void udelay(unsigned long usecs);
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Returns the number of bytes that could not be copied; those are zeroed.
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);

// noexcept matches the C library's own declaration where both are seen.
void *memcpy(void *dest, const void *src, size_t n) noexcept;
void __memzero(void *ptr, size_t n);

}  // extern "C"
