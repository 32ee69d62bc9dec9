// Full settings update at capture start: brightness and the three colour
// levels applied with one sensor commit, the preview gains and the timing of
// the level's exposure row programmed, and the header settings recorded.
#include "capture/capture.h"
#include "frontend/frontend.h"
#include "sensor/sensor.h"
#include "settings/settings.h"

int CMOSRegisterUpdate(void) {
  VideoInfo &v = cmos.sVideoInfo;
  const int row = CMOSGetExpTimeIndexByBrightness(v.brightLevel);
  if (row < 0) return -EINVAL;

  ExpTimeRegValue exp{};
  int result = CMOSBrightnessRegSetup(&exp, v.brightLevel);
  if (result != 0) return result;

  // The colour fields hold levels on entry and the programmed pre-gains after.
  ColorRegValue color{};
  result = CMOSCalcColorRGBRegValue(&color, v.colorR, v.colorG, v.colorB);
  if (result != 0) return result;
  CMOSRecordPreGains(&color);

  {
    const CommitUnit unit;
    // SYS[2] and SYS[12] get the 4 they always hold.
    CMOSStoreExpTimeRegValue(&exp);
    CMOSStoreColorRegValue(&color);
    if (CCDTGInit() != 0) return -1;
    // The gains and the timing belong to the same settings: they stay inside
    // the unit, so that an exposure step cannot mix its level into them.
    PrevSetGlobalGain(exp.globalGain);
    PrevSetPreGain(color.preGainR & 0xFFu, color.preGainG & 0xFFu, color.preGainB & 0xFFu);
    CMOSTimingSetup(row);
  }

  FrameHeader *h = cmos.pCurFrame;
  const auto frameRate = static_cast<std::uint16_t>(cmos.CMOS_TAB[row].frameRate);
  v.frameRate = frameRate;
  h->frameRate = frameRate;
  h->bitRate = v.bitRate;
  v.headerSize = kFrameHeaderSize;
  h->headerSize = kFrameHeaderSize;
  return 0;
}
