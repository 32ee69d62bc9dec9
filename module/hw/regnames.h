// The names of the blocks and of their named registers, for what the board
// shows people (traces, register dumps). The module itself never includes
// this: its code names registers by the constants of hw/regmap.h, and these
// tables are built from those constants, so that an offset has one home.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hw/regmap.h"

namespace regnames {

// A named register of one block; a table of them cannot take another
// block's register.
template <class Block>
struct Named {
  Reg<Block> reg;
  const char *name;
};

using namespace regmap;

inline constexpr Named<reg::Encoder> kEncoder[] = {{kVencMode, "Mode"}, {kVencClock, "Clock"}};

inline constexpr Named<reg::Ccdc> kCcdc[] = {
    {kCcdcEnable, "Enable"},         {kCcdcPixClk, "PixClk"},           {kCcdcFrameLines, "FrameLines"},
    {kCcdcLineLength, "LineLength"}, {kCcdcHalfFrame, "HalfFrame"},     {kCcdcPixClkLate, "PixClkLate"},
    {kCcdcLineFixed, "LineFixed"},   {kCcdcFrameLinesA, "FrameLinesA"}, {kCcdcFrameLinesB, "FrameLinesB"},
    {kCcdcLines, "Lines"},           {kCcdcHalfHeight, "HalfHeight"},   {kCcdcHeight, "Height"},
};

inline constexpr Named<reg::Preview> kPreview[] = {
    {kPrevInputEnable, "InputEnable"},
    {kPrevCapAddrHi, "CapAddrHi"},
    {kPrevCapAddrLo, "CapAddrLo"},
    {kPrevPixClk, "PixClk"},
    {kPrevHSize, "HSize"},
    {kPrevVSize, "VSize"},
    {kPrevGlobalGain, "GlobalGain"},
    {kPrevPreGainGB, "PreGainGB"},
    {kPrevPreGainGR, "PreGainGR"},
    {kPrevHScale, "HScale"},
    {kPrevVScale, "VScale"},
    {kPrevColour0, "Colour0"},
    {kPrevColour1, "Colour1"},
    {kPrevColour2, "Colour2"},
    {kPrevColour3, "Colour3"},
    {kPrevColour4, "Colour4"},
    {kPrevYcc0, "Ycc0"},
    {kPrevYcc1, "Ycc1"},
    {kPrevYcc2, "Ycc2"},
    {kPrevYcc3, "Ycc3"},
    {kPrevYcc4, "Ycc4"},
};

inline constexpr Named<reg::Osd> kOsd[] = {
    {kOsdMode, "Mode"},
    {kOsdVideoWidth, "VideoWidth"},
    {kOsdVideoAddrHi, "VideoAddrHi"},
    {kOsdVideoAddrLo, "VideoAddrLo"},
    {kOsdWindow0, "Window0"},
    {kOsdWindow1, "Window1"},
    {kOsdWindow2, "Window2"},
    {kOsdWindow3, "Window3"},
};

inline constexpr Named<reg::Timer1> kTimer1[] = {
    {kTimerMode, "Mode"}, {kTimerPrescale, "Prescale"}, {kTimerPeriod, "Period"}, {kTimerCount, "Count"}};

// One block as the board shows it: its name, its base, and the names of its
// registers by offset.
struct Block {
  const char *name;
  unsigned long base;
  const char *(*name_of)(std::uint16_t offset);  // null for an unnamed register
};

template <class B, std::size_t N>
constexpr const char *Lookup(const Named<B> (&table)[N], std::uint16_t offset) {
  for (const Named<B> &n : table)
    if (n.reg.offset == offset) return n.name;
  return nullptr;
}

// The clock block has no named register.
constexpr const char *NoName(std::uint16_t) { return nullptr; }

inline constexpr Block kEncoderBlock{"encoder", reg::encoder.base,
                                     [](std::uint16_t off) { return Lookup(kEncoder, off); }};
inline constexpr Block kClockBlock{"clock", reg::clock.base, NoName};
inline constexpr Block kCcdcBlock{"ccdc", reg::ccdc.base,
                                  [](std::uint16_t off) { return Lookup(kCcdc, off); }};
inline constexpr Block kPreviewBlock{"preview", reg::preview.base,
                                     [](std::uint16_t off) { return Lookup(kPreview, off); }};
inline constexpr Block kOsdBlock{"osd", reg::osd.base, [](std::uint16_t off) { return Lookup(kOsd, off); }};
inline constexpr Block kTimer1Block{"timer1", reg::timer1.base,
                                    [](std::uint16_t off) { return Lookup(kTimer1, off); }};

}  // namespace regnames
