// The exposure loop's luma measurement beside a plain read pass over the same
// bytes, at each capture resolution: cold (frames rotating through an arena
// far larger than the last-level cache) and hot (one frame, cache-resident).
// The measurement should reach 0.8 of the read pass cold and 0.5 hot; the
// byte-by-byte reference shows what the word-wise scan gains.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ae/ae.h"
#include "capture/frame_header.h"
#include "driver/state.h"

namespace {

constexpr std::size_t kArenaBytes = std::size_t{256} << 20;  // 8 x a 32 MiB last-level cache

struct Arena {
  Arena() {
    base = static_cast<std::uint8_t *>(std::aligned_alloc(64, kArenaBytes));
    std::mt19937 rng(7);
    // Touch every page before timing and give the image realistic bytes.
    for (std::size_t i = 0; i < kArenaBytes; i += 4) {
      const std::uint32_t w = rng();
      std::memcpy(base + i, &w, 4);
    }
  }
  ~Arena() { std::free(base); }
  std::uint8_t *base;
};

Arena &arena() {
  static Arena a;
  return a;
}

// Frames of one resolution laid end to end through the arena, each stamped as
// IRQ 5 would stamp it.
struct Frames {
  explicit Frames(std::uint32_t imageSize) : imageSize(imageSize) {
    stride = (kFrameHeaderSize + imageSize + 63) & ~std::size_t{63};
    count = kArenaBytes / stride;
    for (std::size_t i = 0; i < count; ++i) frame(i)->imageSize = imageSize;
  }
  FrameHeader *frame(std::size_t i) const {
    return reinterpret_cast<FrameHeader *>(arena().base + i * stride);
  }
  std::uint32_t imageSize;
  std::size_t stride;
  std::size_t count;
};

// What a read of every image byte costs: the sum of all 32-bit words, in a
// loop the compiler vectorises as it does the measurement's. Sixteen
// independent sums (four vector accumulators) keep the loop held by its
// loads rather than by the latency of one accumulator's adds.
typedef std::uint32_t __attribute__((may_alias)) Word;
std::uint32_t PlainRead(FrameHeader *frame, std::uint32_t imageSize) {
  constexpr std::uint32_t kLanes = 16;
  const Word *p = reinterpret_cast<const Word *>(FrameImage(frame));
  const std::uint32_t words = imageSize / 4;
  std::uint32_t lane[kLanes] = {};
  std::uint32_t i = 0;
  for (; i + kLanes <= words; i += kLanes)
    for (std::uint32_t k = 0; k < kLanes; ++k) lane[k] += p[i + k];
  std::uint32_t sum = 0;
  for (; i < words; ++i) sum += p[i];
  for (std::uint32_t k = 0; k < kLanes; ++k) sum += lane[k];
  return sum;
}

// The measurement as written: bytes 1 and 3 of every group, one at a time.
std::uint16_t ByteReference(FrameHeader *frame, std::uint32_t imageSize) {
  const std::uint8_t *p = FrameImage(frame);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < imageSize; i += 4) sum += p[i + 1] + p[i + 3];
  return static_cast<std::uint16_t>((sum / (imageSize / 2)) >> 1);
}

enum class Kind { Luma, Read, Reference };

template <Kind kind>
void Run(benchmark::State &state, bool cold) {
  const auto imageSize = static_cast<std::uint32_t>(state.range(0));
  const Frames frames(imageSize);
  cmos.sVideoInfo.imageSize = imageSize;
  cmos.pCurFrame = frames.frame(0);
  if (CMOSCalcYValue() != ByteReference(frames.frame(0), imageSize)) {
    state.SkipWithError("the measurement differs from the byte-by-byte reading");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    FrameHeader *frame = frames.frame(next);
    if (cold && ++next == frames.count) next = 0;
    if constexpr (kind == Kind::Luma) {
      cmos.pCurFrame = frame;
      benchmark::DoNotOptimize(CMOSCalcYValue());
    } else if constexpr (kind == Kind::Read) {
      benchmark::DoNotOptimize(PlainRead(frame, imageSize));
    } else {
      benchmark::DoNotOptimize(ByteReference(frame, imageSize));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * imageSize);
  cmos.pCurFrame = nullptr;
}

void BM_LumaCold(benchmark::State &s) { Run<Kind::Luma>(s, true); }
void BM_ReadCold(benchmark::State &s) { Run<Kind::Read>(s, true); }
void BM_LumaHot(benchmark::State &s) { Run<Kind::Luma>(s, false); }
void BM_ReadHot(benchmark::State &s) { Run<Kind::Read>(s, false); }
void BM_ByteReferenceCold(benchmark::State &s) { Run<Kind::Reference>(s, true); }
void BM_ByteReferenceHot(benchmark::State &s) { Run<Kind::Reference>(s, false); }

void Resolutions(benchmark::internal::Benchmark *b) {
  b->Arg(640 * 480 * 2)->Arg(320 * 240 * 2)->Arg(160 * 128 * 2);
}

}  // namespace

BENCHMARK(BM_LumaCold)->Apply(Resolutions);
BENCHMARK(BM_ReadCold)->Apply(Resolutions);
BENCHMARK(BM_LumaHot)->Apply(Resolutions);
BENCHMARK(BM_ReadHot)->Apply(Resolutions);
BENCHMARK(BM_ByteReferenceCold)->Apply(Resolutions);
BENCHMARK(BM_ByteReferenceHot)->Apply(Resolutions);

// The benchmark binary's main is in main.cpp (one binary for every bench).
