// The 2.4 loader's rules and link step, on small objects that each break one
// rule (objects/module.S) and on the module's own target object.
#include "vboard/loader/loader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using vb::loader::Refusals;

// Feeds ELF objects to the loader's two entry points and compares the complete result. Bytes read
// from disk go either to check, with a set of rules, or to link, with a load address and a
// function that resolves kernel symbols. Both report problems as a list of refusals, and link
// yields an image only when it refuses nothing. Small fixture objects pin down single rules, the
// layout and the branch arithmetic; the module's own object is then linked against made-up kernel
// addresses and inspected word by word.
std::vector<std::uint8_t> object(const std::string &path) {
  std::string error;
  auto bytes = vb::loader::read_file(path, error);
  EXPECT_EQ(error, "") << path;
  return bytes;
}

// CMOS_LOADER_OBJECTS is a directory supplied by the build, and name is the file name without its
// .o suffix.
std::vector<std::uint8_t> fixture(const std::string &name) {
  return object(std::string(CMOS_LOADER_OBJECTS) + "/" + name + ".o");
}

// The small objects need printk and export ok_export.
vb::loader::Rules fixture_rules() { return {{"printk"}, "2.4.19-uc1", {"ok_export"}}; }

// Refusals are compared whole, so an extra, missing or reordered message fails the case just as a
// wrong one does.
struct CheckCase {
  const char *object;
  Refusals refusals;
};

TEST(LoaderCheck, EachObjectBreaksItsRule) {
  const std::string unhandled_call = "unhandled reloc 28 (R_ARM_CALL) at .text+0x8 against printk";
  const std::string eabi_flags =
      "ELF flags 0x5000000 name EABI version 5: the kernel takes only old-ABI (apcs-gnu) objects";
  // The ok object is the control and must give an empty list. Some objects cannot break one rule
  // alone: eabi and unique also carry the EABI flags and the two R_ARM_CALL relocations, at
  // .text+0x8 and .text+0xc, so those messages are expected beside their own.
  const std::vector<CheckCase> cases = {
      {"ok", {}},
      {"eabi", {eabi_flags, unhandled_call, "unhandled reloc 28 (R_ARM_CALL) at .text+0xc against helper"}},
      {"arch_v5te", {"architecture attribute v5TE: the kernel's core runs ARMv4"}},
      {"cxx_init", {"init_module is not defined as a global C function"}},
      {"unresolved", {"unresolved symbol __aeabi_idiv"}},
      {"reloc_call", {unhandled_call}},
      {"clz", {".text+0x18 (init_module): clz (ARMv5T) is an undefined instruction on the ARMv4 core"}},
      {"bx", {".text+0x18 (init_module): bx (ARMv4T) is an undefined instruction on the ARMv4 core"}},
      {"ldrd", {".text+0x18 (init_module): ldrd (ARMv5TE) is an undefined instruction on the ARMv4 core"}},
      {"blx", {".text+0x18 (init_module): blx (ARMv5T) is an undefined instruction on the ARMv4 core"}},
      {"unique",
       {eabi_flags, unhandled_call, "unhandled reloc 28 (R_ARM_CALL) at .text+0xc against helper",
        "symbol once: can't handle binding 10 (STB_GNU_UNIQUE)"}},
      {"version",
       {"kernel-module version mismatch: the module was compiled for kernel version 2.4.18 while this kernel "
        "is version 2.4.19-uc1"}},
      {"licence", {"license \"Proprietary\" is not GPL-compatible: loading taints the kernel"}},
      {"no_ksymtab", {"no __ksymtab: insmod exports every global symbol (3)"}},
      {"group", {"can't handle sections of type 17 (.group)"}},
      {"init_array",
       {"can't handle sections of type 14 (.init_array)",
        "section .init_array: the 2.4 loader neither runs nor unwinds it"}},
      {"ctors", {"section .ctors: the 2.4 loader neither runs nor unwinds it"}},
      {"eh_frame", {"section .eh_frame: the 2.4 loader neither runs nor unwinds it"}},
      {"tls", {"section .tbss: thread-local storage"}},
  };
  for (const CheckCase &c : cases)
    EXPECT_EQ(vb::loader::check(fixture(c.object), fixture_rules()), c.refusals) << c.object;
}

// The object stays the same and the rules change around it: it imports printk, exports ok_export
// and names version 2.4.19-uc1. When the export sets differ both ways, the surplus export is
// reported before the missing one.
TEST(LoaderCheck, ExportsAndKernelSymbolsAreCheckedAgainstTheRules) {
  const auto ok = fixture("ok");
  EXPECT_EQ(vb::loader::check(ok, {{"printk"}, "2.4.19-uc1", {"ok_export", "other"}}),
            Refusals{"__ksymtab does not export other"});
  EXPECT_EQ(
      vb::loader::check(ok, {{"printk"}, "2.4.19-uc1", {"other"}}),
      (Refusals{"__ksymtab exports ok_export, which is not in the set", "__ksymtab does not export other"}));
  EXPECT_EQ(vb::loader::check(ok, {{}, "2.4.19-uc1", {"ok_export"}}), Refusals{"unresolved symbol printk"});
  EXPECT_EQ(vb::loader::check(ok, {{"printk"}, "2.4.20", {"ok_export"}}),
            Refusals{"kernel-module version mismatch: the module was compiled for kernel version 2.4.19-uc1 "
                     "while this kernel is version 2.4.20"});
}

TEST(LoaderCheck, NotAnArmObject) {
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'e', 'l', 'f'};
  ASSERT_EQ(vb::loader::check(junk, fixture_rules()).size(), 1u);
  // Only the start of the message is fixed; what follows it is left open.
  EXPECT_EQ(vb::loader::check(junk, fixture_rules())[0].rfind("not an ELF object", 0), 0u);
  EXPECT_EQ(vb::loader::link(junk, 0x10000, [](std::string_view) { return std::nullopt; }).image,
            std::nullopt);
}

// The ok object at 0x10000 with printk at `printk`. Its layout: read-only
// sections in object order (.text 0x30, .text.helpers 0x10, .rodata.str1.1 4,
// .modinfo 0x26, .kstrtab 0xa, __ksymtab 8), then .data (4), then .bss (12,
// 8-aligned).
vb::loader::Linked link_ok(std::uint32_t printk, std::uint32_t base = 0x10000) {
  // Every name but printk is left unresolved, which link refuses, so a successful link also shows
  // that the object imports nothing else.
  return vb::loader::link(fixture("ok"), base, [=](std::string_view name) -> std::optional<std::uint32_t> {
    if (name == "printk") return printk;
    return std::nullopt;
  });
}

TEST(LoaderLink, LaysOutSectionsAndAppliesEachRelocation) {
  const auto linked = link_ok(0x20000);
  ASSERT_EQ(linked.refusals, Refusals{});
  ASSERT_TRUE(linked.image);
  const vb::loader::Image &img = *linked.image;
  EXPECT_EQ(img.base, 0x10000u);
  EXPECT_EQ(img.end(), 0x1008cu);

  std::vector<std::pair<std::string, std::uint32_t>> placed;
  for (const auto &s : img.sections) placed.emplace_back(s.name, s.address);
  // Each section starts where the previous one ends, if its alignment allows. For example .modinfo
  // at 0x10044 plus 0x26 gives .kstrtab at 0x1006a, which needs no word alignment; its 0xa bytes
  // end at 0x10074, a word boundary for __ksymtab. The 4 bytes of .data end at 0x10080, already
  // 8-aligned, so .bss needs no padding.
  const std::vector<std::pair<std::string, std::uint32_t>> layout = {
      {".text", 0x10000},    {".text.helpers", 0x10030}, {".rodata.str1.1", 0x10040}, {".modinfo", 0x10044},
      {".kstrtab", 0x1006a}, {"__ksymtab", 0x10074},     {".data", 0x1007c},          {".bss", 0x10080}};
  EXPECT_EQ(placed, layout);

  // Symbols are absolute: helper lies 8 bytes into .text.helpers, hence 0x10030 + 8. printk is not
  // among them, because an undefined symbol is listed under imports.
  const std::map<std::string, std::uint32_t> symbols = {
      {"init_module", 0x10000}, {"cleanup_module", 0x1002c}, {"helper", 0x10038}, {"message", 0x10040},
      {"ksym_name", 0x1006a},   {"ok_export", 0x1007c},      {"counter", 0x10080}};
  EXPECT_EQ(img.symbols, symbols);
  EXPECT_EQ(img.imports, (std::map<std::string, std::uint32_t>{{"printk", 0x20000}}));
  EXPECT_EQ(img.exports, (std::map<std::string, std::uint32_t>{{"ok_export", 0x1007c}}));
  EXPECT_EQ(img.modinfo, (std::vector<std::string>{"kernel_version=2.4.19-uc1", "license=GPL"}));

  // An ARM branch counts in words from its own address plus 8, so the bl at 0x10008 measures from
  // 0x10010: 0xfff0 / 4 is 0x3ffc, the low 24 bits of the word.
  EXPECT_EQ(img.word(0x10008), 0xeb003ffcu);  // bl printk: (0x20000 - 0x10010) / 4
  EXPECT_EQ(img.word(0x1000c), 0xeb000009u);  // bl helper, in another section: (0x10038 - 0x10014) / 4
  EXPECT_EQ(img.word(0x10024), 0x10040u);     // literal: message
  EXPECT_EQ(img.word(0x10028), 0x10080u);     // literal: counter in .bss
  EXPECT_EQ(img.word(0x1007c), 0x1002cu);     // ok_export = cleanup_module
  EXPECT_EQ(img.word(0x10074), 0x1007cu);     // __ksymtab value
  EXPECT_EQ(img.word(0x10078), 0x1006au);     // __ksymtab name
  EXPECT_EQ(img.word(0x10020), 0xe16f0f11u);  // data in code, untouched
  for (std::uint32_t a = 0x10080; a < 0x1008c; a += 4) EXPECT_EQ(img.word(a), 0u) << a;
  EXPECT_TRUE(img.veneers.empty());
}

TEST(LoaderLink, BranchesBeyondRangeGoThroughAVeneer) {
  struct Case {
    std::uint32_t base, printk, bl;
  };
  // Forward 64 MiB, backward from a high base, and exactly one word past the
  // reach: each through a veneer at the image's end (0x8c past the base).
  const std::vector<Case> cases = {
      {0x10000, 0x04010000, 0xeb00001f},
      {0xbf000000, 0x00008000, 0xeb00001f},
      {0x10000, 0x10010 + (32u << 20), 0xeb00001f},
  };
  for (const Case &c : cases) {
    const auto linked = link_ok(c.printk, c.base);
    ASSERT_TRUE(linked.image) << c.printk;
    const vb::loader::Image &img = *linked.image;
    ASSERT_EQ(img.veneers.size(), 1u);
    EXPECT_EQ(img.veneers[0].symbol, "printk");
    EXPECT_EQ(img.veneers[0].address, c.base + 0x8c);
    EXPECT_EQ(img.veneers[0].target, c.printk);
    // A veneer takes two words, the load at 0x8c and the target address at 0x90, so the image
    // grows from 0x8c to 0x94 bytes.
    EXPECT_EQ(img.end(), c.base + 0x94);
    EXPECT_EQ(img.word(c.base + 8), c.bl);
    // The pc reads as the veneer's address plus 8, so the offset of -4 picks up the word straight
    // after the instruction.
    EXPECT_EQ(img.word(c.base + 0x8c), 0xe51ff004u);  // ldr pc, [pc, #-4]
    EXPECT_EQ(img.word(c.base + 0x90), c.printk);
  }
  // The last reachable word forward takes no veneer.
  const auto near = link_ok(0x10010 + (32u << 20) - 4);
  ASSERT_TRUE(near.image);
  EXPECT_TRUE(near.image->veneers.empty());
  // The offset field holds 0x7fffff, the largest positive value it can take.
  EXPECT_EQ(near.image->word(0x10008), 0xeb7fffffu);
}

// Each case must give both its refusal and no image, so a caller cannot end up with a half-linked
// module.
TEST(LoaderLink, RefusesWhatInsmodRefuses) {
  auto none = [](std::string_view) -> std::optional<std::uint32_t> { return std::nullopt; };
  auto printk = [](std::string_view n) -> std::optional<std::uint32_t> {
    return n == "printk" ? std::optional<std::uint32_t>(0x20000) : std::nullopt;
  };
  // resolve chooses between a resolver that knows printk and one that knows nothing. It is true
  // wherever the refusal must come from something other than a missing symbol.
  struct Case {
    const char *object;
    std::uint32_t base;
    bool resolve;
    Refusals refusals;
  };
  const std::vector<Case> cases = {
      {"ok", 0x10000, false, {"unresolved symbol printk"}},
      {"ok", 0x10002, true, {"load address 0x10002 is not word-aligned"}},
      {"reloc_call", 0x10000, true, {"unhandled reloc 28 (R_ARM_CALL) at .text+0x8 against printk"}},
      {"group", 0x10000, true, {"can't handle sections of type 17 (.group)"}},
      {"version",
       0x10000,
       true,
       {"kernel-module version mismatch: the module was compiled for kernel version 2.4.18 while this kernel "
        "is version 2.4.19-uc1"}},
      {"ok", 0xffffffc0, true, {"the module does not fit below 4 GiB at 0xffffffc0"}},
  };
  for (const Case &c : cases) {
    const auto linked = c.resolve ? vb::loader::link(fixture(c.object), c.base, printk)
                                  : vb::loader::link(fixture(c.object), c.base, none);
    EXPECT_EQ(linked.refusals, c.refusals) << c.object;
    EXPECT_FALSE(linked.image) << c.object;
  }
}

// ---- the module's target object ---------------------------------------------

// Kernel symbols at distinct addresses above the module, as a 2.4 ARM
// kernel's module area lies below the kernel.
std::optional<std::uint32_t> kernel_address(std::string_view name) {
  // The address follows from the position in kernel_symbols(): the first gets 0xc0008000, the
  // third 0xc0008080. As no two names share an address, an import bound to the wrong symbol shows
  // up. An unknown name gives nullopt, which link reports as unresolved.
  std::uint32_t a = 0xc0008000;
  for (const std::string &s : vb::loader::kernel_symbols()) {
    if (s == name) return a;
    a += 0x40;
  }
  return std::nullopt;
}

// The target of the first b/bl in [from, to), or 0.
std::uint32_t first_branch_target(const vb::loader::Image &img, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t a = from; a < to; a += 4) {
    const std::uint32_t w = img.word(a);
    // Bits 27 to 25 equal to 101 mark b and bl; condition 0xf is left out because that encoding is
    // not a plain branch. Shifting left by 8 drops condition and opcode, and the signed shift
    // right by 6 extends the sign and multiplies by 4. So 0xeb000009 at 0x1000c gives 0x24, and
    // 0x1000c + 8 + 0x24 is 0x10038.
    if ((w & 0x0e000000) == 0x0a000000 && (w >> 28) != 0xf)
      return a + 8 + static_cast<std::uint32_t>(static_cast<std::int32_t>(w << 8) >> 6);
  }
  // Zero cannot be mistaken for a hit by the caller below, which expects an address from
  // 0xc0008000 upwards.
  return 0;
}

TEST(LoaderTargetObject, LinksWithEverySymbolResolved) {
  const auto linked = vb::loader::link(object(CMOS_TARGET_OBJECT), 0xbf000000, kernel_address);
  ASSERT_EQ(linked.refusals, Refusals{});
  const vb::loader::Image &img = *linked.image;
  // The made-up kernel starts about 16 MiB above the load address, within the 32 MiB reach of a
  // branch, so no call should need a veneer.
  EXPECT_TRUE(img.veneers.empty());
  // Dereferencing is sound here: a name that kernel_address does not know would have been refused
  // above.
  for (const auto &[name, address] : img.imports) EXPECT_EQ(address, *kernel_address(name)) << name;
  for (const char *name : {"__this_module", "register_chrdev", "request_irq", "printk", "__memzero"})
    EXPECT_EQ(img.imports.count(name), 1u) << name;

  for (const char *name : {"init_module", "cleanup_module", "cmos_fops", "cmos", "cmos_open", "cmos_release",
                           "cmos_ioctl", "dsp_private", "CMOSClearBuffer", "VDSPSetISR"})
    EXPECT_TRUE(img.symbol(name)) << name;

  // The file operations as the kernel reads them: owner, ioctl, open and
  // release at their 2.4 offsets, everything else NULL.
  const std::uint32_t fops = *img.symbol("cmos_fops");
  // All 18 words are compared, not just the four that are set, so a handler placed in the wrong
  // slot fails twice: where it is missing and where it landed.
  for (std::uint32_t off = 0; off < 72; off += 4) {
    std::uint32_t expected = 0;
    if (off == 0) expected = *kernel_address("__this_module");
    if (off == 24) expected = *img.symbol("cmos_ioctl");
    if (off == 32) expected = *img.symbol("cmos_open");
    if (off == 40) expected = *img.symbol("cmos_release");
    EXPECT_EQ(img.word(fops + off), expected) << "cmos_fops+" << off;
  }
  EXPECT_EQ(img.word(*img.symbol("dsp_private")), 0xac2080u);

  // Exactly the exported set, each at its own definition.
  std::set<std::string> exported;
  // Comparing names alone would miss an export whose entry points elsewhere, so each value is also
  // held against the symbol's own address.
  for (const auto &[name, value] : img.exports) {
    exported.insert(name);
    EXPECT_EQ(value, *img.symbol(name)) << name;
  }
  EXPECT_EQ(exported, vb::loader::module_exports());
  EXPECT_EQ(img.modinfo, (std::vector<std::string>{"license=GPL", "kernel_version=2.4.19-uc1"}));

  // CMOSClearBuffer ends in a branch to the kernel's __memzero.
  const std::uint32_t clear = *img.symbol("CMOSClearBuffer");
  // The search covers the first four instructions only. With no veneers in the image, the branch
  // must lead straight to __memzero.
  EXPECT_EQ(first_branch_target(img, clear, clear + 16), *kernel_address("__memzero"));
}

// An empty list rules out all that EachObjectBreaksItsRule provokes, including instructions too
// new for the core, unsupported sections and a licence that taints. module_rules() takes the place
// that fixture_rules() has for the small objects.
TEST(LoaderTargetObject, PassesEveryRuleOfThe24Loader) {
  EXPECT_EQ(vb::loader::check(object(CMOS_TARGET_OBJECT), vb::loader::module_rules()), Refusals{});
}

}  // namespace
