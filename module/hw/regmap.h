// The chip's register blocks: their bases, and the offsets of the registers
// that have a meaning of their own (byte offsets from the block base; every
// register is 16 bits wide). The virtual board models its blocks at these
// addresses; registers left out here are written only by the set-up tables,
// with values and no meaning given.
#pragma once

#include <cstdint>

#include "kernel_api/io.h"

// The constants are not inline: an inline variable the code takes as an
// object (a choice between two registers) is a COMDAT group in the target
// object, which the 2.4 loader cannot handle.

// Register blocks (in a namespace: `clock` would meet the C library's).
namespace reg {

struct Encoder;
struct Clock;
struct Ccdc;
struct Preview;
struct Osd;
struct Timer1;

constexpr RegBlock<Encoder> encoder{0x30800};
constexpr RegBlock<Clock> clock{0x30880};
constexpr RegBlock<Ccdc> ccdc{0x30700};
constexpr RegBlock<Preview> preview{0x30780};
constexpr RegBlock<Osd> osd{0x30680};
constexpr RegBlock<Timer1> timer1{0x30080};

}  // namespace reg

namespace regmap {

// ---- encoder -----------------------------------------------------------------------
constexpr Reg<reg::Encoder> kVencMode{0x00};
constexpr std::uint16_t kVencBlankBit = 0x0002;  // output blanked while set
constexpr Reg<reg::Encoder> kVencClock{0x4a};

// ---- clock: 0x04 and 0x12 are written by the set-up alone --------------------------

// ---- ccdc --------------------------------------------------------------------------
constexpr Reg<reg::Ccdc> kCcdcEnable{0x00};  // bit 0 first flag, bit 1 second
// The timing of an exposure row, named after the rule each value follows.
constexpr Reg<reg::Ccdc> kCcdcPixClk{0x04};       // the row's pixel-clock value p
constexpr Reg<reg::Ccdc> kCcdcFrameLines{0x06};   // lines over 485; read back for 0x10, 0x12
constexpr Reg<reg::Ccdc> kCcdcLineLength{0x08};   // the preceding row's line, in pixel clocks
constexpr Reg<reg::Ccdc> kCcdcHalfFrame{0x0a};    // half the frame's lines, rounded up
constexpr Reg<reg::Ccdc> kCcdcPixClkLate{0x0c};   // p + 8
constexpr Reg<reg::Ccdc> kCcdcLineFixed{0x0e};    // the line's fixed part, in pixel clocks
constexpr Reg<reg::Ccdc> kCcdcFrameLinesA{0x10};  // 0x06 as read back, + 1
constexpr Reg<reg::Ccdc> kCcdcFrameLinesB{0x12};  // 0x06 as read back again, + 1
constexpr Reg<reg::Ccdc> kCcdcLines{0x14};        // 483: the picture's 480 lines and 3
constexpr Reg<reg::Ccdc> kCcdcHalfHeight{0x36};   // 240
constexpr Reg<reg::Ccdc> kCcdcHeight{0x38};       // 480

// ---- preview -----------------------------------------------------------------------
constexpr Reg<reg::Preview> kPrevInputEnable{0x00};
constexpr Reg<reg::Preview> kPrevCapAddrHi{0x08};  // capture address >> 21
constexpr Reg<reg::Preview> kPrevCapAddrLo{0x0a};  // capture address >> 5, low 16 bits
constexpr Reg<reg::Preview> kPrevPixClk{0x0c};     // the row's pixel-clock value p + 16
constexpr Reg<reg::Preview> kPrevHSize{0x0e};      // input pixels consumed per line
constexpr Reg<reg::Preview> kPrevVSize{0x12};      // input lines consumed
constexpr Reg<reg::Preview> kPrevGlobalGain{0x18};
constexpr Reg<reg::Preview> kPrevPreGainGB{0x1a};  // high byte green, low byte blue
constexpr Reg<reg::Preview> kPrevPreGainGR{0x1c};  // high byte green, low byte red
constexpr Reg<reg::Preview> kPrevHScale{0x20};     // output pixel step, 1/16 input pixel
constexpr Reg<reg::Preview> kPrevVScale{0x22};     // output line step, 1/16 input line
// Colour matrix, then RGB to YCbCr: nine signed coefficients each, two a
// register (high byte first), row by row, and a zero byte.
constexpr Reg<reg::Preview> kPrevColour0{0x28};
constexpr Reg<reg::Preview> kPrevColour1{0x2a};
constexpr Reg<reg::Preview> kPrevColour2{0x2c};
constexpr Reg<reg::Preview> kPrevColour3{0x2e};
constexpr Reg<reg::Preview> kPrevColour4{0x30};
constexpr Reg<reg::Preview> kPrevYcc0{0x3a};
constexpr Reg<reg::Preview> kPrevYcc1{0x3c};
constexpr Reg<reg::Preview> kPrevYcc2{0x3e};
constexpr Reg<reg::Preview> kPrevYcc3{0x40};
constexpr Reg<reg::Preview> kPrevYcc4{0x42};

// ---- osd ---------------------------------------------------------------------------
constexpr Reg<reg::Osd> kOsdMode{0x02};
constexpr std::uint16_t kOsdOnBit = 0x0001;
constexpr std::uint16_t kOsdZoomBits = 0x003c;  // second factor bits 2-3, first bits 4-5
constexpr Reg<reg::Osd> kOsdVideoWidth{0x0c};
constexpr Reg<reg::Osd> kOsdVideoAddrHi{0x14};  // low byte only: address bits 21-28
constexpr Reg<reg::Osd> kOsdVideoAddrLo{0x16};  // address bits 5-20
// The four window values.
constexpr Reg<reg::Osd> kOsdWindow0{0x24};
constexpr Reg<reg::Osd> kOsdWindow1{0x26};
constexpr Reg<reg::Osd> kOsdWindow2{0x28};
constexpr Reg<reg::Osd> kOsdWindow3{0x2a};

// ---- timer1 ------------------------------------------------------------------------
constexpr Reg<reg::Timer1> kTimerMode{0x00};
constexpr Reg<reg::Timer1> kTimerPrescale{0x04};  // division - 1
constexpr Reg<reg::Timer1> kTimerPeriod{0x06};    // counts per wrap - 1
constexpr Reg<reg::Timer1> kTimerCount{0x0a};     // read only: the count
constexpr std::uint16_t kTimerModeOff = 0;
constexpr std::uint16_t kTimerModeRun = 2;

}  // namespace regmap
