// Video blocks: exact store sequences of the bring-up operations and the
// preview path switches, read-modify-write of the encoder, flag judging.
#include <cstring>
#include <vector>

#include "driver/state.h"
#include "frontend/frontend.h"
#include "tests/support/board_test.h"

namespace {

using vbtest::Stores;

class VideoBlocksTest : public vbtest::BoardTest {
 protected:
  // Copies the whole of cmos as raw bytes, so that comparing two snapshots catches a change in any
  // field without the test having to list the fields.
  std::vector<unsigned char> StateBytes() const {
    std::vector<unsigned char> b(sizeof cmos);
    std::memcpy(b.data(), static_cast<const void *>(&cmos), sizeof cmos);
    return b;
  }
};

// The expected list is ordered and holds each store, which matters here: clock register 0x12 is
// stored twice, with 0x04 between, so a look at the final contents would show 0x01ff and miss the
// earlier 0x0183.
TEST_F(VideoBlocksTest, SetVCLKStoresEncoderClockThenClockDividerTwice) {
  SetVCLK();
  EXPECT_EQ(stores(), (Stores{{"encoder", 0x4a, 0x0800},
                              {"clock", 0x12, 0x0183},
                              {"clock", 0x04, 0x07e2},
                              {"clock", 0x12, 0x01ff}}));
}

// 0x4067 has bit 1 set, the bit VENCBlank changes, so the encoder is left blanked after this call;
// unblanking it gives 0x4065.
TEST_F(VideoBlocksTest, VENCInitStoresModeThenControl) {
  VENCInit();
  EXPECT_EQ(stores(), (Stores{{"encoder", 0x00, 0x4067}, {"encoder", 0x02, 0x0400}}));
}

// The closing store of 1 to 0x00 is the same value CCDCEnable(1, 0) writes. Moving it up would
// enable the controller before its other registers are set, and the ordered comparison would fail.
TEST_F(VideoBlocksTest, CCDCInitEnablesTheControllerLast) {
  CCDCInit();
  EXPECT_EQ(stores(), (Stores{{"ccdc", 0x02, 0x4400},
                              {"ccdc", 0x04, 0x0078},
                              {"ccdc", 0x06, 0x0002},
                              {"ccdc", 0x08, 0x0303},
                              {"ccdc", 0x0a, 0x00f2},
                              {"ccdc", 0x1e, 0x0000},
                              {"ccdc", 0x20, 0x0000},
                              {"ccdc", 0x00, 0x0001}}));
}

// Builds the full expected sequence; only the last two entries vary with the capture address. The
// order is not ascending, for example 0x10 comes before 0x0e, and 0x20 before 0x14. Sorting the
// entries would break the comparison.
Stores PrevInitStores(int addrHi, int addrLo) {
  return Stores{
      {"preview", 0x00, 0},      {"preview", 0x02, 0},      {"preview", 0x04, 0},
      {"preview", 0x06, 0},      {"preview", 0x0c, 0x0088}, {"preview", 0x10, 0x0003},
      {"preview", 0x0e, 0x0280}, {"preview", 0x12, 0x01e0}, {"preview", 0x20, 0},
      {"preview", 0x22, 0},      {"preview", 0x14, 0x2042}, {"preview", 0x16, 0},
      {"preview", 0x18, 0x00c0}, {"preview", 0x1a, 0x6060}, {"preview", 0x1c, 0x6060},
      {"preview", 0x1e, 0x0001}, {"preview", 0x24, 0},      {"preview", 0x26, 0},
      {"preview", 0x28, 0x4000}, {"preview", 0x2a, 0},      {"preview", 0x2c, 0x4000},
      {"preview", 0x2e, 0},      {"preview", 0x30, 0x4000}, {"preview", 0x32, 0},
      {"preview", 0x34, 0},      {"preview", 0x36, 0},      {"preview", 0x38, 0x0008},
      {"preview", 0x3a, 0x1325}, {"preview", 0x3c, 0x07f6}, {"preview", 0x3e, 0xeb20},
      {"preview", 0x40, 0x20e6}, {"preview", 0x42, 0xfb00}, {"preview", 0x44, 0},
      {"preview", 0x46, 0},      {"preview", 0x48, 0x1010}, {"preview", 0x4a, 0x0001},
      {"preview", 0x4c, 0xa003}, {"preview", 0x4e, 0xff00}, {"preview", 0x50, 0xff00},
      {"preview", 0x08, addrHi}, {"preview", 0x0a, addrLo},
  };
}

TEST_F(VideoBlocksTest, PrevInitStoresItsTableThenTheCaptureAddressOfPImage) {
  PrevInit();  // as at load: pImage is 0
  EXPECT_EQ(stores(), PrevInitStores(0, 0));

  // Drops the first run's stores, so the next comparison sees one PrevInit alone.
  clear();
  // In units of 32 bytes, 0xa00040 is 0x50002, which splits into 5 for the high register and 2 for
  // the low one.
  cmos.pImage = 0xa00040;
  PrevInit();
  EXPECT_EQ(stores(), PrevInitStores(5, 2));
  // No reads means the registers are written whole, with nothing of their former contents kept.
  EXPECT_TRUE(events(vb::Ev::reg_read).empty());
}

TEST_F(VideoBlocksTest, PrevSetCapAddrWritesHighThenLowIn32ByteUnits) {
  struct Case {
    std::uint32_t address;
    int hi, lo;
  };
  // The expected values are the address shifted right by 5, then split at bit 16. For 0x3fffe0 the
  // shift gives 0x1ffff, so high is 1 and low is 0xffff. For 0xffffffff it gives 0x7ffffff, so all
  // 11 remaining upper bits land in the high register.
  const Case cases[] = {
      {0x20, 0, 1},
      {0xa00040, 5, 2},
      {0, 0, 0},
      {0x1f, 0, 0},  // bits 0 to 4 never reach a register
      {0x3fffe0, 1, 0xffff},
      {0xffffffff, 0x7ff, 0xffff},
  };
  for (const Case &c : cases) {
    clear();
    PrevSetCapAddr(c.address);
    EXPECT_EQ(stores(), (Stores{{"preview", 0x08, c.hi}, {"preview", 0x0a, c.lo}})) << std::hex << c.address;
  }
}

TEST_F(VideoBlocksTest, CCDCEnableWritesTheWholeRegisterFromTheLowBytesOfItsFlags) {
  struct Case {
    unsigned first, second;
    int value;
  };
  // The first flag gives bit 0 and the second bit 1. In 0x100 and 0x200 the low byte is 0, so they
  // count as off, while 0xff and 0x201 together give 3.
  const Case cases[] = {{1, 0, 1}, {0x100, 0, 0}, {0, 1, 2}, {0xff, 0x201, 3}, {0, 0x200, 0}};
  for (const Case &c : cases) {
    // Filling the register with ones first exposes a read-modify-write: leftover high bits would
    // then show up in the stored value.
    m.blocks.ccdc().poke(0x00, 0xffff);
    clear();
    CCDCEnable(c.first, c.second);
    EXPECT_EQ(stores(), (Stores{{"ccdc", 0x00, c.value}})) << c.first << "," << c.second;
    EXPECT_TRUE(events(vb::Ev::reg_read).empty());
  }
}

TEST_F(VideoBlocksTest, VENCBlankChangesOnlyBit1OfTheEncoderMode) {
  struct Case {
    std::uint16_t before;
    unsigned blank;
    int after;
  };
  // The last case has bit 1 clear already, and the store is still expected: the register is
  // written back even when its value does not change.
  const Case cases[] = {
      {0xffff, 0x100, 0xfffd},  // only the low 8 bits count: 0x100 clears
      {0x4065, 2, 0x4067},     {0x0000, 1, 0x0002}, {0x4067, 0, 0x4065}, {0xfffd, 0, 0xfffd},
  };
  for (const Case &c : cases) {
    m.blocks.encoder().poke(0x00, c.before);
    clear();
    VENCBlank(c.blank);
    EXPECT_EQ(stores(), (Stores{{"encoder", 0x00, c.after}})) << c.before << " " << c.blank;
    // This has to be an ASSERT, since the next line indexes the first read and must not run on an
    // empty list.
    ASSERT_EQ(events(vb::Ev::reg_read).size(), 1u);
    EXPECT_EQ(events(vb::Ev::reg_read)[0]["block"], "encoder");
  }
}

// Enabling starts the controller before the preview block that follows it. Disabling stores 0 to
// the preview block first and then writes 1 to the controller again, so the controller keeps
// running.
TEST_F(VideoBlocksTest, PreviewEnableAndDisableSwitchOnlyThePreviewInput) {
  PreviewEnable();
  EXPECT_EQ(stores(), (Stores{{"ccdc", 0x00, 1}, {"preview", 0x00, 1}}));
  clear();
  PreviewDisable();
  EXPECT_EQ(stores(), (Stores{{"preview", 0x00, 0}, {"ccdc", 0x00, 1}}));
  EXPECT_EQ(m.blocks.ccdc().peek(0x00), 1);
  EXPECT_EQ(m.blocks.preview().peek(0x00), 0);
}

// The input flag 0x101 counts by its low byte and gives 1, while the gain 672 is more than 8 bits
// wide and must arrive uncut.
TEST_F(VideoBlocksTest, PreviewGainsAndInputTakeTheirArgumentsAsStated) {
  PrevEnableInputVideo(0x101);
  PrevSetGlobalGain(672);
  PrevSetPreGain(0x150, 0x60, 0x5f);  // red cut to 0x50; green heads both registers
  EXPECT_EQ(stores(), (Stores{{"preview", 0x00, 1},
                              {"preview", 0x18, 672},
                              {"preview", 0x1a, 0x605f},
                              {"preview", 0x1c, 0x6050}}));
}

TEST_F(VideoBlocksTest, PrevSetDraftChangesNoRegisterAndNoVariable) {
  // Taken before both calls, so the final comparison covers the positive and the negative argument
  // together.
  const std::vector<unsigned char> before = StateBytes();
  PrevSetDraft(1);
  PrevSetDraft(-1);
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::reg_read).empty());
  EXPECT_EQ(StateBytes(), before);
}

TEST(VideoBlockBanks, AreMappedAtTheirBasesAndReadBackWhatWasStored) {
  vb::Machine m;
  struct Case {
    const char *name;
    vb::RegisterBank &bank;
    std::uint32_t base;
  };
  // The bases lie 0x80 apart, so 0x7e is the last 16-bit register offset before the next bank
  // begins. Looking up both ends shows that no bank is cut short or hidden by its neighbour.
  const Case cases[] = {{"encoder", m.blocks.encoder(), 0x30800},
                        {"clock", m.blocks.clock(), 0x30880},
                        {"ccdc", m.blocks.ccdc(), 0x30700},
                        {"preview", m.blocks.preview(), 0x30780},
                        {"osd", m.blocks.osd(), 0x30680}};
  for (const Case &c : cases) {
    // Comparing addresses proves that the lookup returns the very bank the machine holds, not an
    // equal one.
    EXPECT_EQ(m.board.mmio().find(c.base), &c.bank) << c.name;
    EXPECT_EQ(m.board.mmio().find(c.base + 0x7e), &c.bank) << c.name;
    EXPECT_EQ(m.board.mmio().by_name(c.name), &c.bank);
    c.bank.write(0x06, 0x1234);
    EXPECT_EQ(c.bank.read(0x06), 0x1234) << c.name;
  }
}

}  // namespace
