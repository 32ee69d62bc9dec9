// The ARM core's instruction counts: exact for a function whose
// instructions are known, and the module's costs on its own core held under
// ceilings of twice their figures when the ceilings were set, so that a
// change that doubles one fails here (bench/report shows the figures).
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tests/vboard/arm/pair.h"
#include "vboard/arm/arm_module.h"
#include "vboard/arm/costs.h"
#include "vboard/machine/machine.h"

namespace {

TEST(ArmInstructionCounts, CountEachInstructionOfACalledFunctionByItsEntry) {
  vb::BoardSettings s;
  s.module = vb::ModuleChoice::arm;
  s.object = arm_test::target_object();
  vb::Machine m(s);
  m.place_module();
  m.module().call("VDSPGetISR", {});  // before counting: not counted
  vb::arm::count_instructions(m.module());
  m.module().call("VDSPGetISR", {});
  m.module().call("VDSPGetISR", {});
  const vb::arm::EntryCounts counts = vb::arm::instruction_counts(m.module());
  ASSERT_EQ(counts.size(), 1u);
  // ldr r3, [pc, #8]; ldr r3, [r3]; ldr r0, [r3]; mov pc, lr
  EXPECT_EQ(counts.at("VDSPGetISR").calls, 2u);
  EXPECT_EQ(counts.at("VDSPGetISR").instructions, 8u);
}

// What a call costs most on the core, counted for functions whose code is
// known: VDSPGetISR loads a literal from its code page, the DSP word's
// address from the module's data, then the word from frame memory (RAM, not
// counted); the bus's stop pushes and pops its return address and makes
// five service calls (SCL high, SDA low, udelay, SDA high, udelay).
TEST(ArmCoreTraffic, CountsTheStubCallsAndAccessesOfACall) {
  struct Case {
    const char *symbol;
    std::vector<std::uint32_t> args;
    vb::arm::CoreTraffic expected;
  };
  const Case cases[] = {
      {"VDSPGetISR",
       {},
       {.stub_calls = 0, .device_loads = 1, .device_stores = 0, .memory_accesses = 1, .entries = 1}},
      {"_Z11I2CStartEndj",
       {0},
       {.stub_calls = 5, .device_loads = 1, .device_stores = 1, .memory_accesses = 0, .entries = 1}},
  };
  vb::BoardSettings s;
  s.module = vb::ModuleChoice::arm;
  s.object = arm_test::target_object();
  vb::Machine m(s);
  m.place_module();
  for (const Case &c : cases) {
    const std::uint64_t calls = m.board.calls();
    const vb::arm::CoreTraffic before = vb::arm::core_traffic();
    m.module().call(c.symbol, c.args);
    const vb::arm::CoreTraffic after = vb::arm::core_traffic();
    EXPECT_EQ(after.stub_calls - before.stub_calls, c.expected.stub_calls) << c.symbol;
    EXPECT_EQ(after.device_loads - before.device_loads, c.expected.device_loads) << c.symbol;
    EXPECT_EQ(after.device_stores - before.device_stores, c.expected.device_stores) << c.symbol;
    EXPECT_EQ(after.memory_accesses - before.memory_accesses, c.expected.memory_accesses) << c.symbol;
    EXPECT_EQ(after.entries - before.entries, c.expected.entries) << c.symbol;
    EXPECT_EQ(m.board.calls() - calls, c.expected.stub_calls)
        << c.symbol << ": each service call is one platform call";
  }
}

TEST(ArmInstructionCounts, AreTheCoresOnly) {
  vb::Machine m;
  EXPECT_THROW(vb::arm::count_instructions(m.module()), std::logic_error);
}

// Twice the figures of the object when the ceilings were set (luma scan
// 1.30 instructions a sample at every size, eight words a load multiple; handlers 22, 69.1, 36 and 25 a
// call; the commit 54,263).
TEST(ArmInstructionCounts, TheModulesCostsStayUnderTheirCeilings) {
  const vb::arm::ModuleCosts c = vb::arm::measure_module_costs(arm_test::target_object());
  ASSERT_EQ(c.luma_per_sample.size(), 3u);
  for (const auto &[width, per_sample] : c.luma_per_sample) {
    EXPECT_GT(per_sample, 1.0) << width;  // at least a mask and an add a word of two samples
    EXPECT_LE(per_sample, 2.7) << width;
  }
  const std::map<std::string, double> ceilings = {
      {"cmos_interrupt1", 44}, {"cmos_interrupt2", 140}, {"dsp_interrupt", 72}, {"cmos_testinterrupt", 50}};
  ASSERT_EQ(c.handlers.size(), ceilings.size());
  for (const auto &[name, ceiling] : ceilings) {
    EXPECT_GT(c.handlers.at(name), 0) << name;
    EXPECT_LE(c.handlers.at(name), ceiling) << name;
  }
  EXPECT_GT(c.commit, 0);
  EXPECT_LE(c.commit, 108526);
}

}  // namespace
