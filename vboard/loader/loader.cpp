/*
 * Checks an ARM relocatable object against the rules of a 2.4 kernel's module loader, and links
 * such an object into a memory image at a given address. Both jobs start with parse, which turns
 * the bytes into an Object of plain values, and both run structural_refusals on it. check then
 * gathers further findings about sections, entry points, tags, exports and instructions; link goes
 * on to layout, symbol addresses, relocation and exports, in that order, since each step needs the
 * one before. Findings are collected as text, and an early return happens where the work cannot go
 * on.
 */
#include "vboard/loader/loader.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vb::loader {
namespace {

// ARM ELF values (the processor supplement), kept here rather than relying on
// every elf.h knowing them.
constexpr std::uint32_t kRelNone = 0, kRelPc24 = 1, kRelAbs32 = 2, kRelPlt32 = 27;
constexpr std::uint32_t kShtArmAttributes = 0x70000003;
// Start of the processor-specific section types; section_type_ok accepts everything from here up,
// which takes in the ARM attributes type above.
constexpr std::uint32_t kShtLoProc = 0x70000000;
constexpr unsigned kStbGnuUnique = 10;
// The top byte of the ELF flags holds the EABI version: 0x05000000 means version 5, and an old-ABI
// object has zero there.
constexpr std::uint32_t kEfArmEabiMask = 0xff000000;
constexpr std::uint32_t kTagFile = 1, kTagCpuArch = 6;
// The Tag_CPU_arch value for ARMv4, the same number that indexes "v4" in arch_name.
constexpr std::uint32_t kArchV4 = 1;

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Names more types than the loader accepts, so that a refusal can be read; reloc_type_ok decides
// acceptance. Type 28, for one, has a name here and is still refused.
const char *reloc_name(std::uint32_t type) {
  switch (type) {
    case 0:
      return "R_ARM_NONE";
    case 1:
      return "R_ARM_PC24";
    case 2:
      return "R_ARM_ABS32";
    case 3:
      return "R_ARM_REL32";
    case 27:
      return "R_ARM_PLT32";
    case 28:
      return "R_ARM_CALL";
    case 29:
      return "R_ARM_JUMP24";
    case 40:
      return "R_ARM_V4BX";
    case 42:
      return "R_ARM_PREL31";
    case 43:
      return "R_ARM_MOVW_ABS_NC";
    case 44:
      return "R_ARM_MOVT_ABS";
    default:
      return "?";
  }
}

// The attribute's value is the index into the table, so the order of the names matters: 1 gives
// "v4", 4 gives "v5TE", and 15 or more falls to the general text.
const char *arch_name(std::uint64_t arch) {
  static const char *const names[] = {"pre-v4", "v4",  "v4T", "v5T",  "v5TE",  "v5TEJ", "v6", "v6KZ",
                                      "v6T2",   "v6K", "v7",  "v6-M", "v6S-M", "v7E-M", "v8"};
  return arch < std::size(names) ? names[arch] : "a later architecture";
}

// One section header with its contents. The data pointer aims into Object::copy, so it is good
// only while that Object lives.
struct Sec {
  std::size_t index = 0;
  std::string name;
  GElf_Shdr hdr{};
  const std::uint8_t *data = nullptr;  // nullptr for NOBITS
  // Taken from the header, so a NOBITS section has a size here while data is null.
  std::size_t size = 0;
};

struct Sym {
  std::string name;
  GElf_Sym s{};
};

// A REL entry carries no addend: that sits in the word being relocated. parse has checked that sym
// indexes Object::syms, so later code uses it without a test.
struct Rel {
  std::uint32_t offset;
  std::uint32_t type;
  std::size_t sym;
};

struct RelSec {
  std::size_t self;    // section index of the REL section
  std::size_t target;  // section index it applies to
  std::vector<Rel> rels;
};

// The object read once through libelf into plain values.
struct Object {
  std::uint32_t flags = 0;
  std::vector<Sec> secs;  // indexed by section index
  std::vector<Sym> syms;  // indexed by symbol index
  std::vector<RelSec> relsecs;
  // Sec::data points in here, so this must not be resized once parse has run, and the sections of
  // a copied Object would still point into the first one's buffer.
  std::vector<std::uint8_t> copy;  // libelf reads from this

  const Sec *find(std::string_view name) const {
    for (const Sec &s : secs)
      if (s.name == name) return &s;
    return nullptr;
  }
};

// Fills obj in three passes: section headers, symbols, then relocations, because a relocation is
// checked against the symbol count and may come before the symbol table in the file. On false,
// error says why and obj is partly filled.
bool parse(std::span<const std::uint8_t> bytes, Object &obj, std::string &error) {
  // libelf requires this version handshake before its other calls.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    error = "libelf unusable";
    return false;
  }
  // elf_memory wants a writable buffer that outlives the handle, hence a copy of the caller's
  // const bytes.
  obj.copy.assign(bytes.begin(), bytes.end());
  Elf *elf = elf_memory(reinterpret_cast<char *>(obj.copy.data()), obj.copy.size());
  if (!elf) {
    error = std::string("not an ELF object: ") + elf_errmsg(-1);
    return false;
  }
  // Ends the libelf handle on each return below. Nothing kept in obj depends on it: names are
  // copied and section data points into obj.copy.
  struct Closer {
    Elf *e;
    ~Closer() { elf_end(e); }
  } closer{elf};

  GElf_Ehdr eh;
  if (elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &eh)) {
    error = "not an ELF object";
    return false;
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
    error = "not a 32-bit little-endian ARM object";
    return false;
  }
  if (eh.e_type != ET_REL) {
    error = "not a relocatable object (ELF type " + std::to_string(eh.e_type) + ")";
    return false;
  }
  obj.flags = static_cast<std::uint32_t>(eh.e_flags);
  // These calls also cope with objects whose section count or string table index is too large for
  // the ELF header's 16-bit fields.
  std::size_t shstrndx = 0, nsec = 0;
  if (elf_getshdrstrndx(elf, &shstrndx) != 0 || elf_getshdrnum(elf, &nsec) != 0) {
    error = std::string("unreadable section headers: ") + elf_errmsg(-1);
    return false;
  }
  obj.secs.resize(nsec);
  for (std::size_t i = 0; i < nsec; ++i) {
    Elf_Scn *scn = elf_getscn(elf, i);
    Sec &s = obj.secs[i];
    s.index = i;
    if (!scn || !gelf_getshdr(scn, &s.hdr)) {
      error = "unreadable section header " + std::to_string(i);
      return false;
    }
    const char *name = elf_strptr(elf, shstrndx, s.hdr.sh_name);
    s.name = name ? name : "";
    s.data = nullptr;
    s.size = s.hdr.sh_size;
    if (s.hdr.sh_type != SHT_NOBITS && s.hdr.sh_type != SHT_NULL) {
      // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow
      // that adding offset and size could have. In a 1000-byte file, offset 900 with size 200
      // fails because 200 > 100.
      if (s.hdr.sh_offset > obj.copy.size() || s.hdr.sh_size > obj.copy.size() - s.hdr.sh_offset) {
        error = "section " + s.name + " lies outside the file";
        return false;
      }
      s.data = obj.copy.data() + s.hdr.sh_offset;
    }
  }
  for (std::size_t i = 0; i < nsec; ++i) {
    const Sec &s = obj.secs[i];
    Elf_Scn *scn = elf_getscn(elf, i);
    if (s.hdr.sh_type == SHT_SYMTAB) {
      Elf_Data *d = elf_getdata(scn, nullptr);
      // A table without data or entry size leaves syms empty, and a relocation that needs a symbol
      // is then refused below.
      if (!d || s.hdr.sh_entsize == 0) continue;
      const std::size_t n = s.hdr.sh_size / s.hdr.sh_entsize;
      obj.syms.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        Sym &sym = obj.syms[k];
        if (!gelf_getsym(d, static_cast<int>(k), &sym.s)) {
          error = "unreadable symbol " + std::to_string(k);
          return false;
        }
        const char *name = elf_strptr(elf, s.hdr.sh_link, sym.s.st_name);
        sym.name = name ? name : "";
      }
    }
  }
  for (std::size_t i = 0; i < nsec; ++i) {
    const Sec &s = obj.secs[i];
    // RELA sections are not read here; section_type_ok does not list them, so structural_refusals
    // turns the object down.
    if (s.hdr.sh_type != SHT_REL) continue;
    Elf_Data *d = elf_getdata(elf_getscn(elf, i), nullptr);
    RelSec rs{i, s.hdr.sh_info, {}};
    if (rs.target >= nsec) {
      error = "relocation section " + s.name + " names no section";
      return false;
    }
    const std::size_t n = s.hdr.sh_entsize ? s.hdr.sh_size / s.hdr.sh_entsize : 0;
    for (std::size_t k = 0; d && k < n; ++k) {
      GElf_Rel r;
      if (!gelf_getrel(d, static_cast<int>(k), &r)) {
        error = "unreadable relocation in " + s.name;
        return false;
      }
      Rel rel{static_cast<std::uint32_t>(r.r_offset), static_cast<std::uint32_t>(GELF_R_TYPE(r.r_info)),
              static_cast<std::size_t>(GELF_R_SYM(r.r_info))};
      // Rejects a bad index here once, because later passes index syms directly.
      if (rel.sym >= obj.syms.size()) {
        error = "relocation in " + s.name + " names no symbol";
        return false;
      }
      rs.rels.push_back(rel);
    }
    obj.relsecs.push_back(std::move(rs));
  }
  return true;
}

// Types below 0x70000000 pass only if listed, so SHT_RELA and SHT_INIT_ARRAY are refused.
bool section_type_ok(std::uint32_t t) {
  switch (t) {
    case SHT_NULL:
    case SHT_PROGBITS:
    case SHT_NOBITS:
    case SHT_NOTE:
    case SHT_SYMTAB:
    case SHT_STRTAB:
    case SHT_REL:
      return true;
    default:
      return t >= kShtLoProc;
  }
}

bool reloc_type_ok(std::uint32_t t) {
  // The set link can apply: none is skipped, ABS32 adds an address to a word, and PC24 and PLT32
  // are handled alike as branches.
  return t == kRelNone || t == kRelAbs32 || t == kRelPc24 || t == kRelPlt32;
}

// Section symbols usually have no name of their own, so messages use the name of the section they
// stand for.
std::string rel_symbol_name(const Object &obj, const Rel &r) {
  const Sym &s = obj.syms[r.sym];
  if (GELF_ST_TYPE(s.s.st_info) == STT_SECTION && s.s.st_shndx < obj.secs.size())
    return obj.secs[s.s.st_shndx].name;
  return s.name;
}

// The refusals both the checker and the linker make: what the loader cannot
// even lay out or relocate.
void structural_refusals(const Object &obj, const std::function<bool(const std::string &)> &known,
                         Refusals &out) {
  for (const Sec &s : obj.secs)
    if (!section_type_ok(s.hdr.sh_type))
      out.push_back("can't handle sections of type " + std::to_string(s.hdr.sh_type) + " (" + s.name + ")");
  for (const RelSec &rs : obj.relsecs)
    for (const Rel &r : rs.rels)
      if (!reloc_type_ok(r.type))
        out.push_back("unhandled reloc " + std::to_string(r.type) + " (" + reloc_name(r.type) + ") at " +
                      obj.secs[rs.target].name + "+" + hex(r.offset) + " against " + rel_symbol_name(obj, r));
  // Keeps a name with several undefined entries from being reported more than once.
  std::set<std::string> reported;
  // Entry 0 of an ELF symbol table is the reserved null symbol, so the walk starts at 1.
  for (std::size_t i = 1; i < obj.syms.size(); ++i) {
    const Sym &s = obj.syms[i];
    if (s.s.st_shndx != SHN_UNDEF || s.name.empty()) continue;
    // known runs for each named undefined symbol, even when its message would be a repeat. link
    // relies on that: its callback records the resolved addresses as it answers.
    if (!known(s.name) && reported.insert(s.name).second) out.push_back("unresolved symbol " + s.name);
  }
}

// The NUL-separated strings of .modinfo.
std::vector<std::string> modinfo_strings(const Object &obj) {
  std::vector<std::string> out;
  const Sec *s = obj.find(".modinfo");
  if (!s || !s->data) return out;
  std::string cur;
  for (std::size_t i = 0; i < s->size; ++i) {
    if (s->data[i] == 0) {
      // Runs of NULs, such as padding between strings, yield no empty entries.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(s->data[i]));
    }
  }
  // Keeps a last string that has no closing NUL.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Returns the text after "key=" from the first string that has it. The key must be followed
// directly by '=', so "license" finds "GPL" in "license=GPL" but ignores "licenses=GPL". A tag
// with nothing after the '=' gives an empty string, which differs from no tag.
std::optional<std::string> modinfo_value(const std::vector<std::string> &info, std::string_view key) {
  for (const std::string &s : info)
    if (s.size() > key.size() && s.compare(0, key.size(), key) == 0 && s[key.size()] == '=')
      return s.substr(key.size() + 1);
  return std::nullopt;
}

// Compares the whole version text, so a differing suffix is a mismatch. A missing tag gets its own
// message.
void version_refusal(const std::vector<std::string> &info, std::string_view kernel_version, Refusals &out) {
  const auto v = modinfo_value(info, "kernel_version");
  if (!v)
    out.push_back("no kernel_version tag in .modinfo: the module was not compiled for a kernel");
  else if (*v != kernel_version)
    out.push_back("kernel-module version mismatch: the module was compiled for kernel version " + *v +
                  " while this kernel is version " + std::string(kernel_version));
}

// Builds the word byte by byte, so neither host byte order nor the alignment of p matters: 78 56
// 34 12 gives 0x12345678. The casts come before the shifts to keep a high top byte out of the sign
// bit of an int.
std::uint32_t get32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void put32(std::uint8_t *p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A later-architecture ARM instruction in `w`, or nullptr for one ARMv4 has.
const char *later_instruction(std::uint32_t w) {
  // Condition 0xf is handled first, since the patterns after this block mask the condition bits
  // away and would misname such a word.
  if ((w >> 28) == 0xf) {
    if ((w & 0xfe000000) == 0xfa000000) return "blx (ARMv5T)";
    if ((w & 0xfd70f000) == 0xf550f000) return "pld (ARMv5TE)";
    return "an unconditional instruction (ARMv5 and later)";
  }
  // The low four bits are the register and are masked off: bx lr, 0xe12fff1e, becomes 0x012fff10
  // and matches.
  if ((w & 0x0ffffff0) == 0x012fff10) return "bx (ARMv4T)";
  if ((w & 0x0ffffff0) == 0x012fff30) return "blx (ARMv5T)";
  if ((w & 0x0fff0ff0) == 0x016f0f10) return "clz (ARMv5T)";
  if ((w & 0x0ff000f0) == 0x01200070) return "bkpt (ARMv5T)";
  if ((w & 0x0f900ff0) == 0x01000050) return "qadd/qsub (ARMv5TE)";
  // Bit 20 is in the mask so that compares with a shifted register stay out: cmp r0, r1, lsl #1 is
  // 0xe1500081 and masks to 0x01100080.
  if ((w & 0x0f900090) == 0x01000080) return "a halfword multiply (ARMv5TE)";
  // Bit 20 separates this from ldrsb, which ARMv4 has: ldrd at 0xe1c000d0 masks to 0xd0, while
  // ldrsb at 0xe1d000d0 keeps 0x00100000.
  if ((w & 0x0e1000f0) == 0x000000d0) return "ldrd (ARMv5TE)";
  if ((w & 0x0e1000f0) == 0x000000f0) return "strd (ARMv5TE)";
  if ((w & 0x0fe00000) == 0x0c400000) return "mcrr/mrrc (ARMv5TE)";
  // Bit 23 keeps out swp, which ARMv4 has: 0xe1001091 masks to 0x01000090, not 0x01800090.
  if ((w & 0x0f8000f0) == 0x01800090) return "ldrex/strex (ARMv6)";
  // Bit 4 tells these from ARMv4 loads and stores with a register offset, which have it clear.
  if ((w & 0x0e000010) == 0x06000010) return "a media instruction (ARMv6)";
  // Bit 22 is left out of the mask to catch both movw and movt; bit 21 stays in, so an msr with an
  // immediate does not match.
  if ((w & 0x0fb00000) == 0x03000000) return "movw/movt (ARMv6T2)";
  return nullptr;
}

// Code ranges of an executable section by its mapping symbols ($a code, $d
// data, $t Thumb); a section without them is code.
void instruction_refusals(const Object &obj, Refusals &out) {
  for (const Sec &s : obj.secs) {
    // Without file bytes there is nothing to decode, so an executable NOBITS section is passed
    // over.
    if (!(s.hdr.sh_flags & SHF_EXECINSTR) || !s.data) continue;
    std::vector<std::pair<std::uint32_t, char>> marks;
    for (const Sym &sym : obj.syms)
      if (sym.s.st_shndx == s.index && sym.name.size() >= 2 && sym.name[0] == '$' &&
          (sym.name[1] == 'a' || sym.name[1] == 'd' || sym.name[1] == 't') &&
          (sym.name.size() == 2 || sym.name[2] == '.'))
        marks.emplace_back(static_cast<std::uint32_t>(sym.s.st_value), sym.name[1]);
    // Sorted by offset so that the scan below can take the marks in one forward walk.
    std::sort(marks.begin(), marks.end());
    // The function a word lies in, for the message.
    auto function_at = [&](std::uint32_t off) {
      // Among functions that cover the offset, the one starting latest wins. A function of size 0
      // counts as one byte long, so it is still found at its first word.
      std::string best;
      std::uint64_t best_value = 0;
      for (const Sym &sym : obj.syms)
        if (sym.s.st_shndx == s.index && GELF_ST_TYPE(sym.s.st_info) == STT_FUNC && sym.s.st_value <= off &&
            off < sym.s.st_value + std::max<std::uint64_t>(sym.s.st_size, 1) &&
            (best.empty() || sym.s.st_value >= best_value)) {
          best = sym.name;
          best_value = sym.s.st_value;
        }
      return best;
    };
    char mode = 'a';
    std::size_t next = 0;
    // Steps by whole words; a tail shorter than four bytes is not decoded. With marks a at 0, d at
    // 0x20 and a at 0x28, the words at 0x20 and 0x24 are skipped as data.
    for (std::uint32_t off = 0; off + 4 <= s.size; off += 4) {
      while (next < marks.size() && marks[next].first <= off) mode = marks[next++].second;
      if (mode != 'a') continue;
      if (const char *what = later_instruction(get32(s.data + off))) {
        const std::string fn = function_at(off);
        out.push_back(s.name + "+" + hex(off) + (fn.empty() ? "" : " (" + fn + ")") + ": " + what +
                      " is an undefined instruction on the ARMv4 core");
      }
    }
  }
}

// Reads one ULEB128 number, seven bits per byte with the lowest first, and moves p past it: 0x80
// 0x01 gives 128. It stops at end if the number is cut short, and bits from 64 up are dropped
// while their bytes are still consumed.
std::uint64_t uleb(const std::uint8_t *&p, const std::uint8_t *end) {
  std::uint64_t v = 0;
  unsigned shift = 0;
  while (p < end) {
    const std::uint8_t b = *p++;
    if (shift < 64) v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  return v;
}

// Tag_CPU_arch of the "aeabi" file attributes, if the object has one.
std::optional<std::uint64_t> cpu_arch(const Object &obj) {
  for (const Sec &s : obj.secs) {
    // The section's first byte is the format version, 'A'; anything else has a layout this walk
    // does not know.
    if (s.hdr.sh_type != kShtArmAttributes || !s.data || s.size < 1 || s.data[0] != 'A') continue;
    const std::uint8_t *p = s.data + 1, *end = s.data + s.size;
    while (end - p >= 4) {
      const std::uint32_t len = get32(p);
      // The length counts its own four bytes, so a smaller value is malformed; with 0, p would
      // never move on.
      if (len < 4 || len > static_cast<std::uint32_t>(end - p)) break;
      const std::uint8_t *sub_end = p + len;
      const std::uint8_t *q = p + 4;
      const std::uint8_t *vendor = q;
      while (q < sub_end && *q) ++q;
      const bool aeabi = std::string_view(reinterpret_cast<const char *>(vendor), q - vendor) == "aeabi";
      ++q;
      while (aeabi && sub_end - q >= 5) {
        const std::uint8_t tag = *q;
        const std::uint32_t size = get32(q + 1);
        // The size includes the tag byte and its own word, five bytes together, hence the lower
        // bound.
        if (size < 5 || size > static_cast<std::uint32_t>(sub_end - q)) break;
        const std::uint8_t *a = q + 5, *a_end = q + size;
        // Attributes of the whole file are read; blocks for single sections or symbols are stepped
        // over by their size.
        while (tag == kTagFile && a < a_end) {
          const std::uint64_t t = uleb(a, a_end);
          // Tells string values from numbers. The kind must be right even for tags that are
          // ignored, or the walk would lose its place: reading a string as a number stops after
          // its first plain character, and the rest would be taken for tags.
          const bool text = t == 4 || t == 5 || t == 67 || (t >= 32 && (t & 1));
          if (t == 32) {  // Tag_compatibility: a number and a string
            uleb(a, a_end);
            while (a < a_end && *a) ++a;
            ++a;
          } else if (text) {
            while (a < a_end && *a) ++a;
            ++a;
          } else {
            const std::uint64_t v = uleb(a, a_end);
            // The first such tag ends the search. The bytes 06 01 give 1, which is ARMv4.
            if (t == kTagCpuArch) return v;
          }
        }
        q += size;
      }
      p = sub_end;
    }
  }
  return std::nullopt;
}

// Matches the whole string, so a variant spelling such as "GPLv2" is not accepted.
bool gpl_compatible(std::string_view licence) {
  static const char *const ok[] = {"GPL", "GPL v2", "GPL and additional rights", "Dual BSD/GPL",
                                   "Dual MPL/GPL"};
  return std::any_of(std::begin(ok), std::end(ok), [&](const char *l) { return licence == l; });
}

// The __ksymtab entries as (value symbol, name) before relocation: each entry
// is two words with an ABS32 relocation each; the name word points into
// .kstrtab (a section symbol plus the addend in place).
struct KsymEntry {
  std::string value;  // the symbol the value word names
  std::string name;   // the string the name word points at
};

// Has three outcomes: no value when there is no table, a vector with error set when the table is
// malformed, and a vector with error untouched when it is sound. The caller must look at error
// before using the entries, which may be half filled.
std::optional<std::vector<KsymEntry>> ksymtab_entries(const Object &obj, std::string &error) {
  const Sec *tab = obj.find("__ksymtab");
  if (!tab) return std::nullopt;
  std::vector<KsymEntry> out(tab->size / 8);
  if (tab->size % 8 != 0 || !tab->data) {
    error = "__ksymtab is not a table of (value, name) pairs";
    return out;
  }
  // Counts relocations per word. A word with none would hold an unrelocated value, and one with
  // two would have a second address added in, so the end check wants exactly one.
  std::vector<int> seen(tab->size / 4, 0);
  for (const RelSec &rs : obj.relsecs) {
    if (rs.target != tab->index) continue;
    for (const Rel &r : rs.rels) {
      if (r.offset % 4 != 0 || r.offset / 4 >= seen.size() || r.type != kRelAbs32) {
        error = "__ksymtab has a relocation that is not a word's ABS32";
        return out;
      }
      // The offset gives both indexes: 12 is word 3 and lies in entry 1, and since 12 % 8 is 4 it
      // is that entry's name.
      ++seen[r.offset / 4];
      const Sym &sym = obj.syms[r.sym];
      KsymEntry &e = out[r.offset / 8];
      if (r.offset % 8 == 0) {
        e.value = sym.name;
        continue;
      }
      // The name: the string at the symbol's section offset + addend.
      if (sym.s.st_shndx == SHN_UNDEF || sym.s.st_shndx >= obj.secs.size()) {
        error = "__ksymtab name word points outside the object";
        return out;
      }
      const Sec &strs = obj.secs[sym.s.st_shndx];
      // The word's present content is the addend: a section symbol at 0 with 0x10 in the word
      // means the string at offset 0x10.
      const std::uint64_t at = sym.s.st_value + get32(tab->data + r.offset);
      if (!strs.data || at >= strs.size) {
        error = "__ksymtab name word points outside " + strs.name;
        return out;
      }
      const auto *c = reinterpret_cast<const char *>(strs.data + at);
      // The length is bounded by the section's end, so a string without a NUL does not run past
      // it.
      e.name.assign(c, strnlen(c, strs.size - at));
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i] != 1) {
      error = "__ksymtab word " + std::to_string(i) + " is not relocated once";
      return out;
    }
  return out;
}

}  // namespace

// The names check counts as resolvable. A symbol the module imports must be listed here, or check
// reports it as unresolved.
const std::set<std::string> &kernel_symbols() {
  static const std::set<std::string> names = {
      // the 2.4.19 ARM kernel
      "printk", "register_chrdev", "unregister_chrdev", "request_irq", "free_irq", "enable_irq",
      "disable_irq", "add_timer", "del_timer", "jiffies", "udelay", "__arch_copy_from_user", "memcpy",
      "memset", "__memzero", "__divsi3", "__udivsi3", "__modsi3", "__umodsi3",
      // what insmod itself defines for each module
      "__this_module",
      // the board's GIO module
      "GIOSetPortBitSet", "GIOSetPortBitClear", "GIOGetPortBitSet", "GIOGetDir", "GIOSetDir",
      "GIOGetFunctionSelect0", "GIOSetFunctionSelect0",
      // the board's frame pool module
      "sys_InitBuf", "sys_GetFreeFrame", "sys_PutFreeFrame", "sys_PutRawFrame"};
  return names;
}

// check compares this set both ways: a missing export and an extra one are each reported, so it
// has to change together with the module's __ksymtab.
const std::set<std::string> &module_exports() {
  static const std::set<std::string> names = {
      "CMOSClearBuffer", "SetVCLK",         "PreviewEnable",      "PreviewDisable", "PrevSetDraft",
      "OSDInit",         "OSDSetMainVideo", "OSDSetMainVideoPos", "OSDEnable",      "OSDSetZoom",
      "OSDSetFrameMode", "CMOSInitBuffer",  "CMOSSetVideoData",   "CMOSTestBuffer", "CMOSInitIRQ",
      "VDSPSetISR",      "VDSPGetISR",      "dsp_private"};
  return names;
}

Rules module_rules() { return Rules{kernel_symbols(), "2.4.19-uc1", module_exports()}; }

// Gathers what it finds in one pass; an empty result means nothing was found against the object.
// Only a failed parse ends it early, with that one reason.
Refusals check(std::span<const std::uint8_t> object, const Rules &rules) {
  Refusals out;
  Object obj;
  std::string error;
  if (!parse(object, obj, error)) return {error};

  if (obj.flags & kEfArmEabiMask)
    out.push_back("ELF flags " + hex(obj.flags) + " name EABI version " + std::to_string(obj.flags >> 24) +
                  ": the kernel takes only old-ABI (apcs-gnu) objects");
  structural_refusals(
      obj, [&](const std::string &n) { return rules.kernel_symbols.contains(n); }, out);

  for (const Sec &s : obj.secs) {
    static const char *const unrun[] = {".init_array", ".preinit_array", ".fini_array", ".ctors",
                                        ".dtors",      ".eh_frame",      ".ARM.exidx",  ".ARM.extab"};
    for (const char *u : unrun)
      if (s.name == u || s.name.rfind(std::string(u) + ".", 0) == 0)
        out.push_back("section " + s.name + ": the 2.4 loader neither runs nor unwinds it");
    if (s.hdr.sh_flags & SHF_TLS) out.push_back("section " + s.name + ": thread-local storage");
  }
  for (const Sym &s : obj.syms) {
    if (GELF_ST_BIND(s.s.st_info) == kStbGnuUnique)
      out.push_back("symbol " + s.name + ": can't handle binding 10 (STB_GNU_UNIQUE)");
    // Names starting with '$' are mapping symbols, which mark ranges and are not variables.
    if (GELF_ST_TYPE(s.s.st_info) == STT_TLS && !s.name.starts_with('$'))
      out.push_back("symbol " + s.name + ": thread-local storage");
  }
  for (const char *entry : {"init_module", "cleanup_module"}) {
    // Name, binding and type must all fit: a static init_module, a weak one, or one whose name was
    // mangled as C++ does not count.
    const bool defined = std::any_of(obj.syms.begin(), obj.syms.end(), [&](const Sym &s) {
      return s.name == entry && s.s.st_shndx != SHN_UNDEF && GELF_ST_BIND(s.s.st_info) == STB_GLOBAL &&
             GELF_ST_TYPE(s.s.st_info) == STT_FUNC;
    });
    if (!defined) out.push_back(std::string(entry) + " is not defined as a global C function");
  }

  const std::vector<std::string> info = modinfo_strings(obj);
  version_refusal(info, rules.kernel_version, out);
  // Licence findings speak of tainting, yet they go into the same list as the outright refusals.
  const auto licence = modinfo_value(info, "license");
  if (!licence)
    out.push_back("no license= tag in .modinfo: loading taints the kernel");
  else if (!gpl_compatible(*licence))
    out.push_back("license \"" + *licence + "\" is not GPL-compatible: loading taints the kernel");

  // An empty set of expected exports turns this whole block off.
  if (!rules.exports.empty()) {
    // error is still empty here because parse succeeded, so text in it afterwards can only come
    // from ksymtab_entries.
    auto entries = ksymtab_entries(obj, error);
    if (!entries) {
      std::size_t globals = 0;
      for (const Sym &s : obj.syms)
        if (s.s.st_shndx != SHN_UNDEF && GELF_ST_BIND(s.s.st_info) == STB_GLOBAL) ++globals;
      out.push_back("no __ksymtab: insmod exports every global symbol (" + std::to_string(globals) + ")");
    } else if (!error.empty()) {
      out.push_back(error);
    } else {
      std::set<std::string> named;
      for (const KsymEntry &e : *entries) {
        // Each pair should give a symbol's address under that symbol's own name; a difference
        // means a lookup by name would reach something else.
        if (e.value != e.name)
          out.push_back("__ksymtab entry \"" + e.name + "\" holds the value of " + e.value);
        if (!named.insert(e.name).second) out.push_back("__ksymtab exports " + e.name + " twice");
        if (!rules.exports.contains(e.name))
          out.push_back("__ksymtab exports " + e.name + ", which is not in the set");
      }
      for (const std::string &n : rules.exports)
        if (!named.contains(n)) out.push_back("__ksymtab does not export " + n);
    }
  }

  // The match is exact, so an older architecture is reported as well as a newer one. The attribute
  // is the object's own claim; instruction_refusals then looks at the words themselves, and both
  // may report.
  const auto arch = cpu_arch(obj);
  if (!arch)
    out.push_back("no architecture attribute (Tag_CPU_arch)");
  else if (*arch != kArchV4)
    out.push_back(std::string("architecture attribute ") + arch_name(*arch) +
                  ": the kernel's core runs ARMv4");
  instruction_refusals(obj, out);
  return out;
}

std::optional<std::uint32_t> Image::symbol(std::string_view name) const {
  const auto it = symbols.find(std::string(name));
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

// Gives 0 for an address outside the image, which a caller cannot tell from a stored 0. With base
// 0x1000 and 16 bytes, 0x100c is the last address that reads.
std::uint32_t Image::word(std::uint32_t address) const {
  const std::uint64_t off = static_cast<std::uint64_t>(address) - base;
  if (address < base || off + 4 > bytes.size()) return 0;
  return get32(bytes.data() + off);
}

// Returns either an image or the reasons there is none. An empty kernel_version leaves out the
// version check.
Linked link(std::span<const std::uint8_t> object, std::uint32_t base, const Resolver &resolve,
            std::string_view kernel_version) {
  Linked out;
  Object obj;
  std::string error;
  if (!parse(object, obj, error)) return {std::nullopt, {error}};
  if (base % 4 != 0) return {std::nullopt, {"load address " + hex(base) + " is not word-aligned"}};

  // Filled by the callback below while it answers whether a name is known, so the resolver's
  // answer is kept for the address pass.
  std::map<std::string, std::uint32_t> imports;
  structural_refusals(
      obj,
      [&](const std::string &n) {
        const auto a = resolve(n);
        if (a) imports[n] = *a;
        return a.has_value();
      },
      out.refusals);
  const std::vector<std::string> info = modinfo_strings(obj);
  if (!kernel_version.empty()) version_refusal(info, kernel_version, out.refusals);
  // Must come before layout: imports.at below would throw for a name that did not resolve.
  if (!out.refusals.empty()) return out;

  // Layout: allocated sections, read-only first, then writable, then NOBITS,
  // each group in object order; then the common symbols.
  std::vector<const Sec *> order;
  for (int group = 0; group < 3; ++group)
    for (const Sec &s : obj.secs) {
      if (!(s.hdr.sh_flags & SHF_ALLOC)) continue;
      // NOBITS is tested first because .bss is writable too and must land in the last group.
      const int g = s.hdr.sh_type == SHT_NOBITS ? 2 : (s.hdr.sh_flags & SHF_WRITE) ? 1 : 0;
      if (g == group) order.push_back(&s);
    }
  // Rounds up by division, and an alignment of 0 or 1 changes nothing: 0x1003 with 4 gives 0x1004.
  auto align_up = [](std::uint64_t v, std::uint64_t a) { return a > 1 ? (v + a - 1) / a * a : v; };
  std::vector<std::uint64_t> sec_addr(obj.secs.size(), 0);
  // Held in 64 bits so that a layout running past 4 GiB shows up in the test below instead of
  // wrapping to a low address.
  std::uint64_t at = base;
  Image img;
  img.base = base;
  for (const Sec *s : order) {
    at = align_up(at, s->hdr.sh_addralign);
    sec_addr[s->index] = at;
    img.sections.push_back(
        Section{s->name, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(s->size),
                static_cast<std::uint32_t>(s->hdr.sh_type), static_cast<std::uint32_t>(s->hdr.sh_flags)});
    at += s->size;
  }
  std::vector<std::uint64_t> sym_addr(obj.syms.size(), 0);
  for (std::size_t i = 1; i < obj.syms.size(); ++i) {
    const Sym &s = obj.syms[i];
    // For a common symbol st_value is the alignment, not a position. It has no section, so its
    // space is set aside here, after the sections.
    if (s.s.st_shndx == SHN_COMMON) {
      at = align_up(at, std::max<std::uint64_t>(s.s.st_value, 1));
      sym_addr[i] = at;
      at += s.s.st_size;
    } else if (s.s.st_shndx == SHN_ABS) {
      sym_addr[i] = s.s.st_value;
    } else if (s.s.st_shndx == SHN_UNDEF) {
      if (!s.name.empty()) sym_addr[i] = imports.at(s.name);
    } else if (s.s.st_shndx < obj.secs.size()) {
      // In a relocatable object st_value is an offset into the section. A section that was not
      // laid out has address 0, so its symbols come out as bare offsets.
      sym_addr[i] = sec_addr[s.s.st_shndx] + s.s.st_value;
    }
  }
  // Veneers begin here, at the end of the image. The start is word-aligned and each takes 8 bytes,
  // so the later ones stay aligned.
  const std::uint64_t veneers_at = align_up(at, 4);
  if (veneers_at > 0xffffffffULL)
    return {std::nullopt, {"the module does not fit below 4 GiB at " + hex(base)}};
  // The zero fill is what gives NOBITS sections, common symbols and padding their contents.
  img.bytes.assign(veneers_at - base, 0);
  for (const Sec *s : order)
    if (s->data) std::memcpy(img.bytes.data() + (sec_addr[s->index] - base), s->data, s->size);

  // Relocations of the allocated sections. Veneers are appended as needed.
  std::map<std::uint32_t, std::uint32_t> veneer_for;  // target -> veneer address
  for (const RelSec &rs : obj.relsecs) {
    const Sec &target = obj.secs[rs.target];
    // Sections that are not loaded, such as debug data, have no bytes in the image to patch.
    if (!(target.hdr.sh_flags & SHF_ALLOC)) continue;
    for (const Rel &r : rs.rels) {
      if (r.type == kRelNone) continue;
      if (static_cast<std::uint64_t>(r.offset) + 4 > target.size || target.hdr.sh_type == SHT_NOBITS)
        return {std::nullopt,
                {"relocation at " + target.name + "+" + hex(r.offset) + " lies outside the section"}};
      const std::uint32_t place = static_cast<std::uint32_t>(sec_addr[rs.target] + r.offset);
      std::uint8_t *loc = img.bytes.data() + (place - base);
      const std::uint32_t s = static_cast<std::uint32_t>(sym_addr[r.sym]);
      const std::uint32_t insn = get32(loc);
      if (r.type == kRelAbs32) {
        // The word already holds the addend: 0x10 against a symbol at 0x2000 becomes 0x2010.
        put32(loc, insn + s);
        continue;
      }
      // PC24/PLT32: the addend is the branch's signed 24-bit field in words.
      const std::int32_t addend = static_cast<std::int32_t>((insn & 0x00ffffff) << 8) >> 6;
      // On ARM the PC reads 8 bytes ahead, and the addend in a plain call makes up for it: field
      // 0xfffffe is -2 words, or -8 bytes, so adding 8 gives the symbol itself.
      const std::uint32_t dest = s + static_cast<std::uint32_t>(addend) + 8;
      // A signed 24-bit word count reaches 32 MiB back and just under 32 MiB forward.
      auto in_range = [](std::int64_t d) { return d >= -(32 << 20) && d < (32 << 20); };
      // Worked out in 64 bits, so a distance between far-apart addresses keeps its true size and
      // sign.
      std::int64_t disp = static_cast<std::int64_t>(dest) - (static_cast<std::int64_t>(place) + 8);
      if (!in_range(disp)) {
        // Keyed by the final destination, addend included, so branches to the same place share a
        // veneer. The address offered is the current end of the image and is used only for a new
        // entry.
        auto [it, added] = veneer_for.try_emplace(dest, static_cast<std::uint32_t>(base + img.bytes.size()));
        if (added) {
          if (base + img.bytes.size() + 8 > 0xffffffffULL)
            return {std::nullopt, {"the module does not fit below 4 GiB at " + hex(base)}};
          const std::size_t v = img.bytes.size();
          img.bytes.resize(v + 8);
          // The load's PC is this address plus 8, and minus 4 makes it the next word, where dest
          // is stored.
          put32(img.bytes.data() + v, 0xe51ff004);  // ldr pc, [pc, #-4]
          put32(img.bytes.data() + v + 4, dest);
          img.veneers.push_back(Veneer{rel_symbol_name(obj, r), it->second, dest});
          loc = img.bytes.data() + (place - base);  // the resize may move the bytes
        }
        // The branch now aims at the veneer, which must itself be within reach; in a very large
        // module it may not be.
        disp = static_cast<std::int64_t>(it->second) - (static_cast<std::int64_t>(place) + 8);
        if (!in_range(disp))
          return {std::nullopt,
                  {"branch at " + target.name + "+" + hex(r.offset) + " cannot reach its veneer"}};
      }
      // The top byte, with condition and opcode, is kept, so a conditional branch stays one. From
      // 0x8000 to 0x9000 the distance is 0xff8 and the field 0x3fe.
      put32(loc, (insn & 0xff000000) | ((static_cast<std::uint32_t>(disp) >> 2) & 0x00ffffff));
    }
  }

  for (std::size_t i = 1; i < obj.syms.size(); ++i) {
    const Sym &s = obj.syms[i];
    const unsigned type = GELF_ST_TYPE(s.s.st_info);
    if (s.name.empty() || s.name[0] == '$' || s.s.st_shndx == SHN_UNDEF || type == STT_SECTION ||
        type == STT_FILE)
      continue;
    const std::uint32_t a = static_cast<std::uint32_t>(sym_addr[i]);
    // A local does not replace a name already there and other bindings do, so a global wins over a
    // local of the same name in either order.
    if (GELF_ST_BIND(s.s.st_info) == STB_LOCAL)
      img.symbols.try_emplace(s.name, a);
    else
      img.symbols[s.name] = a;
  }
  img.imports = std::move(imports);
  img.modinfo = info;

  // Exports: the relocated __ksymtab read back from the image; without one,
  // insmod exports every global symbol.
  const Sec *tab = obj.find("__ksymtab");
  // Has to follow relocation, since before it the words hold addends, not addresses.
  if (tab && (tab->hdr.sh_flags & SHF_ALLOC)) {
    const std::uint32_t t = static_cast<std::uint32_t>(sec_addr[tab->index]);
    for (std::uint32_t k = 0; k + 8 <= tab->size; k += 8) {
      const std::uint32_t value = img.word(t + k), name = img.word(t + k + 4);
      // Checked before the address is turned into a pointer into the image bytes.
      if (name < base || name >= img.end())
        return {std::nullopt,
                {"__ksymtab entry " + std::to_string(k / 8) + " names no string in the module"}};
      const auto *c = reinterpret_cast<const char *>(img.bytes.data() + (name - base));
      // If a name occurs twice, the later entry's value stays.
      img.exports[std::string(c, strnlen(c, img.end() - name))] = value;
    }
  } else {
    for (std::size_t i = 1; i < obj.syms.size(); ++i) {
      const Sym &s = obj.syms[i];
      if (s.s.st_shndx != SHN_UNDEF && GELF_ST_BIND(s.s.st_info) == STB_GLOBAL && !s.name.empty())
        img.exports[s.name] = static_cast<std::uint32_t>(sym_addr[i]);
    }
  }
  // Set only at the end, so no early return above hands out a partial image.
  out.image = std::move(img);
  return out;
}

// Failure shows in error, which success does not clear, so pass it in empty. An empty file counts
// as a failure too.
std::vector<std::uint8_t> read_file(const std::string &path, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return {};
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return {};
  }
  if (bytes.empty()) error = path + " is empty";
  return bytes;
}

}  // namespace vb::loader
