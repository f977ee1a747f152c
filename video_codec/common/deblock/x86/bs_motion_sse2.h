// Vector comparisons of one MB for the strength pass: all 32 block pairs of
// its edges at once.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Which neighbouring 4x4 blocks have vectors too far apart: 4 or more
// quarter samples in x, or in y (2 in field pictures). `cur` holds the MB's
// 16 vectors, `left` and `top` those of its neighbours (only the right
// column and the bottom row are read). Bit 4k + j of *vert is vertical edge
// k (0 the MB edge) at block row j, bit 4k + j of *horz horizontal edge k at
// block column j.
inline void edge_vectors_far_sse2(const packed_mv* cur, const packed_mv* left, const packed_mv* top,
                                  int field_pic, uint32_t* vert, uint32_t* horz) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 4));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 8));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 12));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 12));
    const __m128i before = _mm_set_epi32((int)left[15], (int)left[11], (int)left[7], (int)left[3]);
    // x in the low, y in the high half of each lane. The saturating
    // difference keeps "far" exact for any pair of 16-bit components.
    const int16_t y_near = field_pic ? 1 : 3;
    const __m128i upper = _mm_set_epi16(y_near, 3, y_near, 3, y_near, 3, y_near, 3);
    const __m128i lower = _mm_sub_epi16(_mm_setzero_si128(), upper);
    auto far = [&](__m128i a, __m128i b) {
        const __m128i d = _mm_subs_epi16(a, b);
        // Nonzero lanes stay nonzero through the saturating packs below.
        return _mm_or_si128(_mm_cmpgt_epi16(d, upper), _mm_cmplt_epi16(d, lower));
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_shuffle_epi32(r0, 0);
    const __m128i same =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(r0, first), _mm_cmpeq_epi32(r1, first)),
                      _mm_and_si128(_mm_cmpeq_epi32(r2, first), _mm_cmpeq_epi32(r3, first)));
    if (_mm_movemask_epi8(same) == 0xffff) {
        // One vector (skipped and 16x16 MBs): only the MB edges can differ.
        const __m128i edges = _mm_packs_epi32(far(above, first), far(before, first));
        const uint32_t far_bits =
            ~(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi16(edges, zero)) & 0xffffu;
        // Two mask bits per 16-bit lane: lanes 0..3 the top, 4..7 the left.
        const uint32_t pairs = far_bits & 0x5555u;
        const uint32_t bits = (pairs | pairs >> 1) & 0x3333u;
        const uint32_t nibbles = (bits | bits >> 2) & 0x0f0fu;
        *horz = nibbles & 0xfu;
        *vert = nibbles >> 8;
        return;
    }
    // Columns: lane j of c_k is block (j, k).
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    const __m128i c0 = _mm_unpacklo_epi64(t0, t1);
    const __m128i c1 = _mm_unpackhi_epi64(t0, t1);
    const __m128i c2 = _mm_unpacklo_epi64(t2, t3);
    const __m128i c3 = _mm_unpackhi_epi64(t2, t3);
    const __m128i h = _mm_packs_epi16(_mm_packs_epi32(far(above, r0), far(r0, r1)),
                                      _mm_packs_epi32(far(r1, r2), far(r2, r3)));
    const __m128i v = _mm_packs_epi16(_mm_packs_epi32(far(before, c0), far(c0, c1)),
                                      _mm_packs_epi32(far(c1, c2), far(c2, c3)));
    *horz = ~(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(h, zero)) & 0xffffu;
    *vert = ~(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) & 0xffffu;
}

// Whether the MB's 16 vectors, the right column of `left` and the bottom row
// of `top` are all one vector; a null neighbour takes no part.
inline bool one_vector_with_neighbours_sse2(const packed_mv* cur, const packed_mv* left,
                                            const packed_mv* top) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(cur[0]));
    auto row = [](const packed_mv* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    __m128i same = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi32(row(cur), v), _mm_cmpeq_epi32(row(cur + 4), v)),
        _mm_and_si128(_mm_cmpeq_epi32(row(cur + 8), v), _mm_cmpeq_epi32(row(cur + 12), v)));
    if (left) {
        const __m128i column = _mm_set_epi32(static_cast<int>(left[15]), static_cast<int>(left[11]),
                                             static_cast<int>(left[7]), static_cast<int>(left[3]));
        same = _mm_and_si128(same, _mm_cmpeq_epi32(column, v));
    }
    if (top) same = _mm_and_si128(same, _mm_cmpeq_epi32(row(top + 12), v));
    return _mm_movemask_epi8(same) == 0xffff;
}

}  // namespace vcodec
