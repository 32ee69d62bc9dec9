// The renderer's line loop in vectors, compiled for each instruction set
// Highway targets and chosen at run time. Each 32-bit lane carries one pixel
// pair: its two source pixels are loaded as words (R, G, B and a zero byte),
// put through the channel tables in their arithmetic form, the folded matrix
// (16-bit products summed in pairs, the rounding and the chroma offset as a
// product of their own), saturated to bytes and stored as Cb Y Cr Y. The
// arithmetic is the look-up path's, integer for integer (VectorLaw).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "vboard/soc/preview_engine_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "vboard/scene/scene.h"
#include "vboard/soc/preview_engine.h"

#include <algorithm>
#include <iterator>

HWY_BEFORE_NAMESPACE();
// Highway's per-target namespace is opened on its own, as its re-inclusion expects.
namespace vb {  // NOLINT(modernize-concat-nested-namespaces)
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// Four pixels of three bytes from each 16-byte block at p, p + 12, ...,
// as words R | G << 8 | B << 16: for 128- and 256-bit vectors.
template <class DU>
hn::Vec<DU> PixelWords(DU du, const std::uint8_t *p) {
  const hn::Repartition<std::uint8_t, DU> d8;
  alignas(16) static constexpr std::uint8_t kSpread[16] = {0, 1, 2, 0x80, 3, 4,  5,  0x80,
                                                           6, 7, 8, 0x80, 9, 10, 11, 0x80};
  if constexpr (hn::MaxLanes(DU()) == 4) {
    return hn::BitCast(du, hn::TableLookupBytesOr0(hn::LoadU(d8, p), hn::LoadDup128(d8, kSpread)));
  } else {
    const hn::Half<decltype(d8)> dh;
    const auto bytes = hn::Combine(d8, hn::LoadU(dh, p + 12), hn::LoadU(dh, p));
    return hn::BitCast(du, hn::TableLookupBytesOr0(bytes, hn::LoadDup128(d8, kSpread)));
  }
}

// The words of pairs p .. p + lanes / 2 - 1 (R | G << 8 | B << 16) when the
// pairs lie `step` bytes apart and each pair's second pixel `gap` bytes
// after its first (gap <= 13: one 16-byte load holds both), in the order
// first, second, first, second ...; `spread` picks them out of a load.
template <class DU>
hn::Vec<DU> PairWords(DU du, const std::uint8_t *p, std::size_t step,
                      hn::Vec<hn::Repartition<std::uint8_t, DU>> spread) {
  const hn::Repartition<std::uint8_t, DU> d8;
  const hn::Repartition<std::uint64_t, DU> d64;
  hn::Vec<decltype(d8)> even, odd;
  if constexpr (hn::MaxLanes(DU()) == 4) {
    even = hn::LoadU(d8, p);
    odd = hn::LoadU(d8, p + step);
  } else {
    const hn::Half<decltype(d8)> dh;
    even = hn::Combine(d8, hn::LoadU(dh, p + 2 * step), hn::LoadU(dh, p));
    odd = hn::Combine(d8, hn::LoadU(dh, p + 3 * step), hn::LoadU(dh, p + step));
  }
  even = hn::TableLookupBytesOr0(even, spread);
  odd = hn::TableLookupBytesOr0(odd, spread);
  return hn::BitCast(du, hn::InterleaveLower(d64, hn::BitCast(d64, even), hn::BitCast(d64, odd)));
}
#endif

#if HWY_TARGET != HWY_SCALAR
// x86's 16-bit packs keep each 128-bit block's lanes together, first
// argument's then second's, which the byte weave below relies on; elsewhere
// the lane order of ReorderDemote2To differs (interleaved on SVE), and each
// pair's word is assembled in its own lane instead.
constexpr bool kBlockPacks = HWY_ARCH_X86 != 0;

// The loop, with the tables' minimums (kClamped) or without.
template <bool kClamped>
int Lines(const VectorFrame &f) {
  const hn::ScalableTag<std::uint32_t> du;
  const hn::ScalableTag<std::int32_t> di;
  using VU = hn::Vec<decltype(du)>;
  using VI = hn::Vec<decltype(di)>;
  const int n = static_cast<int>(hn::Lanes(du));
  // A source word reaches three bytes past its pixel: only pixels short of
  // a row's last one are gathered.
  constexpr std::int32_t kLastWord = Scene::kWidth * 3 - 4;
  int count = 0;
  while (count < f.pairs && f.second_off[count] <= kLastWord) ++count;
  const int groups = count / n;
  // Adjacent source pixels (a 1:1 width) are loaded in blocks, which reach
  // 24 bytes a block past the group's first pixel plus 4; evenly stepped
  // pairs one 16-byte load a pair; both only as far as the row holds the
  // loads, the groups beyond are gathered.
  constexpr bool kBlocks = hn::MaxLanes(decltype(du)()) == 4 || hn::MaxLanes(decltype(du)()) == 8;
  const bool adjacent = kBlocks && f.adjacent;
  const bool stepped = kBlocks && !f.adjacent && f.pair_step > 0;
  int block_groups = 0;
  if (adjacent || stepped) {
    const std::int32_t span = adjacent ? static_cast<std::int32_t>(hn::MaxLanes(du) / 4) * 24 + 4
                                       : static_cast<std::int32_t>(n - 1) * f.pair_step + 16;
    while (block_groups < groups && f.first_off[block_groups * n] + span <= Scene::kWidth * 3) ++block_groups;
  }
  if (groups == 0) return 0;

  const VectorLaw &law = *f.law;
  const VU mask = hn::Set(du, 0xff);
  const VU low3 = hn::Set(du, 0xffffff);
  VU cap[3], a[3], b[3], top[3];
  for (int c = 0; c < 3; ++c) {
    cap[c] = hn::Set(du, law.cap[static_cast<std::size_t>(c)]);
    a[c] = hn::Set(du, law.a[static_cast<std::size_t>(c)]);
    b[c] = hn::Set(du, law.b[static_cast<std::size_t>(c)]);
    top[c] = hn::Set(du, law.top[static_cast<std::size_t>(c)]);
  }
  const hn::Repartition<std::int16_t, decltype(di)> d16;
  const hn::Repartition<std::uint8_t, decltype(di)> d8;
  using V16 = hn::Vec<decltype(d16)>;
  // Matrix rows as 16-bit pairs (red, green) and (blue, constant), which
  // multiply pixel pairs (R, G) and (B, 256): the constant term, 8 x 256 for
  // luma and 2056 x 256 for chroma, is the rounding half (2048) and for
  // chroma the offset of 128 codes as well (128 x 4096).
  V16 m_rg[3], m_b1[3];
  for (std::size_t k = 0; k < 3; ++k) {
    auto pair = [&](std::int32_t lo, std::int32_t hi) {
      return hn::BitCast(d16, hn::Set(di, static_cast<std::int32_t>(static_cast<std::uint32_t>(lo & 0xffff) |
                                                                    (static_cast<std::uint32_t>(hi) << 16))));
    };
    m_rg[k] = pair(law.m[3 * k], law.m[3 * k + 1]);
    m_b1[k] = pair(law.m[3 * k + 2], k == 0 ? 8 : 2056);
  }
  const VU constant_hi = hn::Set(du, 256u << 16);
  const VI zero = hn::Zero(di);
  const VI full = hn::Set(di, 255);
  const V16 zero16 = hn::Zero(d16);
  const V16 full16 = hn::Set(d16, 255);
  // Bytes Cb Y0 Cr Y1 of each pair from 16-bit lanes Cb | Y0 << 8 (four
  // pairs of a 16-byte block) followed by Cr | Y1 << 8 (the same four).
  alignas(16) static constexpr std::uint8_t kWeave[16] = {0, 1, 8,  9,  2, 3, 10, 11,
                                                          4, 5, 12, 13, 6, 7, 14, 15};
  const auto weave = hn::LoadDup128(d8, kWeave);
  // Each pair's two pixels out of a 16-byte load at its first.
  alignas(16) std::uint8_t spread_bytes[16];
  std::fill(std::begin(spread_bytes), std::end(spread_bytes), std::uint8_t{0x80});
  for (int i = 0; i < 3; ++i) {
    spread_bytes[i] = static_cast<std::uint8_t>(i);
    spread_bytes[4 + i] = static_cast<std::uint8_t>(f.pair_gap + i);
  }
  const auto spread = hn::LoadDup128(d8, spread_bytes);

  // The channel table of channel c at the codes in v.
  auto table = [&](int c, VU v) {
    if constexpr (kClamped)
      return hn::Min(hn::ShiftRight<23>(hn::Add(hn::Mul(hn::Min(v, cap[c]), a[c]), b[c])), top[c]);
    else
      return hn::ShiftRight<23>(hn::Add(hn::Mul(v, a[c]), b[c]));
  };
  // Row k of the matrix at the pixels whose (R, G) and (B, 256) pairs are given.
  auto row_of = [&](std::size_t k, V16 rg, V16 b1) {
    VI odd = zero;
    VI sum = hn::ReorderWidenMulAccumulate(di, rg, m_rg[k], zero, odd);
    sum = hn::ReorderWidenMulAccumulate(di, b1, m_b1[k], sum, odd);
    return hn::ShiftRight<12>(hn::RearrangeToOddPlusEven(sum, odd));
  };
  // The (R, G) and (B, 256) pairs of the pixels in words w (the top byte zero).
  auto pairs_of = [&](VU w, V16 &rg, V16 &b1) {
    rg = hn::BitCast(d16, hn::Or(table(0, hn::And(w, mask)),
                                 hn::ShiftLeft<16>(table(1, hn::And(hn::ShiftRight<8>(w), mask)))));
    b1 = hn::BitCast(d16, hn::Or(table(2, hn::ShiftRight<16>(w)), constant_hi));
  };

  for (int j = 0; j < f.lines; ++j) {
    const auto *row =
        reinterpret_cast<const std::uint32_t *>(f.rgb + static_cast<std::size_t>(f.y_src[j]) * f.stride);
    std::uint8_t *line = f.out + static_cast<std::size_t>(j) * f.line_bytes;
    for (int g = 0; g < groups; ++g) {
      const int p = g * n;
      VU w0, w1;
      if (g < block_groups) {
        const std::uint8_t *px = reinterpret_cast<const std::uint8_t *>(row) + f.first_off[p];
        VU lo, hi;
        if (adjacent) {
          lo = PixelWords(du, px);
          hi = PixelWords(du, px + 3 * n);
        } else {
          const std::size_t step = static_cast<std::size_t>(f.pair_step);
          lo = PairWords(du, px, step, spread);
          hi = PairWords(du, px + step * static_cast<std::size_t>(n / 2), step, spread);
        }
        w0 = hn::ConcatEven(du, hi, lo);
        w1 = hn::ConcatOdd(du, hi, lo);
      } else {
        w0 = hn::And(hn::GatherOffset(du, row, hn::LoadU(di, f.first_off + p)), low3);
        w1 = hn::And(hn::GatherOffset(du, row, hn::LoadU(di, f.second_off + p)), low3);
      }
      V16 rg0, b10, rg1, b11;
      pairs_of(w0, rg0, b10);
      pairs_of(w1, rg1, b11);
      const VI cb = row_of(1, rg0, b10), cr = row_of(2, rg0, b10);
      const VI y0 = row_of(0, rg0, b10), y1 = row_of(0, rg1, b11);
      // Stores go through memcpy or unaligned vector stores: the words need no alignment.
      std::uint8_t *out = line + 4 * static_cast<std::size_t>(p);
      if constexpr (kBlockPacks) {
        // Saturated to 16 bits, clamped to a byte, four pairs of a block at a time.
        const V16 c8 = hn::Min(hn::Max(hn::ReorderDemote2To(d16, cb, cr), zero16), full16);
        const V16 y8 = hn::Min(hn::Max(hn::ReorderDemote2To(d16, y0, y1), zero16), full16);
        const auto bytes = hn::BitCast(d8, hn::Or(c8, hn::ShiftLeft<8>(y8)));
        hn::StoreU(hn::TableLookupBytes(bytes, weave), d8, out);
      } else {
        auto clamp = [&](VI v) { return hn::Min(hn::Max(v, zero), full); };
        const VI word = hn::Or(hn::Or(clamp(cb), hn::ShiftLeft<8>(clamp(y0))),
                               hn::Or(hn::ShiftLeft<16>(clamp(cr)), hn::ShiftLeft<24>(clamp(y1))));
        hn::StoreU(hn::BitCast(du, word), du, reinterpret_cast<std::uint32_t *>(out));
      }
    }
  }
  return groups * n;
}
#endif

int RenderVectorLines(const VectorFrame &f) {
#if HWY_TARGET == HWY_SCALAR
  // One lane holds no 16-bit pair: hosts without even SSSE3 use look-ups.
  (void)f;
  return 0;
#else
  return f.law->clamped ? Lines<true>(f) : Lines<false>(f);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace vb
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vb {

HWY_EXPORT(RenderVectorLines);

int render_vector_lines(const VectorFrame &f) { return HWY_DYNAMIC_DISPATCH(RenderVectorLines)(f); }

}  // namespace vb
#endif
