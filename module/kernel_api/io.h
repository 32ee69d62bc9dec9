// 16-bit memory-mapped register access and interrupt masking.
//
// On the board itself (CMOS_TARGET) these are single volatile half-word
// accesses and the processor's own interrupt mask; elsewhere the host provides
// them as functions, which is the one seam between the module and its hardware.
#pragma once

#include <cstdint>

#include "kernel_api/kernel.h"

#if defined(CMOS_TARGET)

static inline unsigned short __raw_readw(unsigned long addr) {
  return *reinterpret_cast<volatile unsigned short *>(addr);
}
static inline void __raw_writew(unsigned short val, unsigned long addr) {
  *reinterpret_cast<volatile unsigned short *>(addr) = val;
}

#else

extern "C" {
unsigned short __raw_readw(unsigned long addr);
void __raw_writew(unsigned short val, unsigned long addr);
}

#endif

// A register block: a fixed base address and 16-bit registers at byte offsets.
struct RegBlock {
  unsigned long base;
};

static inline std::uint16_t RegRead(RegBlock block, unsigned offset) {
  return __raw_readw(block.base + offset);
}
static inline void RegWrite(RegBlock block, unsigned offset, std::uint16_t value) {
  __raw_writew(value, block.base + offset);
}

// One store of an ordered initialisation sequence.
struct RegStore {
  std::uint16_t offset;
  std::uint16_t value;
};

template <std::size_t N>
static inline void RegWriteSeq(RegBlock block, const RegStore (&seq)[N]) {
  for (const RegStore &s : seq) RegWrite(block, s.offset, s.value);
}
