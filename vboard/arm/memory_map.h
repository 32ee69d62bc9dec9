// The emulated ARM core's memory map. Everything the module may touch is
// here and nothing else is mapped, so a stray access is a CPU fault.
//
//   0x00030000  4 KiB    register blocks: 16-bit accesses go to the board's
//                        register bus, any other width is a board fault
//   0x00100000  image    the module's sections, as the loader lays them out
//   0x00200000  4 KiB    kernel call stubs (a hook on each) and the return address
//   0x00210000  64 KiB   kernel data: jiffies, __this_module, the kernel's
//                        timer list head, the inode and file of each open file
//   0x00300000  3 x 32 KiB  stacks of process, timer and interrupt context
//   0x00900000  frame memory up to the DSP word's page: the board's own
//                        host memory at the same addresses (no copy)
#pragma once

#include <cstdint>

namespace vb::arm {

inline constexpr std::uint32_t kPage = 0x1000;

inline constexpr std::uint32_t kRegsBase = 0x00030000;
inline constexpr std::uint32_t kRegsSize = kPage;

inline constexpr std::uint32_t kImageBase = 0x00100000;
inline constexpr std::uint32_t kImageMax = 0x00100000;  // 1 MiB at most

inline constexpr std::uint32_t kStubBase = 0x00200000;
inline constexpr std::uint32_t kStubSize = kPage;
inline constexpr std::uint32_t kStubBytes = 4;  // mov pc, lr, with the service's hook on it
// Where module code returns to when the board called it: the emulation
// stops there.
inline constexpr std::uint32_t kReturnAddr = kStubBase + kStubSize - 4;

inline constexpr std::uint32_t kKernelBase = 0x00210000;
inline constexpr std::uint32_t kKernelSize = 0x10000;
inline constexpr std::uint32_t kJiffiesAddr = kKernelBase;
inline constexpr std::uint32_t kThisModuleAddr = kKernelBase + 0x10;  // struct module (zeroed, 64 bytes)
inline constexpr std::uint32_t kTimerHeadAddr = kKernelBase + 0x50;   // what a pending timer links to
inline constexpr std::uint32_t kFilesBase = kKernelBase + 0x1000;     // per open file: inode, then file
inline constexpr std::uint32_t kFileSlot = 0x400;
inline constexpr std::uint32_t kFileOffset = 0x300;  // the file after the inode in a slot
inline constexpr std::uint32_t kFileSlots = (kKernelSize - 0x1000) / kFileSlot;

inline constexpr std::uint32_t kStackBase = 0x00300000;
inline constexpr std::uint32_t kStackSize = 0x8000;  // each context's

// 2.4 layouts on the 32-bit target, as the module reads them.
inline constexpr std::uint32_t kInodeRdev = 64;  // struct inode: i_rdev
inline constexpr std::uint32_t kFopsOwner = 0;   // struct file_operations
inline constexpr std::uint32_t kFopsIoctl = 24;
inline constexpr std::uint32_t kFopsOpen = 32;
inline constexpr std::uint32_t kFopsRelease = 40;
inline constexpr std::uint32_t kTimerNext = 0;  // struct timer_list: list.next, list.prev,
inline constexpr std::uint32_t kTimerPrev = 4;  // expires, data, function
inline constexpr std::uint32_t kTimerExpires = 8;
inline constexpr std::uint32_t kTimerData = 12;
inline constexpr std::uint32_t kTimerFunction = 16;

}  // namespace vb::arm
