// Host memory the core maps (uc_mem_map_ptr, or behind a device mapping):
// whole pages, zeroed, at a page-aligned host address.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "vboard/arm/memory_map.h"

namespace vb::arm {

class Pages {
 public:
  explicit Pages(std::size_t len) : len_((len + kPage - 1) / kPage * kPage) {
    void *p = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("arm core: cannot allocate memory");
    data_ = static_cast<std::uint8_t *>(p);
  }
  ~Pages() { munmap(data_, len_); }
  Pages(const Pages &) = delete;
  Pages &operator=(const Pages &) = delete;
  std::uint8_t *data() const { return data_; }
  std::size_t size() const { return len_; }

 private:
  std::size_t len_;
  std::uint8_t *data_;
};

}  // namespace vb::arm
