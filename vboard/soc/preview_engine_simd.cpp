// The renderer's line loop in vectors, compiled for each instruction set
// Highway targets and chosen at run time. Each 32-bit lane carries one pixel
// pair: its two source pixels are gathered as words (R, G, B and one byte
// more), put through the channel tables in their arithmetic form, the folded
// matrix (16-bit products summed in pairs) and the clamps, and stored as
// Cb Y Cr Y. The arithmetic is the
// look-up path's, integer for integer (VectorLaw).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "vboard/soc/preview_engine_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "vboard/scene/scene.h"
#include "vboard/soc/preview_engine.h"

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
#endif

int RenderVectorLines(const VectorFrame &f) {
#if HWY_TARGET == HWY_SCALAR
  // One lane holds no 16-bit pair: hosts without even SSSE3 use look-ups.
  (void)f;
  return 0;
#else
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
  // 24 bytes a block past the group's first pixel plus 4; the groups beyond
  // are gathered.
  constexpr bool kBlocks = hn::MaxLanes(decltype(du)()) == 4 || hn::MaxLanes(decltype(du)()) == 8;
  int block_groups = 0;
  if (kBlocks && f.adjacent) {
    const std::int32_t span = static_cast<std::int32_t>(hn::MaxLanes(du) / 4) * 24 + 4;
    while (block_groups < groups && f.first_off[block_groups * n] + span <= Scene::kWidth * 3) ++block_groups;
  }
  if (groups == 0) return 0;

  const VectorLaw &law = *f.law;
  const VU mask = hn::Set(du, 0xff);
  VU cap[3], a[3], b[3], top[3];
  for (int c = 0; c < 3; ++c) {
    cap[c] = hn::Set(du, law.cap[static_cast<std::size_t>(c)]);
    a[c] = hn::Set(du, law.a[static_cast<std::size_t>(c)]);
    b[c] = hn::Set(du, law.b[static_cast<std::size_t>(c)]);
    top[c] = hn::Set(du, law.top[static_cast<std::size_t>(c)]);
  }
  const hn::Repartition<std::int16_t, decltype(di)> d16;
  using V16 = hn::Vec<decltype(d16)>;
  // Matrix rows as 16-bit pairs (red, green) and (blue, rounding), which
  // multiply pixel pairs (R, G) and (B, 1).
  V16 m_rg[3], m_b1[3];
  for (std::size_t k = 0; k < 3; ++k) {
    auto pair = [&](std::int32_t lo, std::int32_t hi) {
      return hn::BitCast(d16, hn::Set(di, static_cast<std::int32_t>(static_cast<std::uint32_t>(lo & 0xffff) |
                                                                    (static_cast<std::uint32_t>(hi) << 16))));
    };
    m_rg[k] = pair(law.m[3 * k], law.m[3 * k + 1]);
    m_b1[k] = pair(law.m[3 * k + 2], 1 << 11);
  }
  const VI one_hi = hn::Set(di, 1 << 16);
  const VI offset = hn::Set(di, 128);
  const VI zero = hn::Zero(di);
  const VI full = hn::Set(di, 255);

  // The channel table of channel c at the codes in v.
  auto table = [&](int c, VU v) {
    return hn::BitCast(di,
                       hn::Min(hn::ShiftRight<23>(hn::Add(hn::Mul(hn::Min(v, cap[c]), a[c]), b[c])), top[c]));
  };
  auto clamp = [&](VI v) { return hn::Min(hn::Max(v, zero), full); };
  // Row k of the matrix at the pixels whose (R, G) and (B, 1) pairs are given.
  auto row_of = [&](std::size_t k, V16 rg, V16 b1) {
    VI odd = zero;
    VI sum = hn::ReorderWidenMulAccumulate(di, rg, m_rg[k], zero, odd);
    sum = hn::ReorderWidenMulAccumulate(di, b1, m_b1[k], sum, odd);
    return hn::ShiftRight<12>(hn::RearrangeToOddPlusEven(sum, odd));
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
        const VU lo = PixelWords(du, px);
        const VU hi = PixelWords(du, px + 3 * n);
        w0 = hn::ConcatEven(du, hi, lo);
        w1 = hn::ConcatOdd(du, hi, lo);
      } else {
        w0 = hn::GatherOffset(du, row, hn::LoadU(di, f.first_off + p));
        w1 = hn::GatherOffset(du, row, hn::LoadU(di, f.second_off + p));
      }
      const V16 rg0 =
          hn::BitCast(d16, hn::Or(table(0, hn::And(w0, mask)),
                                  hn::ShiftLeft<16>(table(1, hn::And(hn::ShiftRight<8>(w0), mask)))));
      const V16 b10 = hn::BitCast(d16, hn::Or(table(2, hn::And(hn::ShiftRight<16>(w0), mask)), one_hi));
      const V16 rg1 =
          hn::BitCast(d16, hn::Or(table(0, hn::And(w1, mask)),
                                  hn::ShiftLeft<16>(table(1, hn::And(hn::ShiftRight<8>(w1), mask)))));
      const V16 b11 = hn::BitCast(d16, hn::Or(table(2, hn::And(hn::ShiftRight<16>(w1), mask)), one_hi));
      const VI y0 = clamp(row_of(0, rg0, b10));
      const VI y1 = clamp(row_of(0, rg1, b11));
      const VI cb = clamp(hn::Add(row_of(1, rg0, b10), offset));
      const VI cr = clamp(hn::Add(row_of(2, rg0, b10), offset));
      const VI word =
          hn::Or(hn::Or(cb, hn::ShiftLeft<8>(y0)), hn::Or(hn::ShiftLeft<16>(cr), hn::ShiftLeft<24>(y1)));
      // Stores go through memcpy or unaligned vector stores: the words need no alignment.
      hn::StoreU(hn::BitCast(du, word), du,
                 reinterpret_cast<std::uint32_t *>(line + 4 * static_cast<std::size_t>(p)));
    }
  }
  return groups * n;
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
