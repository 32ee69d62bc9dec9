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
// The structures the kernel and the module share are laid out as the 2.4
// kernel lays them out: the kernel reads them by offset, so a member out of
// place is a jump through a wrong word, not a compile error. The offsets are
// asserted below for the 32-bit target; on a 64-bit host the same
// declarations give the host's own layout, which the board uses throughout.
typedef unsigned short kdev_t;
#define MINORBITS 8
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev)&MINORMASK))
#define MKDEV(ma, mi) ((kdev_t)(((ma) << MINORBITS) | (mi)))

struct list_head {
  struct list_head *next, *prev;
};

typedef struct {
  volatile int counter;
} atomic_t;

// include/linux/fs.h: the members before i_rdev, as declared; the rest of the
// inode is the kernel's and the module never touches it.
struct inode {
  struct list_head i_hash;
  struct list_head i_list;
  struct list_head i_dentry;
  struct list_head i_dirty_buffers;
  struct list_head i_dirty_data_buffers;
  unsigned long i_ino;
  atomic_t i_count;
  kdev_t i_dev;
  unsigned short i_mode;   // umode_t
  unsigned short i_nlink;  // nlink_t
  unsigned int i_uid;      // uid_t, 32-bit in the kernel
  unsigned int i_gid;      // gid_t
  kdev_t i_rdev;
};

// The module uses no member of struct file: the kernel's own.
struct file;
struct dentry;
struct file_lock;
struct iovec;
struct page;
struct poll_table_struct;
struct vm_area_struct;
typedef int (*filldir_t)(void *, const char *, int, long long, unsigned long, unsigned int);

// include/linux/fs.h: all 18 members in order. The VFS calls fsync, fasync,
// lock and readv whenever they are not NULL.
struct file_operations {
  struct module *owner;
  long long (*llseek)(struct file *, long long, int);
  long (*read)(struct file *, char *, size_t, long long *);
  long (*write)(struct file *, const char *, size_t, long long *);
  int (*readdir)(struct file *, void *, filldir_t);
  unsigned int (*poll)(struct file *, struct poll_table_struct *);
  int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
  int (*mmap)(struct file *, struct vm_area_struct *);
  int (*open)(struct inode *, struct file *);
  int (*flush)(struct file *);
  int (*release)(struct inode *, struct file *);
  int (*fsync)(struct file *, struct dentry *, int datasync);
  int (*fasync)(int, struct file *, int);
  int (*lock)(struct file *, int, struct file_lock *);
  long (*readv)(struct file *, const struct iovec *, unsigned long, long long *);
  long (*writev)(struct file *, const struct iovec *, unsigned long, long long *);
  long (*sendpage)(struct file *, struct page *, int, size_t, long long *, int);
  unsigned long (*get_unmapped_area)(struct file *, unsigned long, unsigned long, unsigned long,
                                     unsigned long);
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

// include/linux/timer.h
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

// ---- exports and module information ---------------------------------------------
// include/linux/module.h: EXPORT_SYMBOL puts a (value, name) pair in
// __ksymtab and the name in .kstrtab; with a __ksymtab, insmod exports those
// names and nothing else. Used where each exported symbol is defined.
struct module_symbol {
  unsigned long value;
  const char *name;
};
#define EXPORT_SYMBOL(sym)                                                                          \
  __attribute__((section(".kstrtab"), used)) static const char __kstrtab_##sym[] = #sym;            \
  __attribute__((section("__ksymtab"), used)) static const struct module_symbol __ksymtab_##sym = { \
      (unsigned long)&(sym), __kstrtab_##sym}

// .modinfo tags, as the kernel's MODULE_LICENSE writes them.
#define MODULE_LICENSE(licence) \
  __attribute__((section(".modinfo"), used)) static const char __module_license[] = "license=" licence

// The layouts the kernel reads, on the 32-bit target.
#if defined(CMOS_TARGET) && defined(__arm__)
static_assert(sizeof(struct list_head) == 8);
static_assert(offsetof(struct inode, i_ino) == 40);
static_assert(offsetof(struct inode, i_dev) == 48);
static_assert(offsetof(struct inode, i_uid) == 56);
static_assert(offsetof(struct inode, i_rdev) == 64);
static_assert(sizeof(struct file_operations) == 72);
static_assert(offsetof(struct file_operations, owner) == 0);
static_assert(offsetof(struct file_operations, ioctl) == 24);
static_assert(offsetof(struct file_operations, open) == 32);
static_assert(offsetof(struct file_operations, release) == 40);
static_assert(offsetof(struct file_operations, fsync) == 44);
static_assert(offsetof(struct file_operations, fasync) == 48);
static_assert(offsetof(struct file_operations, lock) == 52);
static_assert(offsetof(struct file_operations, readv) == 56);
static_assert(offsetof(struct file_operations, get_unmapped_area) == 68);
static_assert(offsetof(struct timer_list, list) == 0);
static_assert(offsetof(struct timer_list, expires) == 8);
static_assert(offsetof(struct timer_list, data) == 12);
static_assert(offsetof(struct timer_list, function) == 16);
static_assert(sizeof(struct timer_list) == 20);
static_assert(sizeof(struct module_symbol) == 8);
#endif
