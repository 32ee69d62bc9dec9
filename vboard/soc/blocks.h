// Register blocks of the video front end: encoder, clock, ccdc, preview, osd.
//
// Each block is a bank of 16-bit registers that reads back what was last
// stored; none of the registers the module uses has a read side of its own.
// The preview engine's frame flow reads its configuration from these banks.
#pragma once

#include <cstdint>

#include "vboard/core/board.h"
#include "vboard/core/mmio.h"
#include "vboard/machine/settings.h"

namespace vb {

class VideoBlocks {
 public:
  static constexpr std::uint32_t kEncoderBase = 0x30800;
  static constexpr std::uint32_t kClockBase = 0x30880;
  static constexpr std::uint32_t kCcdcBase = 0x30700;
  static constexpr std::uint32_t kPreviewBase = 0x30780;
  static constexpr std::uint32_t kOsdBase = 0x30680;
  static constexpr std::uint32_t kBlockBytes = 0x80;

  explicit VideoBlocks(Board &board);
  VideoBlocks(const VideoBlocks &) = delete;
  VideoBlocks &operator=(const VideoBlocks &) = delete;

  void configure(const BoardSettings &settings);

  RegisterBank &encoder() { return encoder_; }
  const RegisterBank &encoder() const { return encoder_; }
  RegisterBank &clock() { return clock_; }
  const RegisterBank &clock() const { return clock_; }
  RegisterBank &ccdc() { return ccdc_; }
  const RegisterBank &ccdc() const { return ccdc_; }
  RegisterBank &preview() { return preview_; }
  const RegisterBank &preview() const { return preview_; }
  RegisterBank &osd() { return osd_; }
  const RegisterBank &osd() const { return osd_; }

 private:
  Board &board_;
  RegisterBank encoder_{"encoder", kEncoderBase, kBlockBytes};
  RegisterBank clock_{"clock", kClockBase, kBlockBytes};
  RegisterBank ccdc_{"ccdc", kCcdcBase, kBlockBytes};
  RegisterBank preview_{"preview", kPreviewBase, kBlockBytes};
  RegisterBank osd_{"osd", kOsdBase, kBlockBytes};
};

}  // namespace vb
