// Offsets of the video block registers that have a meaning of their own
// (byte offsets from the block base; every register is 16 bits wide).
#pragma once

#include <cstdint>

namespace regmap {

// encoder
inline constexpr unsigned kVencMode = 0x00;
inline constexpr std::uint16_t kVencBlankBit = 0x0002;  // output blanked while set
inline constexpr unsigned kVencClock = 0x4a;

// ccdc
inline constexpr unsigned kCcdcEnable = 0x00;      // bit 0 first flag, bit 1 second
inline constexpr unsigned kCcdcFrameLines = 0x06;  // extra lines over 485; read back for 0x10, 0x12

// preview
inline constexpr unsigned kPrevInputEnable = 0x00;
inline constexpr unsigned kPrevCapAddrHi = 0x08;  // capture address >> 21
inline constexpr unsigned kPrevCapAddrLo = 0x0a;  // capture address >> 5, low 16 bits
inline constexpr unsigned kPrevPixClk = 0x0c;
inline constexpr unsigned kPrevHSize = 0x0e;  // input pixels consumed per line
inline constexpr unsigned kPrevVSize = 0x12;  // input lines consumed
inline constexpr unsigned kPrevGlobalGain = 0x18;
inline constexpr unsigned kPrevPreGainGB = 0x1a;  // high byte green, low byte blue
inline constexpr unsigned kPrevPreGainGR = 0x1c;  // high byte green, low byte red
inline constexpr unsigned kPrevHScale = 0x20;     // output pixel step, 1/16 input pixel
inline constexpr unsigned kPrevVScale = 0x22;     // output line step, 1/16 input line

// osd
inline constexpr unsigned kOsdMode = 0x02;
inline constexpr std::uint16_t kOsdOnBit = 0x0001;
inline constexpr std::uint16_t kOsdZoomBits = 0x003c;  // second factor bits 2-3, first bits 4-5
inline constexpr unsigned kOsdVideoWidth = 0x0c;
inline constexpr unsigned kOsdVideoAddrHi = 0x14;  // low byte only: address bits 21-28
inline constexpr unsigned kOsdVideoAddrLo = 0x16;  // address bits 5-20
inline constexpr unsigned kOsdWindow = 0x24;       // four window values at 0x24..0x2a

}  // namespace regmap
