// The 2.4 ARM module loader's rules over a relocatable ELF object (libelf):
// whether insmod would take the object, and the object linked into one image
// at a load address, as insmod places it in kernel memory.
//
// One implementation serves the target check (tools/modcheck) and the board,
// which runs the linked image on its emulated core.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vb::loader {

// A refusal is the line 2.4 insmod would print, for example
//   "unhandled reloc 28 against __aeabi_idiv in .text"
//   "can't handle sections of type 17 (.group)"
//   "unresolved symbol __aeabi_idiv"
//   "kernel-module version mismatch: cmos.o was compiled for kernel version 2.4.18,
//    while this kernel is version 2.4.19-uc1"
using Refusals = std::vector<std::string>;

// What the object must agree with: the kernel's exported symbols (what
// /proc/ksyms lists), its version, and what the module must export.
struct Rules {
  std::set<std::string> kernel_symbols;
  std::string kernel_version = "2.4.19-uc1";
  // The names the module's __ksymtab must hold, exactly (empty: not checked).
  std::set<std::string> exports;
};

// The kernel symbols a 2.4.19 ARM kernel with the board's modules exports and
// the module may need, and the module's exported set.
const std::set<std::string> &kernel_symbols();
const std::set<std::string> &module_exports();
Rules module_rules();  // the two sets above and the version 2.4.19-uc1

// Every rule the object breaks, in the order the object shows them; empty
// when 2.4 insmod would load it. Covers: section types (NULL, PROGBITS,
// NOBITS, NOTE, SYMTAB, STRTAB, REL, or >= SHT_LOPROC), relocation types
// (NONE, ABS32, PC24, PLT32), sections the loader does not run or understand
// (.init_array, .ctors, .eh_frame, .ARM.exidx, TLS), STB_GNU_UNIQUE symbols,
// undefined symbols the kernel does not export, init_module/cleanup_module
// defined with C names, the kernel_version tag in .modinfo, __ksymtab naming
// exactly `rules.exports`, ELF flags of the old ABI (no EABI version), the
// ARMv4 architecture attribute, and no instruction of a later architecture in
// code (decoded here: bx, blx, clz, ldrd/strd, the v5TE DSP forms, bkpt, the
// unconditional space, ldrex/strex and the v6 media space, movw/movt).
Refusals check(std::span<const std::uint8_t> object, const Rules &rules);

// Resolves a kernel symbol to its address; nullopt when the kernel lacks it.
using Resolver = std::function<std::optional<std::uint32_t>(std::string_view name)>;

struct Section {
  std::string name;
  std::uint32_t address;  // in the image
  std::uint32_t size;
  std::uint32_t type;   // SHT_PROGBITS or SHT_NOBITS
  std::uint32_t flags;  // SHF_*
};

// A branch veneer: `ldr pc, [pc, #-4]` followed by the target's address, for a
// PC24/PLT32 branch whose target lies beyond +-32 MiB.
struct Veneer {
  std::string symbol;
  std::uint32_t address;
  std::uint32_t target;
};

struct Image {
  std::uint32_t base = 0;
  std::vector<std::uint8_t> bytes;  // base .. base + bytes.size(); NOBITS zeroed
  std::vector<Section> sections;    // the allocated sections, in image order
  std::vector<Veneer> veneers;      // after the sections, 4-aligned
  // Every named defined symbol (functions, objects; global and local, not the
  // $a/$d mapping symbols) at its image address. A local name that several
  // objects define keeps the first.
  std::map<std::string, std::uint32_t> symbols;
  std::map<std::string, std::uint32_t> imports;  // each undefined symbol and its resolution
  std::map<std::string, std::uint32_t> exports;  // __ksymtab: name -> value, after relocation
  std::vector<std::string> modinfo;              // the .modinfo strings ("kernel_version=...")

  std::optional<std::uint32_t> symbol(std::string_view name) const;
  std::uint32_t word(std::uint32_t address) const;  // little-endian; address must lie in the image
  std::uint32_t end() const { return base + static_cast<std::uint32_t>(bytes.size()); }
};

struct Linked {
  std::optional<Image> image;  // set when refusals is empty
  Refusals refusals;
};

// Links the object at `base` as 2.4 ARM insmod does: the allocated sections
// laid out contiguously in object order with their alignment (read-only and
// code first, then writable data, then NOBITS, zeroed; common symbols in the
// bss), each undefined symbol resolved through `resolve`, and R_ARM_ABS32
// (S + A) and R_ARM_PC24/PLT32 ((S + A - P) >> 2 into the low 24 bits, via a
// veneer when out of range) applied. Any other relocation type, an unresolved
// symbol or a section type the loader cannot handle is a refusal, and there is
// no image. A base that is not 4-aligned, or an image that would not fit below
// 4 GiB, is refused too. When `kernel_version` is not empty the object's
// kernel_version tag must name it, as insmod insists.
Linked link(std::span<const std::uint8_t> object, std::uint32_t base, const Resolver &resolve,
            std::string_view kernel_version = "2.4.19-uc1");

// The object's bytes from a file; empty with `error` set when unreadable.
std::vector<std::uint8_t> read_file(const std::string &path, std::string &error);

}  // namespace vb::loader
