// On-screen display: set-up stores, the main video window, and the mode bits
// shared by display switch, zoom and frame mode.
#include "frontend/frontend.h"
#include "tests/support/board_test.h"

namespace {

using vbtest::Stores;

class OsdTest : public vbtest::BoardTest {
 protected:
  void SetMode(std::uint16_t v) { m.blocks.osd().poke(0x02, v); }
  int Mode() const { return m.blocks.osd().peek(0x02); }
};

TEST_F(OsdTest, InitClearsTheFirstSixRegistersOneByOne) {
  OSDInit();
  EXPECT_EQ(stores(), (Stores{{"osd", 0x00, 0},
                              {"osd", 0x02, 0},
                              {"osd", 0x04, 0},
                              {"osd", 0x06, 0},
                              {"osd", 0x08, 0},
                              {"osd", 0x0a, 0},
                              {"osd", 0x20, 0x008a},
                              {"osd", 0x22, 0x0010}}));
}

TEST_F(OsdTest, MainVideoKeepsTheHighByteOfTheAddressRegister) {
  m.blocks.osd().poke(0x14, 0xabcd);
  OSDSetMainVideo(0xa01000, 640);
  EXPECT_EQ(stores(), (Stores{{"osd", 0x14, 0xab05}, {"osd", 0x16, 0x0080}, {"osd", 0x0c, 40}}));

  // Bits 29 and up and 0 to 4 are dropped; the width counts by its low 16 bits.
  clear();
  m.blocks.osd().poke(0x14, 0x00ff);
  OSDSetMainVideo(0xe020003f, 0x10280);
  EXPECT_EQ(stores(), (Stores{{"osd", 0x14, 0x0001}, {"osd", 0x16, 0x0001}, {"osd", 0x0c, 40}}));
}

// Each of the four window values must be below 1024, counted by its low 16
// bits; a refused window stores nothing at all.
TEST_F(OsdTest, WindowValuesMustAllBeBelow1024) {
  struct Case {
    unsigned a, b, c, d;
    int result;
  };
  const Case cases[] = {
      {1023, 1023, 1023, 1023, 0}, {1024, 0, 0, 0, -22},         {0, 1024, 0, 0, -22},
      {0, 0, 1024, 0, -22},        {0, 0, 0, 1024, -22},         {0, 0xffff, 0, 0, -22},
      {0, 0, 2048, 0, -22},        {0x10005, 6, 7, 8, 0},        {5, 0x10000 + 1024, 7, 8, -22},
      {0x10400, 0, 0, 0, -22},     {0, 0, 0, 0x20000 + 1023, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d);
    clear();
    EXPECT_EQ(OSDSetMainVideoPos(c.a, c.b, c.c, c.d), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(stores().empty());
      continue;
    }
    EXPECT_EQ(stores(), (Stores{{"osd", 0x24, static_cast<int>(c.a & 0xffff)},
                                {"osd", 0x26, static_cast<int>(c.b & 0xffff)},
                                {"osd", 0x28, static_cast<int>(c.c & 0xffff)},
                                {"osd", 0x2a, static_cast<int>(c.d & 0xffff)}}));
  }
}

TEST_F(OsdTest, EnableSwitchesTheDisplayAndTheEncoderBlanking) {
  struct Case {
    unsigned on;
    int mode, venc;
  };
  const Case cases[] = {
      {1, 0xffff, 0x4065},
      {0x101, 0xffff, 0x4065},  // low byte 1
      {0, 0xfffe, 0x4067},
      {2, 0xfffe, 0x4067},  // only 1 switches on
  };
  for (const Case &c : cases) {
    SetMode(c.on & 1 ? 0xfffe : 0xffff);
    m.blocks.encoder().poke(0x00, c.on & 1 ? 0x4067 : 0x4065);
    clear();
    OSDEnable(c.on);
    EXPECT_EQ(stores(), (Stores{{"osd", 0x02, c.mode}, {"encoder", 0x00, c.venc}})) << c.on;
  }
}

TEST_F(OsdTest, ZoomReplacesBits2To5Only) {
  struct Case {
    unsigned first, second;
    std::uint16_t before;
    int after;
  };
  const Case cases[] = {
      {2, 4, 0xffff, 0xffdb},  // 0x18 in bits 2 to 5, the rest kept
      {2, 4, 0x0000, 0x0018}, {1, 1, 0xffff, 0xffc3},
      {4, 2, 0x0003, 0x0027}, {0x104, 0x201, 0x0000, 0x0020},  // factors count by their low byte
  };
  for (const Case &c : cases) {
    SetMode(c.before);
    clear();
    EXPECT_EQ(OSDSetZoom(c.first, c.second), 0);
    EXPECT_EQ(stores(), (Stores{{"osd", 0x02, c.after}})) << c.first << "," << c.second;
  }
}

TEST_F(OsdTest, ZoomRefusesOtherFactorsAndLeavesTheModeAlone) {
  SetMode(0x1234);
  for (auto [first, second] : {std::pair{3u, 1u}, {1u, 3u}, {0u, 1u}, {1u, 8u}, {0x100u, 0x100u}}) {
    EXPECT_EQ(OSDSetZoom(first, second), -22) << first << "," << second;
  }
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::reg_read).empty());
  EXPECT_EQ(Mode(), 0x1234);
}

TEST_F(OsdTest, FrameModeSharesBit5WithTheFirstZoomCode) {
  SetMode(0);
  ASSERT_EQ(OSDSetZoom(4, 1), 0);
  EXPECT_EQ(Mode(), 0x20);
  OSDSetFrameMode(1, 0);
  EXPECT_EQ(Mode(), 0x00);  // first zoom code reads 0 again

  OSDSetFrameMode(0, 1);  // selector 0: bit 1
  EXPECT_EQ(Mode(), 0x02);
  OSDSetFrameMode(0x10000, 0);  // the selector counts by its low 16 bits
  EXPECT_EQ(Mode(), 0x00);
  OSDSetFrameMode(0x8000, 0x100);  // any nonzero second argument sets
  EXPECT_EQ(Mode(), 0x20);

  SetMode(0xffff);
  clear();
  OSDSetFrameMode(7, 0);
  EXPECT_EQ(stores(), (Stores{{"osd", 0x02, 0xffdf}}));
}

}  // namespace
