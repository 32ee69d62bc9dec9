// The ARM core's own behaviour: what the board's loader refuses, CPU faults,
// a wrongly laid-out object caught by the paired traces, the record read
// out of emulated memory, the checker on the ARM board.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/vboard/arm/pair.h"
#include "tools/cmos-sim/runner.h"
#include "uapi/cmos.h"
#include "vboard/arm/arm_module.h"
#include "vboard/cmosmod/state_json.h"
#include "vboard/loader/loader.h"
#include "vboard/machine/machine.h"

namespace {

using vb::ModuleChoice;

vb::BoardSettings arm_with(const std::string &object) {
  vb::BoardSettings s;
  s.module = ModuleChoice::arm;
  s.object = object;
  return s;
}

std::string objects(const std::string &name) { return std::string(CMOS_ARM_OBJECTS) + "/" + name; }

// ---- the board's loader refuses what 2.4 insmod refuses -------------------------------------

struct Refused {
  const char *object;
  const char *message;
};

class LoaderRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(LoaderRefuses, TheBoardStopsWithInsmodsMessage) {
  const std::string path = std::string(CMOS_LOADER_OBJECTS) + "/" + GetParam().object;
  try {
    vb::Machine m(arm_with(path));
    FAIL() << "the board took " << path;
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(e.what(), "insmod " + path + ":\n  " + GetParam().message);
  }
  // Through the tool: exit status 3, the message, no trace.
  std::istringstream in(R"({"board": {"module": "arm", "object": ")" + path + R"("}, "steps": ["load"]})");
  std::ostringstream trace, err;
  EXPECT_EQ(cmos_sim::run_scenario(in, trace, err), cmos_sim::kExitBoard);
  EXPECT_EQ(trace.str(), "");
  EXPECT_EQ(err.str(), "cmos-sim: the board stopped: insmod " + path + ":\n  " + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Objects, LoaderRefuses,
    ::testing::Values(Refused{"reloc_call.o", "unhandled reloc 28 (R_ARM_CALL) at .text+0x8 against printk"},
                      Refused{"group.o", "can't handle sections of type 17 (.group)"},
                      Refused{"unresolved.o", "unresolved symbol __aeabi_idiv"},
                      Refused{"version.o",
                              "kernel-module version mismatch: the module was compiled for kernel "
                              "version 2.4.18 while this kernel is version 2.4.19-uc1"}),
    [](const ::testing::TestParamInfo<Refused> &i) {
      std::string n = i.param.object;
      return n.substr(0, n.size() - 2);
    });

// ---- CPU faults end the run ------------------------------------------------------------------

struct Fault {
  const char *name;
  int n;  // faults.c's FAULT
  const char *what;
  std::optional<std::uint32_t> addr;  // (misaligned: the record's address + 1)
};

class CpuFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(CpuFaults, EndTheRunWithACpuFaultEventAndStatusOne) {
  const Fault &f = GetParam();
  const std::string path = objects("fault" + std::to_string(f.n) + ".o");
  // Where the loader puts it: init_module's address and the faulting word.
  std::string error;
  const auto bytes = vb::loader::read_file(path, error);
  ASSERT_EQ(error, "");
  const vb::loader::Linked linked = vb::loader::link(bytes, vb::arm::kImageBase, vb::arm::kernel_symbol);
  ASSERT_TRUE(linked.image);
  const std::uint32_t init = *linked.image->symbol("init_module");
  const std::uint32_t cmos_at = *linked.image->symbol("cmos");

  std::istringstream in(R"({"board": {"module": "arm", "object": ")" + path +
                        R"("}, "steps": ["load", "unload"]})");
  std::ostringstream trace, err;
  EXPECT_EQ(cmos_sim::run_scenario(in, trace, err), cmos_sim::kExitCpuFault);
  const vb::json ev = vb::json::parse(trace.str());  // the one and last line
  EXPECT_EQ(ev["ev"], "cpu_fault");
  EXPECT_EQ(ev["what"], f.what);
  const std::uint32_t pc = ev["pc"];
  if (std::string(f.name) == "jump") {
    EXPECT_EQ(pc, vb::kFrameMemBase);
    EXPECT_EQ(ev["addr"], vb::kFrameMemBase);
    EXPECT_TRUE(ev["symbol"].is_null());
  } else {
    EXPECT_GE(pc, init);
    EXPECT_LT(pc, init + 16);
    EXPECT_EQ(ev["insn"], linked.image->word(pc));
    EXPECT_EQ(ev["symbol"], "init_module");
    if (std::string(f.name) == "misaligned")
      EXPECT_EQ(ev["addr"], cmos_at + 1);
    else if (f.addr)
      EXPECT_EQ(ev["addr"], *f.addr);
    else
      EXPECT_TRUE(ev["addr"].is_null());
  }
  EXPECT_NE(err.str().find("cmos-sim: cpu fault: " + std::string(f.what)), std::string::npos) << err.str();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CpuFaults,
                         ::testing::Values(Fault{"undefined", 1, "undefined instruction", std::nullopt},
                                           Fault{"unmapped", 2, "load from an unmapped address", 0x04000000},
                                           Fault{"misaligned", 3, "misaligned access", std::nullopt},
                                           Fault{"jump", 4, "jump outside the image", std::nullopt}),
                         [](const ::testing::TestParamInfo<Fault> &i) { return std::string(i.param.name); });

// A register access of the wrong width is the board's fault, not the CPU's:
// the run goes on.
TEST(ArmRegisters, AWordStoreToARegisterBlockIsABoardFault) {
  vb::Machine m(arm_with(objects("fault5.o")));
  m.board.trace().keep(true);
  EXPECT_EQ(m.load(), 0);
  ASSERT_EQ(m.board.faults().size(), 1u);
  EXPECT_EQ(m.board.faults()[0], "store of 4 bytes to register address 198400");
  EXPECT_TRUE(m.kernel().loaded());
}

// ---- a wrong layout fails the paired traces, by name -------------------------------------------

std::string pair_of(const std::string &scenario, const std::string &object) {
  int hs = -1, as = -1;
  const auto host = arm_test::scenario_trace(scenario, ModuleChoice::host, hs);
  const auto arm = arm_test::scenario_trace(scenario, ModuleChoice::arm, as, object);
  return arm_test::first_divergence(host, arm);
}

constexpr const char *kMinors =
    R"({"steps": ["load", {"open": {"minor": 2}}, {"open": {"minor": 1}}, "unload"]})";

TEST(ArmLayout, TheRightObjectAnswersEachMinorAsTheHostBuildDoes) {
  EXPECT_EQ(pair_of(kMinors, arm_test::target_object()), "");
}

TEST(ArmLayout, AnInodeReadAtOffsetZeroIsCaught) {
  const std::string d = pair_of(kMinors, objects("inode0.o"));
  EXPECT_NE(d.find(R"("ev":"open","minor":2,"fd":null,"result":-6})"), std::string::npos) << d;
  EXPECT_NE(d.find(R"("ev":"open","minor":2,"fd":3,"result":0})"), std::string::npos) << d;
  EXPECT_EQ(d.find("first diverging event #"), 0u) << d;
}

// The engines outlive a board and keep their translated code for a module
// whose code is the same: one of another layout, placed next on them, must
// run its own code, and the right object after it its own again.
TEST(ArmLayout, EnginesKeptFromOneModuleRunTheNextOnesOwnCode) {
  EXPECT_EQ(pair_of(kMinors, arm_test::target_object()), "");
  EXPECT_NE(pair_of(kMinors, objects("inode0.o")).find(R"("ev":"open","minor":2,"fd":null,"result":-6})"),
            std::string::npos);
  EXPECT_EQ(pair_of(kMinors, arm_test::target_object()), "");
}

TEST(ArmLayout, AnElevenMemberFileOperationsIsCaught) {
  const std::string d = pair_of(R"({"steps": ["load", "unload"]})", objects("fops11.o"));
  EXPECT_NE(d.find(R"(arm:  {"t_us":)"), std::string::npos) << d;
  EXPECT_NE(d.find(R"("ev":"fault","what":"register_chrdev: file_operations.fsync is 0x)"), std::string::npos)
      << d;
}

// ---- the record, read out of emulated memory -----------------------------------------------------

TEST(ArmState, TheRecordReadsAsTheHostBuildsAndTheCheckerRunsOnIt) {
  auto script = [](vb::CheckedBoard &b) {
    ASSERT_EQ(b.m.load(), 0);
    const int fd = b.kernel().open(CMOS_MAJOR, 0);
    ASSERT_EQ(b.ioctl(fd, CMOS_START, vb::CheckedBoard::start_block(CMOS_RES_320x240, 20)), 0);
    ASSERT_EQ(b.ioctl(fd, CMOS_AE_START, {}), 0);
    b.run(300 * vb::kMs);
    const CmosState &s = b.m.module().state();
    EXPECT_EQ(s.fSTART, kOn);
    EXPECT_EQ(s.fAutoExpSTART, kOn);
    EXPECT_EQ(s.sVideoInfo.width, 320);
    EXPECT_EQ(s.sVideoInfo.height, 240);
    EXPECT_EQ(s.sVideoInfo.imageSize, 153600u);
    ASSERT_NE(s.pCurFrame, nullptr);
    EXPECT_EQ(s.pImage, CMOSCapAddr(s.pCurFrame));
    EXPECT_NE(s.autoexp_timer.list.next, nullptr);  // pending, as the record itself says
    EXPECT_EQ(s.i2c_timer.list.next, nullptr);
    b.check.settle();
    EXPECT_TRUE(b.check.ok()) << b.check.report();
    EXPECT_GT(b.check.checks(), 1000u);  // at every delivery point
    EXPECT_GT(b.check.deliveries(), 3u);
    b.m.board.emit(vb::Ev::state, vb::dump_state(b.m.module()));
  };
  const arm_test::Run host = arm_test::run_on(ModuleChoice::host, script);
  const arm_test::Run arm = arm_test::run_on(ModuleChoice::arm, script);
  EXPECT_EQ(arm_test::first_divergence(host, arm), "");
}

}  // namespace
