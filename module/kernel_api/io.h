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
// `Block` names the block, and each offset is typed by its block, so that an
// offset of one block cannot be stored into another.
template <class Block>
struct RegBlock {
  unsigned long base;
};

template <class Block>
struct Reg {
  std::uint16_t offset;
};

template <class Block>
static inline std::uint16_t RegRead(RegBlock<Block> block, Reg<Block> reg) {
  return __raw_readw(block.base + reg.offset);
}
template <class Block>
static inline void RegWrite(RegBlock<Block> block, Reg<Block> reg, std::uint16_t value) {
  __raw_writew(value, block.base + reg.offset);
}

// One store of an ordered initialisation sequence: a named register of the
// block, or the bare offset of one that has no name. The offset is kept bare
// because the old ARM ABI pads a structure to four bytes, which would double
// every table.
template <class Block>
struct RegStore {
  constexpr RegStore(Reg<Block> reg, std::uint16_t v) : offset(reg.offset), value(v) {}
  constexpr RegStore(std::uint16_t off, std::uint16_t v) : offset(off), value(v) {}
  std::uint16_t offset;
  std::uint16_t value;
};

template <class Block, std::size_t N>
static inline void RegWriteSeq(RegBlock<Block> block, const RegStore<Block> (&seq)[N]) {
  for (const RegStore<Block> &s : seq) RegWrite(block, Reg<Block>{s.offset}, s.value);
}
