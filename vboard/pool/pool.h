// The frame pool of the board: up to three buffers of a 32-byte header and a
// 640 x 480 x 2 image laid out from the start of frame memory, the state of
// each, and a consumer that frees delivered frames after a set delay.
//
// The pool checks its callers: any misuse (a double delivery, freeing a free
// buffer, an address it never handed out, a put of a buffer not taken) is a
// board fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "capture/frame_header.h"
#include "vboard/core/board.h"
#include "vboard/core/listeners.h"
#include "vboard/machine/settings.h"

namespace vb {

class FramePool {
 public:
  static constexpr int kMaxBuffers = 3;
  static constexpr std::uint32_t kBufferBytes = kFrameHeaderSize + kMaxImageSize;  // 614432

  enum class State { free, taken, delivered };

  // (buffer, header, image bytes)
  using DeliverFn = Listeners<int, const FrameHeader &, const std::uint8_t *>::Fn;

  explicit FramePool(Board &board);
  ~FramePool();
  FramePool(const FramePool &) = delete;
  FramePool &operator=(const FramePool &) = delete;

  // pool_buffers takes effect at the next sys_InitBuf (at once before the
  // first); consume_ms applies to frames delivered from now on.
  void configure(const BoardSettings &settings);

  // ---- the services the module calls (through the sys_* functions) ----------
  void init_buf();
  void *get_free_frame();
  void put_free_frame(void *frame);
  void put_raw_frame(void *frame);

  // ---- inspection -----------------------------------------------------------
  int buffers() const { return static_cast<int>(states_.size()); }
  State state(int buf) const { return states_.at(static_cast<std::size_t>(buf)); }
  static std::uintptr_t address(int buf) { return kFrameMemBase + std::uintptr_t{kBufferBytes} * buf; }
  // The buffer starting at `frame`, or -1 when no buffer of the pool does.
  int index_of(const void *frame) const;
  std::uint64_t gets() const { return gets_; }
  std::uint64_t null_gets() const { return null_gets_; }
  std::uint64_t deliveries() const { return deliveries_; }

  // Hears every delivery, with the header as stored and the image bytes,
  // until the subscription goes.
  Subscription on_deliver(DeliverFn fn) { return delivered_.add(std::move(fn)); }

  // vb::mean_luma over the header's imageSize, bounded by the buffer.
  static double mean_luma(const FrameHeader &header, const std::uint8_t *image);

 private:
  void lay_out(int count);
  // The buffer a put names, or -1 after reporting the fault.
  int checked_index(const void *frame, const char *op);
  void emit(const char *op, int buf);
  void consume(int buf);

  Board &board_;
  int configured_buffers_ = kMaxBuffers;
  std::optional<double> consume_ms_ = 0.0;
  bool initialised_ = false;  // sys_InitBuf has run since power-on
  std::vector<State> states_;
  std::vector<EventId> consumer_;  // pending consumer event per buffer, 0 if none
  std::uint64_t gets_ = 0;
  std::uint64_t null_gets_ = 0;
  std::uint64_t deliveries_ = 0;
  Listeners<int, const FrameHeader &, const std::uint8_t *> delivered_;
};

}  // namespace vb
