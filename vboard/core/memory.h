// Frame memory and the DSP word, mapped as real memory at their fixed
// addresses so that the module's pointer arithmetic is the target's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/frame_header.h"

namespace vb {

// Where they lie is the module's frame layout.
using ::kDspWordAddr;
using ::kFrameMemBase;
using ::kFrameMemSize;

class FixedMemory {
 public:
  // Maps [0x900000, DSP word] once per process; fails with a clear message
  // (std::runtime_error) if the range is taken.
  static FixedMemory &instance();

  std::uint8_t *frame_mem() const { return reinterpret_cast<std::uint8_t *>(kFrameMemBase); }
  volatile std::uint32_t *dsp_word() const {
    return reinterpret_cast<volatile std::uint32_t *>(kDspWordAddr);
  }
  // True when [addr, addr + len) lies inside frame memory.
  static bool in_frame_mem(std::uintptr_t addr, std::size_t len) {
    return addr >= kFrameMemBase && len <= kFrameMemSize && addr - kFrameMemBase <= kFrameMemSize - len;
  }
  // Power-on content: all zero.
  void clear();

 private:
  FixedMemory();
  std::size_t length_ = 0;
};

}  // namespace vb
