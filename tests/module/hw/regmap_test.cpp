// Register offsets typed by their block, and the register names the board
// gives its banks and the trace.
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "hw/regmap.h"
#include "settings/settings.h"
#include "tests/support/board_test.h"

namespace {

// A store the register seam accepts: an offset typed by the block it is
// stored into, and nothing else.
template <class Block, class Offset>
concept Storable = requires(RegBlock<Block> b, Offset r) {
  // The expression is only checked for validity and never run. A mismatched offset makes the
  // concept false instead of stopping the build, which is what lets the refusals below be
  // asserted.
  RegWrite(b, r, std::uint16_t{0});
};
template <class Block, class Offset>
concept InSequence = requires(Offset r) {
  // Covers the other way to a register, an entry of a store table, which needs the same check on
  // the offset's block.
  RegStore<Block>{r, 0};
};

static_assert(Storable<reg::Ccdc, Reg<reg::Ccdc>>);
static_assert(!Storable<reg::Ccdc, Reg<reg::Preview>>);
static_assert(!Storable<reg::Osd, Reg<reg::Timer1>>);
// A bare number is refused too, so an offset cannot slip in without naming its block.
static_assert(!Storable<reg::Preview, unsigned>);
static_assert(InSequence<reg::Preview, Reg<reg::Preview>>);
static_assert(!InSequence<reg::Preview, Reg<reg::Ccdc>>);

class RegisterNamesTest : public vbtest::BoardTest {
 protected:
  RegisterNamesTest() : BoardTest(vbtest::Quiet()) {}

  // (block, offset, name or "-") of every store since the last clear.
  std::vector<std::string> NamedStores() const {
    // Offsets are printed in decimal, so 0x36 appears as 54 and 0x4a as 74 in the expected lists.
    std::vector<std::string> out;
    for (const vb::json &e : events(vb::Ev::reg)) {
      // The null test must come first, because a JSON null cannot be read as a string.
      const std::string name = e["name"].is_null() ? "-" : e["name"].get<std::string>();
      out.push_back(e["block"].get<std::string>() + " " + std::to_string(e["off"].get<int>()) + " " + name);
    }
    return out;
  }
};

TEST_F(RegisterNamesTest, EachBankNamesTheRegistersOfItsBlock) {
  struct Case {
    vb::RegisterBank &bank;
    std::uint16_t off;
    const char *name;  // null: a register with no meaning of its own
  };
  // Names belong to a block, not to an offset: 0x06 is FrameLines in ccdc but Period in timer1,
  // and 0x02 is Mode in osd but has no name in encoder, ccdc or timer1.
  const Case cases[] = {
      {m.blocks.encoder(), 0x00, "Mode"},       {m.blocks.encoder(), 0x02, nullptr},
      {m.blocks.encoder(), 0x4a, "Clock"},      {m.blocks.clock(), 0x04, nullptr},
      {m.blocks.clock(), 0x12, nullptr},        {m.blocks.ccdc(), 0x00, "Enable"},
      {m.blocks.ccdc(), 0x02, nullptr},         {m.blocks.ccdc(), 0x06, "FrameLines"},
      {m.blocks.ccdc(), 0x38, "Height"},        {m.blocks.preview(), 0x0c, "PixClk"},
      {m.blocks.preview(), 0x18, "GlobalGain"}, {m.blocks.preview(), 0x2c, "Colour2"},
      {m.blocks.preview(), 0x42, "Ycc4"},       {m.blocks.preview(), 0x50, nullptr},
      {m.blocks.osd(), 0x02, "Mode"},           {m.blocks.osd(), 0x2a, "Window3"},
      {m.blocks.osd(), 0x20, nullptr},          {m.timer1.bank(), 0x06, "Period"},
      {m.timer1.bank(), 0x0a, "Count"},         {m.timer1.bank(), 0x02, nullptr},
  };
  for (const Case &c : cases) {
    const char *got = c.bank.reg_name(c.off);
    // A missing name is checked as a null pointer; a present one is compared by its text, since
    // equal strings may lie at different addresses.
    if (c.name == nullptr)
      EXPECT_EQ(got, nullptr) << c.bank.name() << " " << c.off;
    else
      EXPECT_STREQ(got, c.name) << c.bank.name() << " " << c.off;
  }
}

TEST_F(RegisterNamesTest, TimingStoresCarryTheirRegistersNamesInStoreOrder) {
  CMOSCopyExpTab(CMOS_TAB60);
  // Comes after the table copy, so the lists below hold only what CMOSPixClkSetup itself does.
  clear();
  ASSERT_EQ(CMOSPixClkSetup(64), 0);
  EXPECT_EQ(NamedStores(), (std::vector<std::string>{
                               "ccdc 4 PixClk", "ccdc 6 FrameLines", "ccdc 8 LineLength", "ccdc 10 HalfFrame",
                               "ccdc 12 PixClkLate", "ccdc 14 LineFixed", "ccdc 16 FrameLinesA",
                               "ccdc 18 FrameLinesB", "ccdc 20 Lines", "ccdc 54 HalfHeight", "ccdc 56 Height",
                               "preview 12 PixClk", "preview 14 HSize"}));
  // The reads of 0x06 that 0x10 and 0x12 follow carry its name too.
  const std::vector<vb::json> reads = events(vb::Ev::reg_read);
  // Stops the test here if the count is off, as both entries are indexed next.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0]["name"], "FrameLines");
  EXPECT_EQ(reads[1]["name"], "FrameLines");
}

// SetVCLK suits this because it mixes both kinds: one encoder store with a name and three clock
// stores without.
TEST_F(RegisterNamesTest, AStoreToARegisterWithoutAMeaningCarriesANullName) {
  SetVCLK();
  EXPECT_EQ(NamedStores(),
            (std::vector<std::string>{"encoder 74 Clock", "clock 18 -", "clock 4 -", "clock 18 -"}));
  for (const vb::json &e : events(vb::Ev::reg)) {
    // The key must be present even when its value is null. Checking that first also guards the
    // lookup below, as indexing a const JSON object by an absent key is not allowed.
    ASSERT_TRUE(e.contains("name"));
    if (e["block"] == "clock") {
      EXPECT_TRUE(e["name"].is_null());
    }
  }
}

}  // namespace
