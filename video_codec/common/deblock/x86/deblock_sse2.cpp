// The filters of whole MB edges take all 16 luma lines (or columns) of an
// edge, or both chroma edges of a direction, in one register of byte lanes;
// the half-edge forms take eight lines at a time in 16-bit lanes. Vertical
// edges are transposed in and out; lanes whose line is not filtered keep
// their samples, and an edge with no lane to filter is not written.
#include "video_codec/common/deblock/x86/deblock_sse2.h"

#include <emmintrin.h>

#include <cstring>

#include "video_codec/common/deblock/deblock_filter.h"
#include "video_codec/common/deblock/deblock_tables.h"

namespace vcodec {

namespace {

inline __m128i load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

inline void store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

inline __m128i load4(const uint8_t* p) {
    int32_t x;
    std::memcpy(&x, p, 4);
    return _mm_cvtsi32_si128(x);
}

// |a - b| of samples in 16-bit lanes.
inline __m128i absdiff(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i clip3(__m128i lo, __m128i hi, __m128i x) {
    return _mm_min_epi16(_mm_max_epi16(x, lo), hi);
}

// tC0 of one bS byte, -1 for bS 0 (not filtered); bS 4 counts as 3.
inline int16_t byte_tc0(int b, int index_a) {
    // Without a branch: column 0 of the table holds 0, so bS 0 gives 0 - 1.
    const int t = tc0_table[index_a * 4 + (b > 3 ? 3 : b)];
    return static_cast<int16_t>(t - (b == 0 ? 1 : 0));
}

// tC0 per lane from the bS bytes covering the first `lanes` lanes
// (lanes_per_byte lanes each), -1 where bS is 0 and in the lanes beyond (those
// lanes are not filtered).
inline __m128i lane_tc0(const uint8_t* bs_bytes, int lanes_per_byte, int index_a, int lanes = 8) {
    if (lanes_per_byte == 4) {
        return _mm_unpacklo_epi64(_mm_set1_epi16(byte_tc0(bs_bytes[0], index_a)),
                                  _mm_set1_epi16(byte_tc0(bs_bytes[1], index_a)));
    }
    if (lanes_per_byte == 2) {
        const int16_t t0 = byte_tc0(bs_bytes[0], index_a), t1 = byte_tc0(bs_bytes[1], index_a);
        const int16_t t2 = byte_tc0(bs_bytes[2], index_a), t3 = byte_tc0(bs_bytes[3], index_a);
        return _mm_setr_epi16(t0, t0, t1, t1, t2, t2, t3, t3);
    }
    alignas(16) int16_t t[8];
    for (int l = 0; l < 8; ++l) t[l] = l < lanes ? byte_tc0(bs_bytes[l], index_a) : int16_t{-1};
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

// Lanes that pass the sample test of clause 8.7.2 and have a bS above 0.
inline __m128i filter_mask(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha,
                           __m128i beta, __m128i tc0) {
    __m128i m = _mm_cmplt_epi16(absdiff(p0, q0), alpha);
    m = _mm_and_si128(m, _mm_cmplt_epi16(absdiff(p1, p0), beta));
    m = _mm_and_si128(m, _mm_cmplt_epi16(absdiff(q1, q0), beta));
    return _mm_and_si128(m, _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
}

// Delta of clause 8.7.2.3, clipped to +-tc.
inline __m128i delta_of(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i tc) {
    const __m128i d = _mm_srai_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)),
            _mm_set1_epi16(4)),
        3);
    return clip3(_mm_sub_epi16(_mm_setzero_si128(), tc), tc, d);
}

// Luma, bS below 4. Returns false when no lane is filtered (nothing changed).
bool luma_normal(__m128i p2, __m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, __m128i q2,
                 const uint8_t* pair, __m128i tc0) {
    const __m128i alpha = _mm_set1_epi16(alpha_table[pair[0]]);
    const __m128i beta = _mm_set1_epi16(beta_table[pair[1]]);
    const __m128i on = filter_mask(p1, p0, q0, q1, alpha, beta, tc0);
    if (_mm_movemask_epi8(on) == 0) return false;
    const __m128i ap = _mm_and_si128(on, _mm_cmplt_epi16(absdiff(p2, p0), beta));
    const __m128i aq = _mm_and_si128(on, _mm_cmplt_epi16(absdiff(q2, q0), beta));
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);  // masks are -1
    const __m128i delta = delta_of(p1, p0, q0, q1, tc);
    const __m128i avg = _mm_avg_epu16(p0, q0);
    const __m128i neg_tc0 = _mm_sub_epi16(_mm_setzero_si128(), tc0);
    const __m128i dp1 =
        clip3(neg_tc0, tc0,
              _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1));
    const __m128i dq1 =
        clip3(neg_tc0, tc0,
              _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1));
    p1 = select(ap, _mm_add_epi16(p1, dp1), p1);
    q1 = select(aq, _mm_add_epi16(q1, dq1), q1);
    // packus at the store clips p0 + delta and q0 - delta to 0..255.
    p0 = select(on, _mm_add_epi16(p0, delta), p0);
    q0 = select(on, _mm_sub_epi16(q0, delta), q0);
    return true;
}

bool chroma_normal(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const uint8_t* pair,
                   __m128i tc0) {
    const __m128i alpha = _mm_set1_epi16(alpha_table[pair[0]]);
    const __m128i beta = _mm_set1_epi16(beta_table[pair[1]]);
    const __m128i on = filter_mask(p1, p0, q0, q1, alpha, beta, tc0);
    if (_mm_movemask_epi8(on) == 0) return false;
    const __m128i delta = delta_of(p1, p0, q0, q1, _mm_add_epi16(tc0, _mm_set1_epi16(1)));
    p0 = select(on, _mm_add_epi16(p0, delta), p0);
    q0 = select(on, _mm_sub_epi16(q0, delta), q0);
    return true;
}

// Luma, bS 4 (clause 8.7.2.4), on rows or columns p3..q3 in r[0..7].
bool luma_strong(__m128i r[8], const uint8_t* pair) {
    const int alpha_value = alpha_table[pair[0]];
    const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(alpha_value));
    const __m128i beta = _mm_set1_epi16(beta_table[pair[1]]);
    const __m128i p3 = r[0], p2 = r[1], p1 = r[2], p0 = r[3];
    const __m128i q0 = r[4], q1 = r[5], q2 = r[6], q3 = r[7];
    const __m128i on = filter_mask(p1, p0, q0, q1, alpha, beta, _mm_setzero_si128());
    if (_mm_movemask_epi8(on) == 0) return false;
    const __m128i small = _mm_and_si128(
        on, _mm_cmplt_epi16(absdiff(p0, q0),
                            _mm_set1_epi16(static_cast<int16_t>((alpha_value >> 2) + 2))));
    const __m128i ap = _mm_and_si128(small, _mm_cmplt_epi16(absdiff(p2, p0), beta));
    const __m128i aq = _mm_and_si128(small, _mm_cmplt_epi16(absdiff(q2, q0), beta));
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const __m128i p0q0 = _mm_add_epi16(p0, q0);
    // p side
    const __m128i p0_strong = _mm_srli_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(p2, q1), _mm_slli_epi16(_mm_add_epi16(p1, p0q0), 1)), four),
        3);
    const __m128i p1_strong =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), p0q0), two), 2);
    const __m128i p2_strong = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1),
                                                  _mm_add_epi16(p2, _mm_slli_epi16(p2, 1))),
                                    _mm_add_epi16(p1, p0q0)),
                      four),
        3);
    const __m128i p0_weak = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2);
    // q side, the mirror image
    const __m128i q0_strong = _mm_srli_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(q2, p1), _mm_slli_epi16(_mm_add_epi16(q1, p0q0), 1)), four),
        3);
    const __m128i q1_strong =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), p0q0), two), 2);
    const __m128i q2_strong = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1),
                                                  _mm_add_epi16(q2, _mm_slli_epi16(q2, 1))),
                                    _mm_add_epi16(q1, p0q0)),
                      four),
        3);
    const __m128i q0_weak = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2);
    r[3] = select(on, select(ap, p0_strong, p0_weak), p0);
    r[2] = select(ap, p1_strong, p1);
    r[1] = select(ap, p2_strong, p2);
    r[4] = select(on, select(aq, q0_strong, q0_weak), q0);
    r[5] = select(aq, q1_strong, q1);
    r[6] = select(aq, q2_strong, q2);
    return true;
}

// Chroma, bS 4: only p0 and q0 change.
bool chroma_strong(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const uint8_t* pair) {
    const __m128i alpha = _mm_set1_epi16(alpha_table[pair[0]]);
    const __m128i beta = _mm_set1_epi16(beta_table[pair[1]]);
    const __m128i on = filter_mask(p1, p0, q0, q1, alpha, beta, _mm_setzero_si128());
    if (_mm_movemask_epi8(on) == 0) return false;
    const __m128i two = _mm_set1_epi16(2);
    const __m128i np0 = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2);
    const __m128i nq0 = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2);
    p0 = select(on, np0, p0);
    q0 = select(on, nq0, q0);
    return true;
}

// `lines` (8 or 4) lines of p1 p0 q0 q1 around the vertical chroma edge at
// q, 4 bytes each read exactly, as columns of 16-bit lanes: u holds each
// column of lines 0, 2, 4, 6 and v of lines 1, 3, 5, 7; interleaving them
// gives the columns of lines 0 to 7 (lanes past `lines` hold 0).
inline void load_chroma_vert(const uint8_t* q, int32_t stride, __m128i& p1, __m128i& p0,
                             __m128i& q0, __m128i& q1, int lines = 8) {
    __m128i rows[4];
    for (int l = 0; l < 4; ++l) {
        rows[l] = 2 * l < lines ? _mm_unpacklo_epi32(load4(q - 2 + 2 * l * stride),
                                                     load4(q - 2 + (2 * l + 1) * stride))
                                : _mm_setzero_si128();
    }
    const __m128i t0 = _mm_unpacklo_epi8(rows[0], rows[1]);
    const __m128i t1 = _mm_unpacklo_epi8(rows[2], rows[3]);
    const __m128i u = _mm_unpacklo_epi16(t0, t1);
    const __m128i v = _mm_unpackhi_epi16(t0, t1);
    const __m128i lo = _mm_unpacklo_epi8(u, v);
    const __m128i hi = _mm_unpackhi_epi8(u, v);
    const __m128i zero = _mm_setzero_si128();
    p1 = _mm_unpacklo_epi8(lo, zero);
    p0 = _mm_unpackhi_epi8(lo, zero);
    q0 = _mm_unpacklo_epi8(hi, zero);
    q1 = _mm_unpackhi_epi8(hi, zero);
}

inline void store_chroma_vert(uint8_t* q, int32_t stride, __m128i p0, __m128i q0, int lines = 8) {
    // p0 and q0 of a line are neighbours: one 2-byte store per line.
    alignas(16) uint16_t pairs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs),
                    _mm_unpacklo_epi8(_mm_packus_epi16(p0, p0), _mm_packus_epi16(q0, q0)));
    for (int l = 0; l < lines; ++l) std::memcpy(q + l * stride - 1, &pairs[l], 2);
}

// 8 rows of 8 bytes (the low halves of r[0..7]) to column pairs: w[k] holds
// column 2k (rows 0..7) in its low and column 2k + 1 in its high half.
[[gnu::always_inline]] inline void rows_to_column_pairs(const __m128i r[8], __m128i w[4]) {
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]);
    const __m128i t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]);
    const __m128i t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
    w[0] = _mm_unpacklo_epi32(u0, u2);
    w[1] = _mm_unpackhi_epi32(u0, u2);
    w[2] = _mm_unpacklo_epi32(u1, u3);
    w[3] = _mm_unpackhi_epi32(u1, u3);
}

// 8 rows of 8 bytes (the low halves of r[0..7]) to 8 columns of 16-bit lanes.
inline void transpose_in(const __m128i r[8], __m128i c[8]) {
    __m128i w[4];
    rows_to_column_pairs(r, w);
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        c[2 * k] = _mm_unpacklo_epi8(w[k], zero);
        c[2 * k + 1] = _mm_unpackhi_epi8(w[k], zero);
    }
}

// Columns p3..q3 (16-bit lanes) back to 8 lines of 8 bytes.
inline void transpose_out(const __m128i c[8], uint8_t* pix, int32_t stride) {
    __m128i r[8];
    for (int k = 0; k < 4; ++k) {
        const __m128i two = _mm_packus_epi16(c[2 * k], c[2 * k + 1]);
        r[2 * k] = two;
        r[2 * k + 1] = _mm_srli_si128(two, 8);
    }
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]);
    const __m128i t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]);
    const __m128i t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i w[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                          _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
    for (int k = 0; k < 4; ++k) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + 2 * k * stride), w[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + (2 * k + 1) * stride),
                         _mm_srli_si128(w[k], 8));
    }
}

// 8 lines of a vertical luma edge at pix (q0 of the first line).
void luma_vert_group(uint8_t* pix, int32_t stride, const uint8_t* pair, const uint8_t* bs_bytes,
                     int lanes_per_byte) {
    const __m128i tc0 = lane_tc0(bs_bytes, lanes_per_byte, pair[0]);
    __m128i r[8], c[8];
    for (int l = 0; l < 8; ++l) {
        r[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix - 4 + l * stride));
    }
    transpose_in(r, c);
    if (luma_normal(c[1], c[2], c[3], c[4], c[5], c[6], pair, tc0)) {
        transpose_out(c, pix - 4, stride);
    }
}

// Whole edges in byte lanes: the sample tests, the clipping and the p1/q1
// update need no more than 8 bits; only the delta of p0/q0 is worked out in
// 16-bit lanes.

// |a - b| of unsigned bytes.
inline __m128i absdiff8(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Lanes where |a - b| < limit (limit 0 passes none).
inline __m128i below8(__m128i a, __m128i b, __m128i limit) {
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(limit, absdiff8(a, b)), _mm_setzero_si128()),
                         _mm_set1_epi8(-1));
}

inline __m128i select8(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Lanes with a bS above 0 (tC0 not -1) that pass the sample test of clause
// 8.7.2, with per-lane alpha and beta.
inline __m128i filtered_lanes8(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha,
                               __m128i beta, __m128i tc0) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i room = _mm_min_epu8(
        _mm_subs_epu8(alpha, absdiff8(p0, q0)),
        _mm_min_epu8(_mm_subs_epu8(beta, absdiff8(p1, p0)), _mm_subs_epu8(beta, absdiff8(q1, q0))));
    return _mm_andnot_si128(_mm_cmpeq_epi8(room, zero), _mm_cmpgt_epi8(tc0, _mm_set1_epi8(-1)));
}

// Delta of clause 8.7.2.3 before clipping, in 16-bit lanes.
inline __m128i raw_delta16(__m128i p1, __m128i p0, __m128i q0, __m128i q1) {
    return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2),
                                                      _mm_sub_epi16(p1, q1)),
                                        _mm_set1_epi16(4)),
                          3);
}

// p0 + delta and q0 - delta clipped to 0..255, delta clipped to +-tc, in the
// lanes `on`. The delta is split into its positive and negative parts so that
// saturating byte arithmetic does both clips.
inline void apply_delta8(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i tc, __m128i on) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = raw_delta16(_mm_unpacklo_epi8(p1, zero), _mm_unpacklo_epi8(p0, zero),
                                   _mm_unpacklo_epi8(q0, zero), _mm_unpacklo_epi8(q1, zero));
    const __m128i hi = raw_delta16(_mm_unpackhi_epi8(p1, zero), _mm_unpackhi_epi8(p0, zero),
                                   _mm_unpackhi_epi8(q0, zero), _mm_unpackhi_epi8(q1, zero));
    const __m128i up = _mm_and_si128(_mm_min_epu8(_mm_packus_epi16(lo, hi), tc), on);
    const __m128i down = _mm_and_si128(
        _mm_min_epu8(_mm_packus_epi16(_mm_sub_epi16(zero, lo), _mm_sub_epi16(zero, hi)), tc), on);
    p0 = _mm_subs_epu8(_mm_adds_epu8(p0, up), down);
    q0 = _mm_adds_epu8(_mm_subs_epu8(q0, up), down);
}

// (a + b) >> 1 of unsigned bytes (pavgb rounds up).
inline __m128i floor_avg8(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Luma, bS below 4, 16 lines. tc0 holds signed bytes, -1 where bS is 0.
// Returns false when no lane is filtered (nothing changed).
inline bool luma_normal8(__m128i p2, __m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, __m128i q2,
                         __m128i alpha, __m128i beta, __m128i tc0) {
    const __m128i on = filtered_lanes8(p1, p0, q0, q1, alpha, beta, tc0);
    if (_mm_movemask_epi8(on) == 0) return false;
    const __m128i ap = _mm_and_si128(on, below8(p2, p0, beta));
    const __m128i aq = _mm_and_si128(on, below8(q2, q0, beta));
    const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tc0, ap), aq);  // masks are -1
    // p1 + clip(-tc0, tc0, (p2 + avg - 2 p1) >> 1) is (p2 + avg) >> 1 kept
    // within p1 -+ tc0; both use the unfiltered p0 and q0.
    const __m128i avg = _mm_avg_epu8(p0, q0);
    const __m128i np1 = _mm_min_epu8(_mm_max_epu8(floor_avg8(p2, avg), _mm_subs_epu8(p1, tc0)),
                                     _mm_adds_epu8(p1, tc0));
    const __m128i nq1 = _mm_min_epu8(_mm_max_epu8(floor_avg8(q2, avg), _mm_subs_epu8(q1, tc0)),
                                     _mm_adds_epu8(q1, tc0));
    apply_delta8(p1, p0, q0, q1, tc, on);
    p1 = select8(ap, np1, p1);
    q1 = select8(aq, nq1, q1);
    return true;
}

// Chroma, bS below 4: only p0 and q0 change.
inline bool chroma_normal8(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i alpha,
                           __m128i beta, __m128i tc0) {
    const __m128i on = filtered_lanes8(p1, p0, q0, q1, alpha, beta, tc0);
    if (_mm_movemask_epi8(on) == 0) return false;
    apply_delta8(p1, p0, q0, q1, _mm_sub_epi8(tc0, _mm_set1_epi8(-1)), on);
    return true;
}

// tC0 per lane as signed bytes, -1 where bS is 0; bS 4 counts as 3. `bs`
// holds each lane's bS, t1..t3 each lane's tC0 for bS 1..3.
inline __m128i lane_tc0_8(__m128i bs, __m128i t1, __m128i t2, __m128i t3) {
    const __m128i b = _mm_min_epu8(bs, _mm_set1_epi8(3));
    const __m128i by_bs =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(1)), t1),
                     _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(2)), t2),
                                  _mm_and_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(3)), t3)));
    return _mm_or_si128(by_bs, _mm_cmpeq_epi8(b, _mm_setzero_si128()));
}

// The table row of indexA (tC0 for bS 0..3) with each byte repeated four
// times: 32-bit lane k holds the tC0 of bS k.
inline __m128i tc0_row(int index_a) {
    int32_t row;
    std::memcpy(&row, &tc0_table[index_a * 4], 4);
    const __m128i x = _mm_cvtsi32_si128(row);
    const __m128i doubled = _mm_unpacklo_epi8(x, x);
    return _mm_unpacklo_epi16(doubled, doubled);
}

// tC0 of the 16 lines (or columns) of one luma edge, bS byte j for lanes
// 4j..4j+3.
inline __m128i luma_edge_tc0(bs_word word, int index_a) {
    const __m128i row = tc0_row(index_a);
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(word));
    const __m128i doubled = _mm_unpacklo_epi8(b, b);
    return lane_tc0_8(_mm_unpacklo_epi16(doubled, doubled), _mm_shuffle_epi32(row, 0x55),
                      _mm_shuffle_epi32(row, 0xaa), _mm_shuffle_epi32(row, 0xff));
}

// Eight lines of 8 bytes from p to column pairs (see rows_to_column_pairs).
inline void column_pairs(const uint8_t* p, int32_t stride, __m128i c[4]) {
    __m128i r[8];
    for (int l = 0; l < 8; ++l)
        r[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + l * stride));
    rows_to_column_pairs(r, c);
}

// The four low bytes of each 32-bit lane of v to four lines.
inline void store_lines4(uint8_t* p, int32_t stride, __m128i v) {
    for (int l = 0; l < 4; ++l) {
        const int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(p + l * stride, &x, 4);
        v = _mm_srli_si128(v, 4);
    }
}

// One vertical luma edge of 16 lines at pix, bS byte j for lines 4j..4j+3.
// Out of line (and so the horizontal one): inlined into the loop over the
// four edges, the line addresses of all of them are set up at once and
// spilled, which costs more than the calls.
__attribute__((noinline)) void luma_vert_edge(uint8_t* pix, int32_t stride, const uint8_t* pair,
                                              bs_word word) {
    const int alpha_value = alpha_table[pair[0]];
    const int beta_value = beta_table[pair[1]];
    if (alpha_value == 0 || beta_value == 0) return;  // no line passes
    const __m128i tc0 = luma_edge_tc0(word, pair[0]);
    __m128i top[4], bottom[4];
    column_pairs(pix - 4, stride, top);
    column_pairs(pix - 4 + 8 * stride, stride, bottom);
    const __m128i p2 = _mm_unpackhi_epi64(top[0], bottom[0]);
    __m128i p1 = _mm_unpacklo_epi64(top[1], bottom[1]);
    __m128i p0 = _mm_unpackhi_epi64(top[1], bottom[1]);
    __m128i q0 = _mm_unpacklo_epi64(top[2], bottom[2]);
    __m128i q1 = _mm_unpackhi_epi64(top[2], bottom[2]);
    const __m128i q2 = _mm_unpacklo_epi64(top[3], bottom[3]);
    if (!luma_normal8(p2, p1, p0, q0, q1, q2, _mm_set1_epi8(static_cast<char>(alpha_value)),
                      _mm_set1_epi8(static_cast<char>(beta_value)), tc0)) {
        return;
    }
    // p1 p0 q0 q1 of each line back as 4 bytes.
    const __m128i a = _mm_unpacklo_epi8(p1, p0);
    const __m128i b = _mm_unpacklo_epi8(q0, q1);
    const __m128i c = _mm_unpackhi_epi8(p1, p0);
    const __m128i d = _mm_unpackhi_epi8(q0, q1);
    uint8_t* out = pix - 2;
    store_lines4(out, stride, _mm_unpacklo_epi16(a, b));
    store_lines4(out + 4 * stride, stride, _mm_unpackhi_epi16(a, b));
    store_lines4(out + 8 * stride, stride, _mm_unpacklo_epi16(c, d));
    store_lines4(out + 12 * stride, stride, _mm_unpackhi_epi16(c, d));
}

// One horizontal luma edge of 16 columns at pix, bS byte j for columns
// 4j..4j+3.
__attribute__((noinline)) void luma_horz_edge(uint8_t* pix, int32_t stride, const uint8_t* pair,
                                              bs_word word) {
    const int alpha_value = alpha_table[pair[0]];
    const int beta_value = beta_table[pair[1]];
    if (alpha_value == 0 || beta_value == 0) return;
    const __m128i tc0 = luma_edge_tc0(word, pair[0]);
    auto row = [&](int i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + i * stride));
    };
    __m128i p1 = row(-2), p0 = row(-1), q0 = row(0), q1 = row(1);
    if (!luma_normal8(row(-3), p1, p0, q0, q1, row(2),
                      _mm_set1_epi8(static_cast<char>(alpha_value)),
                      _mm_set1_epi8(static_cast<char>(beta_value)), tc0)) {
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix - 2 * stride), p1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix - stride), p0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix), q0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + stride), q1);
}

// The taps of clause 8.7.2.4 in 16-bit lanes from v = p3 p2 p1 p0 q0 q1 q2
// q3: out = p0, p1, p2 of the strong filter, p0 of the weak one, then the
// same four for q.
inline void strong_taps16(const __m128i v[8], __m128i out[8]) {
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3];
    const __m128i q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m128i p0q0 = _mm_add_epi16(p0, q0);
    const __m128i sp = _mm_add_epi16(p1, p0q0);  // p1 + p0 + q0
    const __m128i sq = _mm_add_epi16(q1, p0q0);  // q1 + q0 + p0
    auto taps = [&](__m128i x3, __m128i x2, __m128i x1, __m128i x0, __m128i y1, __m128i sx,
                    __m128i* o) {
        o[0] = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(x2, y1), _mm_add_epi16(_mm_slli_epi16(sx, 1), four)), 3);
        o[1] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x2, sx), two), 2);
        o[2] = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(x3, x2), 1), x2),
                          _mm_add_epi16(sx, four)),
            3);
        o[3] = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x1, 1), x0), _mm_add_epi16(y1, two)), 2);
    };
    taps(p3, p2, p1, p0, q1, sp, out);
    taps(q3, q2, q1, q0, p1, sq, out + 4);
}

// Luma, bS 4, on 16 lines (or columns) p3..q3 in r[0..7], byte lanes; the
// taps are worked out in two 16-bit halves. Returns false when no lane is
// filtered.
inline bool luma_strong8(__m128i r[8], int alpha_value, int beta_value) {
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(alpha_value));
    const __m128i beta = _mm_set1_epi8(static_cast<char>(beta_value));
    const __m128i on = filtered_lanes8(r[2], r[3], r[4], r[5], alpha, beta, _mm_setzero_si128());
    if (_mm_movemask_epi8(on) == 0) return false;
    const __m128i small = _mm_and_si128(
        on, below8(r[3], r[4], _mm_set1_epi8(static_cast<char>((alpha_value >> 2) + 2))));
    const __m128i ap = _mm_and_si128(small, below8(r[1], r[3], beta));
    const __m128i aq = _mm_and_si128(small, below8(r[6], r[4], beta));
    const __m128i zero = _mm_setzero_si128();
    __m128i lo[8], hi[8], lo_out[8], hi_out[8], t[8];
    for (int i = 0; i < 8; ++i) {
        lo[i] = _mm_unpacklo_epi8(r[i], zero);
        hi[i] = _mm_unpackhi_epi8(r[i], zero);
    }
    strong_taps16(lo, lo_out);
    strong_taps16(hi, hi_out);
    for (int i = 0; i < 8; ++i) t[i] = _mm_packus_epi16(lo_out[i], hi_out[i]);
    r[3] = select8(on, select8(ap, t[0], t[3]), r[3]);
    r[2] = select8(ap, t[1], r[2]);
    r[1] = select8(ap, t[2], r[1]);
    r[4] = select8(on, select8(aq, t[4], t[7]), r[4]);
    r[5] = select8(aq, t[5], r[5]);
    r[6] = select8(aq, t[6], r[6]);
    return true;
}

// Chroma, bS 4, byte lanes: (2 p1 + p0 + q1 + 2) >> 2 is the rounded-up
// mean of p1 and the rounded-down mean of p0 and q1 (and so for q0).
inline bool chroma_strong8(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, const uint8_t* pair) {
    const __m128i on =
        filtered_lanes8(p1, p0, q0, q1, _mm_set1_epi8(static_cast<char>(alpha_table[pair[0]])),
                        _mm_set1_epi8(static_cast<char>(beta_table[pair[1]])), _mm_setzero_si128());
    if (_mm_movemask_epi8(on) == 0) return false;
    p0 = select8(on, _mm_avg_epu8(p1, floor_avg8(p0, q1)), p0);
    q0 = select8(on, _mm_avg_epu8(q1, floor_avg8(q0, p1)), q0);
    return true;
}

// Thresholds and tC0 of the two chroma edges of an MB side by side: the
// first edge in lanes 0..7, the second in 8..15, bS byte j for lanes 2j and
// 2j + 1 of its edge. A second edge of bS 0 gets -1 throughout.
struct chroma_pair_limits {
    __m128i alpha, beta, tc0;
};

inline chroma_pair_limits chroma_limits(const uint8_t* first, const uint8_t* second,
                                        const bs_word* bs) {
    chroma_pair_limits l;
    // 32-bit lanes: tC0 of bS 0, 1 (first, second), then of bS 2, 3.
    const __m128i a = tc0_row(first[0]), b = tc0_row(second[0]);
    const __m128i low = _mm_unpacklo_epi32(a, b), high = _mm_unpackhi_epi32(a, b);
    const __m128i words = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(bs[0])),
                                             _mm_cvtsi32_si128(static_cast<int>(bs[1])));
    l.tc0 = lane_tc0_8(_mm_unpacklo_epi8(words, words), _mm_shuffle_epi32(low, 0xfa),
                       _mm_shuffle_epi32(high, 0x50), _mm_shuffle_epi32(high, 0xfa));
    l.alpha = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(alpha_table[first[0]])),
                                 _mm_set1_epi8(static_cast<char>(alpha_table[second[0]])));
    l.beta = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(beta_table[first[1]])),
                                _mm_set1_epi8(static_cast<char>(beta_table[second[1]])));
    return l;
}

}  // namespace

void filter_luma_vert_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                  const bs_word* bs) {
    for (int k = 0; k < 4; ++k) {
        if (bs[k] != 0) luma_vert_edge(pix + 4 * k, stride, k == 0 ? idx : idx + 2, bs[k]);
    }
}

void filter_luma_vert_normal_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                       const bs_word* bs) {
    if (bs[0] == 0) return;
    uint8_t b[4];
    std::memcpy(b, &bs[0], 4);
    luma_vert_group(pix, stride, idx, b, 2);
}

void filter_luma_horz_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                  const bs_word* bs) {
    for (int k = 0; k < 4; ++k) {
        if (bs[k] != 0) luma_horz_edge(pix + 4 * k * stride, stride, k == 0 ? idx : idx - 2, bs[k]);
    }
}

namespace {

// Rows 0 and 4 at once: the lines one filters (rows -2..1) and the other
// reads (rows 2..5) do not overlap. Without the top edge, rows -2 and -1 are
// neither read nor written back: at the picture's top they are another
// plane's last lines, which a worker may be reconstructing meanwhile (the
// low half then repeats the inner edge's lines, unfiltered at strength 0).
[[gnu::always_inline]] inline void chroma_horz_normal_with(uint8_t* pix, int32_t stride, bool top,
                                                           const chroma_pair_limits& l) {
    auto rows = [&](int i) {
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + (top ? i : i + 4) * stride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + (i + 4) * stride)));
    };
    __m128i p0 = rows(-1), q0 = rows(0);
    if (!chroma_normal8(rows(-2), p0, q0, rows(1), l.alpha, l.beta, l.tc0)) return;
    if (top) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pix - stride), p0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pix), q0);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + 3 * stride), _mm_unpackhi_epi64(p0, p0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + 4 * stride), _mm_unpackhi_epi64(q0, q0));
}

}  // namespace

void filter_chroma_horz_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs) {
    if ((bs[0] | bs[1]) == 0) return;
    chroma_horz_normal_with(pix, stride, bs[0] != 0, chroma_limits(idx, idx - 2, bs));
}

void filter_chroma_horz_normal_pair_sse2(uint8_t* cb, uint8_t* cr, int32_t stride,
                                         const uint8_t* idx, const bs_word* bs) {
    if ((bs[0] | bs[1]) == 0) return;
    const chroma_pair_limits l = chroma_limits(idx, idx - 2, bs);
    chroma_horz_normal_with(cb, stride, bs[0] != 0, l);
    chroma_horz_normal_with(cr, stride, bs[0] != 0, l);
}

namespace {

// The inner edge alone (the left edge has bS 0), from the MB's own columns
// 0..7, in lanes 0..7; lanes 8..15 take bS 0 and change nothing.
[[gnu::always_inline]] inline void chroma_inner_vert_with(uint8_t* pix, int32_t stride,
                                                          const chroma_pair_limits& l) {
    __m128i c[4];
    column_pairs(pix, stride, c);
    const __m128i p1 = _mm_unpacklo_epi64(c[1], c[1]);  // column 2
    __m128i p0 = _mm_unpackhi_epi64(c[1], c[1]);
    __m128i q0 = _mm_unpacklo_epi64(c[2], c[2]);
    const __m128i q1 = _mm_unpackhi_epi64(c[2], c[2]);  // column 5
    if (!chroma_normal8(p1, p0, q0, q1, l.alpha, l.beta, l.tc0)) return;
    // Columns 3 and 4 of each line.
    alignas(16) uint16_t pairs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi8(p0, q0));
    for (int line = 0; line < 8; ++line) std::memcpy(pix + line * stride + 3, &pairs[line], 2);
}

// Columns 0 and 4 at once (they do not overlap either), from one
// transposition of columns -2..5.
[[gnu::always_inline]] inline void chroma_both_vert_with(uint8_t* pix, int32_t stride,
                                                         const chroma_pair_limits& l) {
    __m128i c[4];
    column_pairs(pix - 2, stride, c);
    const __m128i p1 = _mm_unpacklo_epi64(c[0], c[2]);  // columns -2 and 2
    __m128i p0 = _mm_unpackhi_epi64(c[0], c[2]);
    __m128i q0 = _mm_unpacklo_epi64(c[1], c[3]);
    const __m128i q1 = _mm_unpackhi_epi64(c[1], c[3]);
    if (!chroma_normal8(p1, p0, q0, q1, l.alpha, l.beta, l.tc0)) return;
    // Back to eight lines of columns -2..5.
    const __m128i a = _mm_unpacklo_epi8(p1, p0);
    const __m128i b = _mm_unpacklo_epi8(q0, q1);
    const __m128i e = _mm_unpackhi_epi8(p1, p0);
    const __m128i f = _mm_unpackhi_epi8(q0, q1);
    const __m128i left_top = _mm_unpacklo_epi16(a, b), left_bottom = _mm_unpackhi_epi16(a, b);
    const __m128i right_top = _mm_unpacklo_epi16(e, f), right_bottom = _mm_unpackhi_epi16(e, f);
    const __m128i lines[4] = {_mm_unpacklo_epi32(left_top, right_top),
                              _mm_unpackhi_epi32(left_top, right_top),
                              _mm_unpacklo_epi32(left_bottom, right_bottom),
                              _mm_unpackhi_epi32(left_bottom, right_bottom)};
    uint8_t* out = pix - 2;
    for (int k = 0; k < 4; ++k) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * k * stride), lines[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (2 * k + 1) * stride),
                         _mm_unpackhi_epi64(lines[k], lines[k]));
    }
}

}  // namespace

// Without the left edge, columns -2 and -1 stay untouched (at the picture's
// top left they are another plane's last samples).
void filter_chroma_vert_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs) {
    if ((bs[0] | bs[1]) == 0) return;
    if (bs[0] == 0) {
        const bs_word inner[2] = {bs[1], 0};
        chroma_inner_vert_with(pix, stride, chroma_limits(idx + 2, idx + 2, inner));
        return;
    }
    chroma_both_vert_with(pix, stride, chroma_limits(idx, idx + 2, bs));
}

void filter_chroma_vert_normal_pair_sse2(uint8_t* cb, uint8_t* cr, int32_t stride,
                                         const uint8_t* idx, const bs_word* bs) {
    if ((bs[0] | bs[1]) == 0) return;
    if (bs[0] == 0) {
        const bs_word inner[2] = {bs[1], 0};
        const chroma_pair_limits l = chroma_limits(idx + 2, idx + 2, inner);
        chroma_inner_vert_with(cb, stride, l);
        chroma_inner_vert_with(cr, stride, l);
        return;
    }
    const chroma_pair_limits l = chroma_limits(idx, idx + 2, bs);
    chroma_both_vert_with(cb, stride, l);
    chroma_both_vert_with(cr, stride, l);
}

void filter_luma_horz_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    const int alpha_value = alpha_table[idx[0]];
    const int beta_value = beta_table[idx[1]];
    if (alpha_value == 0 || beta_value == 0) return;  // no line passes
    __m128i r[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (i - 4) * stride));
    }
    if (!luma_strong8(r, alpha_value, beta_value)) return;
    for (int i = 1; i < 7; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (i - 4) * stride), r[i]);
    }
}

void filter_chroma_horz_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    __m128i p0 = load8(pix - stride), q0 = load8(pix);
    if (!chroma_strong(load8(pix - 2 * stride), p0, q0, load8(pix + stride), idx)) return;
    store8(pix - stride, p0);
    store8(pix, q0);
}

// Columns -2..5 of the 8 lines transposed (2..5 lie inside the MB); only
// p0 and q0 are written back, as one 2-byte pair per line.
void filter_chroma_vert_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    __m128i c[4];
    column_pairs(pix - 2, stride, c);
    __m128i p0 = _mm_unpackhi_epi64(c[0], c[0]), q0 = c[1];
    if (!chroma_strong8(c[0], p0, q0, _mm_unpackhi_epi64(c[1], c[1]), idx)) return;
    const __m128i pairs = _mm_unpacklo_epi8(p0, q0);
    const uint64_t lines[2] = {
        static_cast<uint64_t>(_mm_cvtsi128_si64(pairs)),
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pairs, pairs)))};
    uint8_t* out = pix - 1;
    for (int l = 0; l < 8; ++l) {
        const uint16_t x = static_cast<uint16_t>(lines[l >> 2] >> (16 * (l & 3)));
        std::memcpy(out + l * stride, &x, 2);
    }
}

void filter_luma_vert_strong_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    __m128i r[8], c[8];
    for (int l = 0; l < 8; ++l) {
        r[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix - 4 + l * stride));
    }
    transpose_in(r, c);
    if (luma_strong(c, idx)) transpose_out(c, pix - 4, stride);
}

// The macroblock's left edge, 16 lines at once from two transpositions of
// 8 lines; written back whole (p3 and q3 unchanged) when a line is filtered.
void filter_luma_vert_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    const int alpha_value = alpha_table[idx[0]];
    const int beta_value = beta_table[idx[1]];
    if (alpha_value == 0 || beta_value == 0) return;
    __m128i top[4], bottom[4], c[8];
    column_pairs(pix - 4, stride, top);
    column_pairs(pix - 4 + 8 * stride, stride, bottom);
    for (int k = 0; k < 4; ++k) {
        c[2 * k] = _mm_unpacklo_epi64(top[k], bottom[k]);
        c[2 * k + 1] = _mm_unpackhi_epi64(top[k], bottom[k]);
    }
    if (!luma_strong8(c, alpha_value, beta_value)) return;
    uint8_t* out = pix - 4;
    for (int half = 0; half < 2; ++half) {
        auto interleave = [half](__m128i a, __m128i b) {
            return half == 0 ? _mm_unpacklo_epi8(a, b) : _mm_unpackhi_epi8(a, b);
        };
        const __m128i a0 = interleave(c[0], c[1]), a1 = interleave(c[2], c[3]);
        const __m128i a2 = interleave(c[4], c[5]), a3 = interleave(c[6], c[7]);
        const __m128i p_top = _mm_unpacklo_epi16(a0, a1), p_bottom = _mm_unpackhi_epi16(a0, a1);
        const __m128i q_top = _mm_unpacklo_epi16(a2, a3), q_bottom = _mm_unpackhi_epi16(a2, a3);
        const __m128i lines[4] = {
            _mm_unpacklo_epi32(p_top, q_top), _mm_unpackhi_epi32(p_top, q_top),
            _mm_unpacklo_epi32(p_bottom, q_bottom), _mm_unpackhi_epi32(p_bottom, q_bottom)};
        for (int k = 0; k < 4; ++k) {
            uint8_t* line = out + (8 * half + 2 * k) * stride;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line), lines[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + stride),
                             _mm_unpackhi_epi64(lines[k], lines[k]));
        }
    }
}

void filter_chroma_vert_strong_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    __m128i p1, p0, q0, q1;
    load_chroma_vert(pix, stride, p1, p0, q0, q1, 4);
    if (!chroma_strong(p1, p0, q0, q1, idx)) return;
    store_chroma_vert(pix, stride, p0, q0, 4);
}

// One bS byte per line.
void filter_chroma_vert_normal_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                         const bs_word* bs) {
    if (bs[0] == 0) return;
    uint8_t b[4];
    std::memcpy(b, &bs[0], 4);
    __m128i p1, p0, q0, q1;
    load_chroma_vert(pix, stride, p1, p0, q0, q1, 4);
    const __m128i tc0 = lane_tc0(b, 1, idx[0], 4);
    if (!chroma_normal(p1, p0, q0, q1, idx, tc0)) return;
    store_chroma_vert(pix, stride, p0, q0, 4);
}

}  // namespace vcodec
