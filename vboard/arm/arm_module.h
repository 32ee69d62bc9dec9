// The target object on the emulated ARM core: an ARMv4 core per processor
// context (process, timer callback, hard interrupt), all sharing one memory
// map (vboard/arm/memory_map.h); every kernel and board service the object
// imports is a stub whose trap calls the board's own service, so each costs
// the same platform call as in the host build.
//
// Module code runs to completion in the context the kernel is in when it is
// called; an interrupt or timer that falls due at a platform call inside
// module code runs on its own context's core right there, before the call's
// effect, exactly where the host build takes it, while the interrupted core
// waits at that instruction with its registers untouched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/arm/memory_map.h"
#include "vboard/cmosmod/cmos_module.h"

namespace vb {
class Board;
}

namespace vb::arm {

// The object as the loader linked it for the core: its bytes laid out from
// `base` (zeroed bss included), where its code ends (sections and branch
// veneers; what follows is data), the addresses of the symbols it defines,
// and its version tag ("kernel_version=...").
struct LinkedModule {
  std::uint32_t base = kImageBase;
  std::vector<std::uint8_t> image;
  std::uint32_t code_end = kImageBase;
  std::map<std::string, std::uint32_t, std::less<>> symbols;
  std::string version_tag;
};

// Where the board's kernel offers an imported symbol to the object: the stub
// of a service, or kernel data (jiffies, __this_module). None for a name the
// kernel does not export.
std::optional<std::uint32_t> kernel_symbol(std::string_view name);
// Every name kernel_symbol resolves.
std::vector<std::string> kernel_symbols();

// The object, linked, on the board's core.
std::unique_ptr<CmosModule> make_arm_module(Board &board, LinkedModule linked);

// Instructions the core executes in the object's code, by the entry the
// kernel or the board called (a handler, a timer callback, a file
// operation, a function called by name): its calls and their instructions,
// those of interrupts and timers taken meanwhile (on their own contexts)
// not included. The kernel's services are not the object's code: a udelay
// counts nothing. Counting hooks every instruction, so it is off until
// count_instructions turns it on (outside module code) for the rest of the
// module's life. Both throw std::logic_error for a host module.
struct EntryCount {
  std::uint64_t calls = 0;
  std::uint64_t instructions = 0;
};
using EntryCounts = std::map<std::string, EntryCount, std::less<>>;
void count_instructions(CmosModule &module);
EntryCounts instruction_counts(const CmosModule &module);

// What the cores of this process have done so far that costs most on them:
// calls of a kernel service from module code (a hooked stub each), loads and
// stores of the module's data, kernel data and stacks (device mappings),
// loads and stores of the image's code pages (RAM, seen by the alignment
// check's memory hook), and entries into module code. Always counted; the
// benchmarks set them against the cost of each on the core.
struct CoreTraffic {
  std::uint64_t stub_calls = 0;
  std::uint64_t device_loads = 0;
  std::uint64_t device_stores = 0;
  std::uint64_t memory_accesses = 0;
  std::uint64_t entries = 0;
};
CoreTraffic core_traffic();

}  // namespace vb::arm
