#include <emmintrin.h>

#include <algorithm>

#include "video_codec/common/enc_pixel/x86/enc_pixel_sse2.h"

namespace vcodec {

namespace {

constexpr int32_t kMargin = 8;

inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i lo16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i hi16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
inline __m128i load16s(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// (a + f) - 5 (b + e) + 20 (c + d), exact in 16 bits for 8-bit samples.
inline __m128i tap6_16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i outer = _mm_add_epi16(a, f);
    const __m128i mid = _mm_mullo_epi16(_mm_add_epi16(b, e), _mm_set1_epi16(5));
    const __m128i inner = _mm_mullo_epi16(_mm_add_epi16(c, d), _mm_set1_epi16(20));
    return _mm_add_epi16(_mm_sub_epi16(outer, mid), inner);
}

// Clip((T(h1) + 512) >> 10) of 8 columns from the vertical sums at p[-2..10].
// The pair sums fit in 16 bits; the filter runs in 32.
inline __m128i centre8(const int16_t* p) {
    const __m128i af = _mm_add_epi16(load16s(p - 2), load16s(p + 3));
    const __m128i be = _mm_add_epi16(load16s(p - 1), load16s(p + 2));
    const __m128i cd = _mm_add_epi16(load16s(p), load16s(p + 1));
    const __m128i w_outer = _mm_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5);
    const __m128i w_inner = _mm_set1_epi16(10);
    const __m128i round = _mm_set1_epi32(512);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(af, be), w_outer),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(cd, cd), w_inner));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(af, be), w_outer),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(cd, cd), w_inner));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 10),
                           _mm_srai_epi32(_mm_add_epi32(hi, round), 10));
}

inline __m128i round5(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5); }

}  // namespace

int32_t ref_planes_build_rows_sse2(ref_planes* rec, int32_t first_row, int32_t row_count) {
    if (rec->state == 1) return -1;
    if (rec->level < 1) return -2;
    if (rec->state == -1) return -3;
    const int32_t width = rec->width, height = rec->height, stride = rec->stride;
    // The whole-row strips below rely on the 16-sample margins of this layout.
    if (width % 16 != 0 || stride != width + 32)
        return ref_planes_build_rows(rec, first_row, row_count);
    const int32_t begin = std::max(first_row, 0);
    const int32_t end = std::min(first_row + row_count, height);
    if (begin >= end) return -1;

    const uint8_t* g = rec->plane[0];
    uint8_t* pb = rec->plane[2];
    uint8_t* ph = rec->plane[8];
    uint8_t* pj = rec->plane[10];
    // Every row of the full plane holds its edge samples across the whole
    // stride (columns -16 .. width + 15), so no column is clamped: the strips
    // read at most 16 samples beyond, inside the plane's buffer, and those
    // give only values outside the valid columns.
    // Rows above and below the margin repeat its last row, as in the
    // portable builder.
    auto grow = [&](int32_t y) {
        return g + ptrdiff_t(std::clamp(y, -kMargin, height - 1 + kMargin)) * stride;
    };
    int16_t* v = rec->scratch + 32;  // h1 at columns -32 .. width + 31
    const int32_t row_from = begin == 0 ? -kMargin : begin;
    const int32_t row_to = end == height ? height + kMargin : end - 1;
    for (int32_t y = row_from; y <= row_to; ++y) {
        const uint8_t* r[6];
        for (int k = 0; k < 6; ++k) r[k] = grow(y - 2 + k);
        for (int32_t x = -32; x < width + 32; x += 16) {
            __m128i g[6];
            for (int k = 0; k < 6; ++k) g[k] = load16(r[k] + x);
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(v + x),
                tap6_16(lo16(g[0]), lo16(g[1]), lo16(g[2]), lo16(g[3]), lo16(g[4]), lo16(g[5])));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(v + x + 8),
                tap6_16(hi16(g[0]), hi16(g[1]), hi16(g[2]), hi16(g[3]), hi16(g[4]), hi16(g[5])));
        }
        const uint8_t* gr = r[2];
        const ptrdiff_t out = ptrdiff_t(y) * stride;
        for (int32_t x = -16; x < width + 16; x += 16) {
            __m128i g[6];
            for (int k = 0; k < 6; ++k) g[k] = load16(gr + x - 2 + k);
            const __m128i b_lo = round5(
                tap6_16(lo16(g[0]), lo16(g[1]), lo16(g[2]), lo16(g[3]), lo16(g[4]), lo16(g[5])));
            const __m128i b_hi = round5(
                tap6_16(hi16(g[0]), hi16(g[1]), hi16(g[2]), hi16(g[3]), hi16(g[4]), hi16(g[5])));
            const __m128i h = _mm_packus_epi16(round5(load16s(v + x)), round5(load16s(v + x + 8)));
            const __m128i j = _mm_packus_epi16(centre8(v + x), centre8(v + x + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pb + out + x),
                             _mm_packus_epi16(b_lo, b_hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ph + out + x), h);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pj + out + x), j);
        }
    }
    return end;
}

}  // namespace vcodec
