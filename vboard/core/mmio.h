// Memory-mapped register blocks: one bank abstraction for every block, with
// per-register read and write handlers, and the bus that finds a block by
// address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vb {

class RegisterBank {
 public:
  // `stored` is the value last written (or the reset value).
  using ReadFn = std::function<std::uint16_t(std::uint16_t stored)>;
  // Called after the value has been stored.
  using WriteFn = std::function<void(std::uint16_t value)>;
  // The name of the register at an offset, or null where it has none.
  using RegNameFn = const char *(*)(std::uint16_t off);

  RegisterBank(std::string name, std::uint32_t base, std::uint32_t size_bytes, RegNameFn reg_names = nullptr);

  const std::string &name() const { return name_; }
  const char *reg_name(std::uint16_t off) const { return reg_names_ ? reg_names_(off) : nullptr; }
  std::uint32_t base() const { return base_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(regs_.size() * 2); }

  void on_read(std::uint16_t off, ReadFn fn) { read_fns_[off] = std::move(fn); }
  void on_write(std::uint16_t off, WriteFn fn) { write_fns_[off] = std::move(fn); }

  // Accesses by the processor, through the bus.
  std::uint16_t read(std::uint16_t off);
  void write(std::uint16_t off, std::uint16_t value);

  // Board-side access: no handler, no trace.
  std::uint16_t peek(std::uint16_t off) const { return regs_[off / 2]; }
  void poke(std::uint16_t off, std::uint16_t value) { regs_[off / 2] = value; }
  // Offsets the processor has written since power-on, ascending.
  std::vector<std::uint16_t> written() const;
  void reset();

 private:
  std::string name_;
  std::uint32_t base_;
  RegNameFn reg_names_;
  std::vector<std::uint16_t> regs_;
  std::vector<bool> written_;
  std::map<std::uint16_t, ReadFn> read_fns_;
  std::map<std::uint16_t, WriteFn> write_fns_;
};

class MmioBus {
 public:
  void attach(RegisterBank *bank) { banks_.push_back(bank); }
  // The bank holding `addr`, or nullptr.
  RegisterBank *find(std::uint32_t addr) const;
  RegisterBank *by_name(const std::string &name) const;
  const std::vector<RegisterBank *> &banks() const { return banks_; }

 private:
  std::vector<RegisterBank *> banks_;
};

}  // namespace vb
