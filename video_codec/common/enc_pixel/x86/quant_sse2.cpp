#include <emmintrin.h>

#include "video_codec/common/enc_pixel/x86/enc_pixel_sse2.h"

namespace vcodec {

namespace {

// Transposes each of the two 4x4 blocks that four registers hold side by
// side (lanes 0-3 and 4-7).
inline void transpose_pair(const __m128i a[4], __m128i c[4]) {
    const __m128i t0 = _mm_unpacklo_epi16(a[0], a[1]), t1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i t2 = _mm_unpacklo_epi16(a[2], a[3]), t3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    c[0] = _mm_unpacklo_epi64(u0, u2);
    c[1] = _mm_unpackhi_epi64(u0, u2);
    c[2] = _mm_unpacklo_epi64(u1, u3);
    c[3] = _mm_unpackhi_epi64(u1, u3);
}

// One step of the forward core transform across four registers.
inline void core_step(const __m128i x[4], __m128i y[4]) {
    const __m128i s03 = _mm_add_epi16(x[0], x[3]), d03 = _mm_sub_epi16(x[0], x[3]);
    const __m128i s12 = _mm_add_epi16(x[1], x[2]), d12 = _mm_sub_epi16(x[1], x[2]);
    y[0] = _mm_add_epi16(s03, s12);
    y[1] = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
    y[2] = _mm_sub_epi16(s03, s12);
    y[3] = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

// Coefficients of two side-by-side blocks, row k of both in out[k]. The
// transform is exact in 16 bits (8-bit residuals give at most 9180), so the
// order of the two steps does not matter.
inline void forward_pair(const __m128i rows[4], __m128i out[4]) {
    __m128i v[4], c[4], h[4];
    core_step(rows, v);
    transpose_pair(v, c);
    core_step(c, h);
    transpose_pair(h, out);
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The flat multipliers and rounding offsets, built once: multipliers of
// rows 0 and 2 (classes a, b alternating) and of rows 1 and 3 (b, c), by
// QP % 6; offsets by intra flag and QP / 6.
struct flat_constants {
    __m128i mf_even[6], mf_odd[6];
    int32_t offset[2][9];
    flat_constants() {
        for (int r = 0; r < 6; ++r) {
            const int32_t* m = quant_mf4x4[r];  // both even, both odd, mixed
            const int16_t a = int16_t(m[0]), c = int16_t(m[1]), b = int16_t(m[2]);
            mf_even[r] = _mm_setr_epi16(a, b, a, b, a, b, a, b);
            mf_odd[r] = _mm_setr_epi16(b, c, b, c, b, c, b, c);
        }
        for (int intra = 0; intra < 2; ++intra)
            for (int q = 0; q < 9; ++q) offset[intra][q] = quant_offset_4x4(q, intra);
    }
};

const flat_constants& flat() {
    static const flat_constants constants;
    return constants;
}

struct quantiser {
    __m128i mf_even, mf_odd;
    __m128i offset, shift, limit;
    quantiser(int qp, int intra, int level_limit) {
        const flat_constants& k = flat();
        mf_even = k.mf_even[qp % 6];
        mf_odd = k.mf_odd[qp % 6];
        offset = _mm_set1_epi32(k.offset[intra ? 1 : 0][qp / 6]);
        shift = _mm_cvtsi32_si128(15 + qp / 6);
        limit = _mm_set1_epi16(int16_t(level_limit));
    }
    // sign(x) * min((|x| * mf + offset) >> shift, limit); the products fit in
    // 31 bits.
    __m128i row(__m128i x, __m128i mf) const {
        const __m128i sign = _mm_srai_epi16(x, 15);
        const __m128i mag = abs16(x);
        const __m128i lo = _mm_mullo_epi16(mag, mf), hi = _mm_mulhi_epu16(mag, mf);
        const __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offset), shift);
        const __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offset), shift);
        const __m128i q = _mm_min_epi16(_mm_packs_epi32(p0, p1), limit);
        return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
    }
};

// Quantised rows of the two blocks; `raw0` gets the unquantised row 0.
inline void quantise_pair(const __m128i rows[4], int qp, int intra, int level_limit, __m128i q[4],
                          __m128i* raw0) {
    __m128i coef[4];
    forward_pair(rows, coef);
    const quantiser z(qp, intra, level_limit);
    for (int k = 0; k < 4; ++k) q[k] = z.row(coef[k], (k & 1) ? z.mf_odd : z.mf_even);
    *raw0 = coef[0];
}

// Bit 0: a counted level of the left block is non-zero; bit 1: the right.
inline int nonzero_bits(const __m128i q[4], __m128i row0_mask) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(q[0], row0_mask), q[1]), _mm_or_si128(q[2], q[3]));
    const int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128()));
    return ((zero & 0xFF) != 0xFF ? 1 : 0) | ((zero & 0xFF00) != 0xFF00 ? 2 : 0);
}

inline void store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

int quant_4x4_pair_sse2(int16_t* coef, const int16_t* residual, int qp, int intra,
                        int16_t* const* dc, quant_mul_class, int level_limit) {
    __m128i rows[4], q[4], raw0;
    for (int k = 0; k < 4; ++k)
        rows[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 16 * k));
    quantise_pair(rows, qp, intra, level_limit, q, &raw0);
    const __m128i all = _mm_set1_epi16(-1);
    const int bits = nonzero_bits(q, dc ? _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1) : all);
    store(coef, _mm_unpacklo_epi64(q[0], q[1]));
    store(coef + 8, _mm_unpacklo_epi64(q[2], q[3]));
    store(coef + 16, _mm_unpackhi_epi64(q[0], q[1]));
    store(coef + 24, _mm_unpackhi_epi64(q[2], q[3]));
    if (dc) {
        // The DC stays unquantised, in place and through the pointers.
        coef[0] = *dc[0] = int16_t(_mm_extract_epi16(raw0, 0));
        coef[16] = *dc[1] = int16_t(_mm_extract_epi16(raw0, 4));
    }
    return bits;
}

int quant_4x4_sse2(int16_t* coef, const int16_t* residual, int qp, int intra, quant_mul_class,
                   int level_limit) {
    // The block in the left half; the right half stays zero.
    __m128i rows[4], q[4], raw0;
    for (int k = 0; k < 4; ++k)
        rows[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(residual + 16 * k));
    quantise_pair(rows, qp, intra, level_limit, q, &raw0);
    store(coef, _mm_unpacklo_epi64(q[0], q[1]));
    store(coef + 8, _mm_unpacklo_epi64(q[2], q[3]));
    return nonzero_bits(q, _mm_set1_epi16(-1)) & 1;
}

}  // namespace vcodec
