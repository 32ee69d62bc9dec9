// The 32-byte header at the start of every frame buffer, and the capture
// address rule that turns a buffer's address into the preview engine's output
// address.
#pragma once

#include <cstddef>
#include <cstdint>

// Frame memory: three buffers of a header and a 640 x 480 x 2 image.
inline constexpr std::uint32_t kFrameMemBase = 0x900000;
inline constexpr std::uint32_t kFrameHeaderSize = 32;
inline constexpr std::uint32_t kMaxImageSize = 640 * 480 * 2;
inline constexpr std::uint32_t kFrameMemSize = 3 * (kFrameHeaderSize + kMaxImageSize);
static_assert(kFrameMemSize == 1843296);
// The word shared with the DSP side, 32 bytes past the end of frame memory.
inline constexpr std::uint32_t kDspWordAddr = 0x00ac2080;
static_assert(kDspWordAddr == kFrameMemBase + kFrameMemSize + 32);

struct FrameHeader {
  std::uint32_t poolWord;    // belongs to the frame pool
  std::uint16_t width;       // pixels
  std::uint16_t height;      // lines
  std::uint16_t frameRate;   // frames per second of the exposure row in force
  std::uint16_t bitRate;     // figure given by the user
  std::uint16_t headerSize;  // 32
  std::uint16_t reserved0;
  std::uint32_t timeStamp;  // milliseconds of the timestamp clock
  std::uint8_t reserved1[8];
  std::uint32_t imageSize;  // bytes of image data after the header
};
static_assert(sizeof(FrameHeader) == kFrameHeaderSize);
static_assert(offsetof(FrameHeader, width) == 4);
static_assert(offsetof(FrameHeader, height) == 6);
static_assert(offsetof(FrameHeader, frameRate) == 8);
static_assert(offsetof(FrameHeader, bitRate) == 10);
static_assert(offsetof(FrameHeader, headerSize) == 12);
static_assert(offsetof(FrameHeader, timeStamp) == 16);
static_assert(offsetof(FrameHeader, imageSize) == 28);

// Offset of a buffer's first image byte from the start of frame memory.
static inline std::uint32_t CMOSCapAddr(const void *frame) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(frame)) + kFrameHeaderSize -
         kFrameMemBase;
}

static inline std::uint8_t *FrameImage(FrameHeader *frame) {
  return reinterpret_cast<std::uint8_t *>(frame) + kFrameHeaderSize;
}
