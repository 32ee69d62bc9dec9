// The module state as JSON: every variable by its name, with its value, and
// dotted paths into it.
#include <gtest/gtest.h>

#include "vboard/cmosmod/state_json.h"

namespace {

using vb::json;

// The expected names are not in alphabetical order, so the test passes only while the JSON type
// keeps its keys in the order they were added.
TEST(StateJson, NamesEveryModuleVariableInOrder) {
  json j = vb::dump_state(CmosState{}, 0, 0);
  std::vector<std::string> keys;
  for (const auto &[k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"fSTART", "fAutoExpSTART", "fAdjustExpSTART", "AdjExpLevel",
                                      "fTestCount", "fI2CTimeOut", "fCMOSRetry", "pCurFrame", "pNextFrame",
                                      "pImage", "timer_wrap", "last_Tregister", "sVideoInfo", "SYS",
                                      "CMOS_TAB", "cmos_data", "dsp_word", "jiffies"}));
  std::vector<std::string> fields;
  for (const auto &[k, v] : j["sVideoInfo"].items()) fields.push_back(k);
  EXPECT_EQ(fields,
            (std::vector<std::string>{"width", "height", "frameRate", "bitRate", "headerSize", "brightLevel",
                                      "imageSize", "colorR", "colorG", "colorB", "aeLevel"}));
}

TEST(StateJson, ValuesAreTheRecordsOwn) {
  CmosState s{};
  s.fSTART = kOn;
  s.fCMOSRetry = 65535;
  s.pCurFrame = reinterpret_cast<FrameHeader *>(0x900000);
  s.pImage = 0x96020;
  // Above the largest signed 32-bit value, so a dump through a signed int would come back
  // negative.
  s.timer_wrap = 4000000000u;
  s.sVideoInfo.width = 640;
  s.sVideoInfo.imageSize = 614400;
  s.sVideoInfo.aeLevel = 17;
  s.SYS[24] = 0xab;
  s.CMOS_TAB[9] = ExpRow{-1, 2, 3, 4, 5};
  s.cmos_data.tabSelect = 2;
  // The last two arguments are the tick count and the DSP word, which are not part of CmosState.
  // As a signed number the word 0xfffffffe would read -2.
  json j = vb::dump_state(s, 123456, 0xfffffffe);

  // The flags are dumped raw: one set to kOn reads 0, and the untouched one below reads -1.
  EXPECT_EQ(j["fSTART"], 0);
  EXPECT_EQ(j["fAutoExpSTART"], -1);
  // Not set above: CmosState{} brings this default with it.
  EXPECT_EQ(j["AdjExpLevel"], 32);
  EXPECT_EQ(j["fCMOSRetry"], 65535);
  // Pointers appear as plain numbers, and a null pointer as JSON null.
  EXPECT_EQ(j["pCurFrame"], 0x900000);
  EXPECT_EQ(j["pNextFrame"], nullptr);
  EXPECT_EQ(j["pImage"], 0x96020);
  EXPECT_EQ(j["timer_wrap"], 4000000000u);
  EXPECT_EQ(j["sVideoInfo"]["width"], 640);
  EXPECT_EQ(j["sVideoInfo"]["imageSize"], 614400);
  EXPECT_EQ(j["sVideoInfo"]["aeLevel"], 17);
  ASSERT_EQ(j["SYS"].size(), 25u);
  EXPECT_EQ(j["SYS"][0], 0x01);  // the image's defaults
  EXPECT_EQ(j["SYS"][19], 0x63);
  EXPECT_EQ(j["SYS"][24], 0xab);
  ASSERT_EQ(j["CMOS_TAB"].size(), 10u);
  for (const json &row : j["CMOS_TAB"]) EXPECT_EQ(row.size(), 5u);
  // A row is an array without field names, so the order of its five values matters.
  EXPECT_EQ(j["CMOS_TAB"][9], (json{-1, 2, 3, 4, 5}));
  EXPECT_EQ(j["cmos_data"]["tabSelect"], 2);
  EXPECT_EQ(j["dsp_word"], 0xfffffffeu);
  EXPECT_EQ(j["jiffies"], 123456);
}

TEST(StateJson, PathsReachNestedFieldsAndRefuseWhatIsNotThere) {
  CmosState s{};
  s.sVideoInfo.height = 240;
  s.CMOS_TAB[2].frameRate = 31;
  json j = vb::dump_state(s, 0, 0);
  // Asserted first because the next line dereferences the result.
  ASSERT_NE(vb::state_at(j, "sVideoInfo.height"), nullptr);
  EXPECT_EQ(*vb::state_at(j, "sVideoInfo.height"), 240);
  // Numeric parts index arrays: row 2, then its fifth value, which is the frameRate set above.
  EXPECT_EQ(*vb::state_at(j, "CMOS_TAB.2.4"), 31);
  EXPECT_EQ(*vb::state_at(j, "SYS.3"), 0x40);
  EXPECT_EQ(vb::state_at(j, "SYS")->size(), 25u);
  // Covers one index past each end (25 registers, 10 rows, 5 columns), a non-number, a negative
  // index, a step into a plain value, empty parts and an unknown name.
  for (const char *bad : {"SYS.25", "SYS.x", "SYS.-1", "SYS.3.0", "sVideoInfo.", ".fSTART", "fSTART..x",
                          "depth", "CMOS_TAB.10", "CMOS_TAB.1.5"})
    EXPECT_EQ(vb::state_at(j, bad), nullptr) << bad;
}

}  // namespace
