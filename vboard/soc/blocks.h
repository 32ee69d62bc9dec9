// Register blocks of the video front end: encoder, clock, ccdc, preview, osd.
//
// Each block is a bank of 16-bit registers that reads back what was last
// stored; none of the registers the module uses has a read side of its own.
// The preview engine's frame flow reads its configuration from these banks.
#pragma once

#include <cstdint>

#include "hw/regnames.h"
#include "vboard/core/board.h"
#include "vboard/core/mmio.h"
#include "vboard/machine/settings.h"

namespace vb {

class VideoBlocks {
 public:
  // The space each block decodes; the bases and names are the module's.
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
  static RegisterBank bank(const regnames::Block &b) {
    return RegisterBank(b.name, static_cast<std::uint32_t>(b.base), kBlockBytes, b.name_of);
  }

  Board &board_;
  RegisterBank encoder_ = bank(regnames::kEncoderBlock);
  RegisterBank clock_ = bank(regnames::kClockBlock);
  RegisterBank ccdc_ = bank(regnames::kCcdcBlock);
  RegisterBank preview_ = bank(regnames::kPreviewBlock);
  RegisterBank osd_ = bank(regnames::kOsdBlock);
};

}  // namespace vb
