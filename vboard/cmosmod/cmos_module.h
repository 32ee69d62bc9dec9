// The cmos module as the board runs it: the host build linked into the
// board, or the target object on the emulated ARM core. The board reaches
// either through this one interface.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/state.h"
#include "vboard/kernel/kernel.h"

namespace vb {

// Module code on the ARM core faulted (undefined instruction, unmapped or
// misaligned access, a jump outside the image): the run is over. Thrown once
// the outermost call into module code has returned; the `cpu_fault` event is
// in the trace.
class CpuFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CmosModule {
 public:
  virtual ~CmosModule() = default;

  // Tag, entry points and placement, as the kernel's loader takes them.
  virtual const ModuleImage &image() const = 0;
  // The module's record as it is now, as the host declares it (the ARM
  // object's is read out of emulated memory; its pointers become numbers
  // of the same value).
  virtual const CmosState &state() = 0;
  // The module's own address of a function or object it defines (the
  // handlers the interrupt table should carry); 0 when it has none.
  virtual std::uintptr_t address_of(std::string_view symbol) const = 0;
  // The module's address of the handler a line carries (what the module
  // passed to request_irq); 0 for none.
  virtual std::uintptr_t handler_on(unsigned int irq) const = 0;
  // True for the host build: exported functions are called directly.
  virtual bool host() const = 0;
  // Calls an exported function of the target object with its arguments as
  // 32-bit words (APCS: r0-r3, then the stack); the word it returns in r0.
  virtual std::uint32_t call(std::string_view symbol, const std::vector<std::uint32_t> &args) = 0;
};

// The host build of the module, linked into the board.
std::unique_ptr<CmosModule> make_host_module(Kernel &kernel);

// Kept for the board's own tests of the loader: the host module's image.
ModuleImage cmos_module_image(Kernel &kernel);

}  // namespace vb
