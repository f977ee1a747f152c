// Eight lines (or columns) of one edge at a time in 16-bit lanes. Vertical
// edges are transposed in and out; lanes whose line is not filtered keep
// their samples, and a group with no lane to filter is not written.
#include "video_codec/common/deblock/x86/deblock_sse2.h"

#include <emmintrin.h>

#include <cstring>

#include "video_codec/common/deblock/deblock_tables.h"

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
inline __m128i lane_tc0(const uint8_t* bs_bytes, int lanes_per_byte, int index_a,
                        int lanes = 8) {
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

inline void store_chroma_vert(uint8_t* q, int32_t stride, __m128i p0, __m128i q0,
                              int lines = 8) {
    // p0 and q0 of a line are neighbours: one 2-byte store per line.
    alignas(16) uint16_t pairs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs),
                    _mm_unpacklo_epi8(_mm_packus_epi16(p0, p0), _mm_packus_epi16(q0, q0)));
    for (int l = 0; l < lines; ++l) std::memcpy(q + l * stride - 1, &pairs[l], 2);
}

inline bool any_bs(const uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (b[i] != 0) return true;
    }
    return false;
}

// 8 rows of 8 bytes (the low halves of r[0..7]) to 8 columns of 16-bit lanes.
inline void transpose_in(const __m128i r[8], __m128i c[8]) {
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

// 8 columns of a horizontal luma edge at pix (q0 of the first column).
void luma_horz_group(uint8_t* pix, int32_t stride, const uint8_t* pair, const uint8_t* bs_bytes) {
    const __m128i tc0 = lane_tc0(bs_bytes, 4, pair[0]);
    __m128i p1 = load8(pix - 2 * stride), p0 = load8(pix - stride);
    __m128i q0 = load8(pix), q1 = load8(pix + stride);
    if (!luma_normal(load8(pix - 3 * stride), p1, p0, q0, q1, load8(pix + 2 * stride), pair, tc0)) {
        return;
    }
    store8(pix - 2 * stride, p1);
    store8(pix - stride, p0);
    store8(pix, q0);
    store8(pix + stride, q1);
}

}  // namespace

void filter_luma_vert_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                  const bs_word* bs) {
    for (int k = 0; k < 4; ++k) {
        if (bs[k] == 0) continue;
        uint8_t b[4];
        std::memcpy(b, &bs[k], 4);  // byte j covers lines 4j..4j+3 (little-endian word)
        const uint8_t* pair = k == 0 ? idx : idx + 2;
        for (int g = 0; g < 2; ++g) {
            if (!any_bs(b + 2 * g, 2)) continue;
            luma_vert_group(pix + 4 * k + 8 * g * stride, stride, pair, b + 2 * g, 4);
        }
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
        if (bs[k] == 0) continue;
        uint8_t b[4];
        std::memcpy(b, &bs[k], 4);
        const uint8_t* pair = k == 0 ? idx : idx - 2;
        for (int h = 0; h < 2; ++h) {
            if (!any_bs(b + 2 * h, 2)) continue;
            luma_horz_group(pix + 4 * k * stride + 8 * h, stride, pair, b + 2 * h);
        }
    }
}

void filter_chroma_horz_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs) {
    for (int k = 0; k < 2; ++k) {
        if (bs[k] == 0) continue;
        uint8_t b[4];
        std::memcpy(b, &bs[k], 4);
        const uint8_t* pair = k == 0 ? idx : idx - 2;
        uint8_t* q = pix + 4 * k * stride;
        const __m128i tc0 = lane_tc0(b, 2, pair[0]);
        __m128i p0 = load8(q - stride), q0 = load8(q);
        if (!chroma_normal(load8(q - 2 * stride), p0, q0, load8(q + stride), pair, tc0)) continue;
        store8(q - stride, p0);
        store8(q, q0);
    }
}

void filter_chroma_vert_normal_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs) {
    for (int k = 0; k < 2; ++k) {
        if (bs[k] == 0) continue;
        uint8_t b[4];
        std::memcpy(b, &bs[k], 4);
        const uint8_t* pair = k == 0 ? idx : idx + 2;
        uint8_t* q = pix + 4 * k;
        __m128i p1, p0, q0, q1;
        load_chroma_vert(q, stride, p1, p0, q0, q1);
        const __m128i tc0 = lane_tc0(b, 2, pair[0]);
        if (!chroma_normal(p1, p0, q0, q1, pair, tc0)) continue;
        store_chroma_vert(q, stride, p0, q0);
    }
}

void filter_luma_horz_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    for (int h = 0; h < 2; ++h) {
        uint8_t* q = pix + 8 * h;
        __m128i r[8];
        for (int i = 0; i < 8; ++i) r[i] = load8(q + (i - 4) * stride);
        if (!luma_strong(r, idx)) continue;
        for (int i = 1; i < 7; ++i) store8(q + (i - 4) * stride, r[i]);
    }
}

void filter_chroma_horz_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    __m128i p0 = load8(pix - stride), q0 = load8(pix);
    if (!chroma_strong(load8(pix - 2 * stride), p0, q0, load8(pix + stride), idx)) return;
    store8(pix - stride, p0);
    store8(pix, q0);
}

void filter_chroma_vert_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    __m128i p1, p0, q0, q1;
    load_chroma_vert(pix, stride, p1, p0, q0, q1);
    if (!chroma_strong(p1, p0, q0, q1, idx)) return;
    store_chroma_vert(pix, stride, p0, q0);
}

void filter_luma_vert_strong_half_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    __m128i r[8], c[8];
    for (int l = 0; l < 8; ++l) {
        r[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix - 4 + l * stride));
    }
    transpose_in(r, c);
    if (luma_strong(c, idx)) transpose_out(c, pix - 4, stride);
}

// The macroblock's left edge as two groups of 8 lines, each written only
// when one of its lines is filtered.
void filter_luma_vert_strong_sse2(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    filter_luma_vert_strong_half_sse2(pix, stride, idx);
    filter_luma_vert_strong_half_sse2(pix + 8 * stride, stride, idx);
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
