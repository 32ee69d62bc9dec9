/*
 * Models register blocks as arrays of 16-bit cells with optional handlers, and finds a block by
 * address or name. The bus scans its banks in attach order, so the first match wins, and it holds
 * plain pointers that must stay valid.
 */
#include "vboard/core/mmio.h"

namespace vb {

RegisterBank::RegisterBank(std::string name, std::uint32_t base, std::uint32_t size_bytes,
                           RegNameFn reg_names)
    : name_(std::move(name)),
      base_(base),
      reg_names_(reg_names),
      regs_(size_bytes / 2, 0),
      written_(size_bytes / 2, false) {}

std::uint16_t RegisterBank::read(std::uint16_t off) {
  // Offsets are in bytes, two to a cell, and must lie below size(); a handler is found by its
  // exact offset.
  std::uint16_t stored = regs_[off / 2];
  auto it = read_fns_.find(off);
  return it == read_fns_.end() ? stored : it->second(stored);
}

void RegisterBank::write(std::uint16_t off, std::uint16_t value) {
  regs_[off / 2] = value;
  written_[off / 2] = true;
  auto it = write_fns_.find(off);
  if (it != write_fns_.end()) it->second(value);
}

std::vector<std::uint16_t> RegisterBank::written() const {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < written_.size(); ++i)
    if (written_[i]) out.push_back(static_cast<std::uint16_t>(i * 2));
  return out;
}

void RegisterBank::reset() {
  // Handlers stay installed; only the values and the written marks go.
  std::fill(regs_.begin(), regs_.end(), 0);
  std::fill(written_.begin(), written_.end(), false);
}

RegisterBank *MmioBus::find(std::uint32_t addr) const {
  for (RegisterBank *b : banks_)
    if (addr >= b->base() && addr < b->base() + b->size()) return b;
  return nullptr;
}

RegisterBank *MmioBus::by_name(const std::string &name) const {
  for (RegisterBank *b : banks_)
    if (b->name() == name) return b;
  return nullptr;
}

}  // namespace vb
