/*
 * Hands out frame buffers at fixed addresses and moves each through free, taken and delivered. A
 * get takes the lowest free buffer; put_free gives it back unused, while put_raw delivers it to
 * the trace and the listeners and schedules the event that frees it. Both puts turn the address
 * into an index through checked_index first, and that index selects the entry in states_ and
 * consumer_, which lay_out gives the same length.
 */
#include "vboard/pool/pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vboard/check/fail_points.h"
#include "vboard/pool/mean_luma.h"

namespace vb {

namespace {
std::string hex(std::uintptr_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}
}  // namespace

void FramePool::configure(const BoardSettings &settings) {
  int n = settings.pool_buffers;
  // Clamped to the pool's range: 5 becomes 3 and -1 becomes 0.
  configured_buffers_ = n < 0 ? 0 : n > kMaxBuffers ? kMaxBuffers : n;
  consume_ms_ = settings.consume_ms;
  // Before the first set-up the layout follows the setting at once, unless a
  // buffer was taken already (handlers installed out of turn): it stays until
  // the set-up, as with an initialised pool.
  const bool taken = std::find(states_.begin(), states_.end(), State::taken) != states_.end();
  if (!initialised_ && !taken) lay_out(configured_buffers_);
}

void FramePool::lay_out(int count) {
  // Pending events must go before their ids are overwritten: a stale one could free a buffer that
  // has since been delivered again, or index past the vectors when the count shrinks.
  for (EventId id : consumer_)
    if (id) board_.cancel(id);
  states_.assign(static_cast<std::size_t>(count), State::free);
  consumer_.assign(static_cast<std::size_t>(count), 0);
}

int FramePool::index_of(const void *frame) const {
  auto addr = reinterpret_cast<std::uintptr_t>(frame);
  // Checked before the subtraction, which is unsigned and would wrap.
  if (addr < kFrameMemBase) return -1;
  std::uintptr_t off = addr - kFrameMemBase;
  // Only the exact start of a buffer counts: offset 614432 is buffer 1, but 614400, still inside
  // buffer 0, gives -1.
  if (off % kBufferBytes != 0) return -1;
  std::uintptr_t buf = off / kBufferBytes;
  return buf < states_.size() ? static_cast<int>(buf) : -1;
}

void FramePool::emit(const char *op, int buf) {
  if (!board_.trace().on(Ev::pool)) return;  // the event is built only when someone reads it
  board_.emit(Ev::pool, {{"op", op}, {"buf", buf >= 0 ? json(buf) : json(nullptr)}});
}

// Re-initialisation: every buffer free again, whatever it was, and frames
// still waiting for the consumer forgotten.
void FramePool::init_buf() {
  initialised_ = true;
  lay_out(configured_buffers_);
  emit("init", -1);
}

void *FramePool::get_free_frame() {
  ++gets_;
  const bool starved = FailPoints::hit(board_, FailPoint::pool_get);  // injected: as if none were free
  for (std::size_t i = 0; !starved && i < states_.size(); ++i) {
    if (states_[i] != State::free) continue;
    states_[i] = State::taken;
    emit("get", static_cast<int>(i));
    return reinterpret_cast<void *>(address(static_cast<int>(i)));
  }
  // Reached when injected, when all buffers are in use and when the pool has none; such a call
  // counts in gets_ too.
  ++null_gets_;
  emit("get", -1);
  return nullptr;
}

int FramePool::checked_index(const void *frame, const char *op) {
  int buf = index_of(frame);
  if (buf < 0) {
    emit(op, -1);
    board_.fault(std::string("pool: ") + op + " of " + hex(reinterpret_cast<std::uintptr_t>(frame)) +
                 ", an address the pool never handed out");
  }
  return buf;
}

void FramePool::put_free_frame(void *frame) {
  int buf = checked_index(frame, "put_free");
  if (buf < 0) return;
  // Emitted before the state checks, so the trace shows a misused put as well.
  emit("put_free", buf);
  State &s = states_[static_cast<std::size_t>(buf)];
  if (s == State::free) {
    board_.fault("pool: put_free of buffer " + std::to_string(buf) + ", which is free already");
    return;
  }
  if (s == State::delivered) {
    board_.fault("pool: put_free of buffer " + std::to_string(buf) + ", which is not taken (delivered)");
    return;
  }
  s = State::free;
}

void FramePool::put_raw_frame(void *frame) {
  int buf = checked_index(frame, "put_raw");
  if (buf < 0) return;
  emit("put_raw", buf);
  State &s = states_[static_cast<std::size_t>(buf)];
  if (s == State::delivered) {
    board_.fault("pool: put_raw of buffer " + std::to_string(buf) + ", delivered twice");
    return;
  }
  if (s == State::free) {
    board_.fault("pool: put_raw of buffer " + std::to_string(buf) + ", which is not taken (free)");
    return;
  }
  s = State::delivered;
  ++deliveries_;

  const auto *header = static_cast<const FrameHeader *>(frame);
  const auto *image = static_cast<const std::uint8_t *>(frame) + kFrameHeaderSize;
  if (board_.trace().on(Ev::frame)) {
    // Rounded to two decimals, so 127.456 is reported as 127.46; the image is read for this only
    // when the trace wants frame events.
    double mean = std::round(mean_luma(*header, image) * 100.0) / 100.0;
    board_.emit(Ev::frame, {{"buf", buf},
                            {"width", header->width},
                            {"height", header->height},
                            {"frameRate", header->frameRate},
                            {"bitRate", header->bitRate},
                            {"headerSize", header->headerSize},
                            {"timeStamp", header->timeStamp},
                            {"imageSize", header->imageSize},
                            {"meanY", mean}});
  }
  // Listeners run before the consumer event is scheduled, so even with a delay of 0 the buffer is
  // still delivered while they read it.
  delivered_.notify(buf, *header, image);

  // Tests whether a delay is set, not its value: 0.0 still schedules an event, while none leaves
  // the buffer delivered until init_buf.
  if (consume_ms_) {
    auto delay = static_cast<Nanos>(std::llround(*consume_ms_ * static_cast<double>(kMs)));
    consumer_[static_cast<std::size_t>(buf)] =
        board_.after(delay, kPrioConsumer, [this, buf] { consume(buf); });
  }
}

// The consumer is done with a delivered frame: the buffer is free again.
void FramePool::consume(int buf) {
  // The event has run, so its id is cleared and lay_out will not cancel it later.
  consumer_[static_cast<std::size_t>(buf)] = 0;
  if (states_[static_cast<std::size_t>(buf)] == State::delivered)
    states_[static_cast<std::size_t>(buf)] = State::free;
}

double FramePool::mean_luma(const FrameHeader &header, const std::uint8_t *image) {
  // The header's size is not relied on: an imageSize of 700000 is cut to 614400, the room a buffer
  // has.
  return vb::mean_luma(image, std::min(header.imageSize, kMaxImageSize));
}

}  // namespace vb
