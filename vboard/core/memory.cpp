/*
 * Reserves one fixed stretch of real address space on the first call of instance() and zeroes it
 * again on clear(). The anonymous mapping starts out zeroed, so that first use needs no clear().
 */
#include "vboard/core/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace vb {

FixedMemory::FixedMemory() {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // The end is rounded up to a whole page: with 4096-byte pages, 0x1004 becomes 0x2000.
  const std::uintptr_t end = (kDspWordAddr + sizeof(std::uint32_t) + page - 1) & ~(page - 1);
  length_ = end - kFrameMemBase;
  void *want = reinterpret_cast<void *>(static_cast<std::uintptr_t>(kFrameMemBase));
  void *got =
      mmap(want, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED || got != want) {
    int err = errno;
    if (got != MAP_FAILED) munmap(got, length_);
    throw std::runtime_error("cannot map frame memory at 0x900000..0x" + std::to_string(end) +
                             ": the range is taken (" + std::strerror(err) + ")");
  }
}

FixedMemory &FixedMemory::instance() {
  // If the constructor throws, the static stays unconstructed and the next call tries the mapping
  // again.
  static FixedMemory mem;
  return mem;
}

void FixedMemory::clear() {
  std::memset(reinterpret_cast<void *>(static_cast<std::uintptr_t>(kFrameMemBase)), 0, length_);
}

}  // namespace vb
