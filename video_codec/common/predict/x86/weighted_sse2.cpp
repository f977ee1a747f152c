// SSE2 forms of the weighting kernels. Weights and offsets stay within the
// ranges the slice header allows (-128..127, implicit weights -64..128) and
// the denominator within 0..7, so one-list sums fit 16 bits and two-list
// sums, formed in 32 bits, fit 16 bits again after their shift: saturating
// packs change nothing and the bytes equal the portable forms'.
#include <emmintrin.h>

#include <cstring>

#include "video_codec/common/predict/x86/dsp_sse2.h"

namespace vcodec {

namespace {

inline __m128i load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4(uint8_t* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// Eight samples (16-bit) weighted from one list.
inline __m128i uni8(__m128i p, __m128i w, __m128i bias, __m128i shift, __m128i off) {
    const __m128i v = _mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(p, w), bias), shift);
    return _mm_add_epi16(v, off);
}

// Eight sample pairs, given as bytes p0..p7 and q0..q7, weighted from two
// lists: w_lo and w_hi hold (w, w2) pairs for the first and last four.
inline __m128i bi8(__m128i p, __m128i q, __m128i w_lo, __m128i w_hi, __m128i round, __m128i shift,
                   __m128i off) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pq = _mm_unpacklo_epi8(p, q);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pq, zero), w_lo);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pq, zero), w_hi);
    lo = _mm_sra_epi32(_mm_add_epi32(lo, round), shift);
    hi = _mm_sra_epi32(_mm_add_epi32(hi, round), shift);
    return _mm_add_epi16(_mm_packs_epi32(lo, hi), off);
}

inline __m128i weight_pair(int16_t w, int16_t w2) {
    return _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(w2)) << 16) | static_cast<uint16_t>(w)));
}

}  // namespace

void avg_16x16_sse2(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride,
                    const uint8_t* b, int32_t b_stride) {
    for (int r = 0; r < 16; ++r, dst += dst_stride, a += a_stride, b += b_stride) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    }
}

void avg_8x8_sse2(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride,
                  const uint8_t* b, int32_t b_stride) {
    for (int r = 0; r < 8; ++r, dst += dst_stride, a += a_stride, b += b_stride) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst),
                         _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
    }
}

void wp_luma_uni_sse2(const wp_block* b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_set1_epi16(b->weight[0]);
    const __m128i bias = _mm_set1_epi16(b->bias);
    const __m128i off = _mm_set1_epi16(b->offset[0]);
    const __m128i shift = _mm_cvtsi32_si128(b->log2_denom);
    uint8_t* p = b->pred;
    for (int r = 0; r < 8; r += 2) {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i*>(p)), zero);
        const __m128i c =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i*>(p + 16)), zero);
        const __m128i out =
            _mm_packus_epi16(uni8(a, w, bias, shift, off), uni8(c, w, bias, shift, off));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), out);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(out, 8));
        p += 32;
    }
}

void wp_luma_bi_sse2(const wp_block* b) {
    const __m128i w = weight_pair(b->weight[0], b->weight2[0]);
    const __m128i round = _mm_set1_epi32(1 << b->log2_denom);
    const __m128i shift = _mm_cvtsi32_si128(b->log2_denom + 1);
    const __m128i off =
        _mm_set1_epi16(static_cast<int16_t>((b->offset[0] + b->offset2[0] + 1) >> 1));
    uint8_t* p = b->pred;
    const uint8_t* q = b->pred2;
    for (int r = 0; r < 8; ++r) {
        const __m128i v =
            bi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), w, w, round, shift, off);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
        p += 16;
        q += 16;
    }
}

// Chroma: each row's four Cb samples (at pred) and four Cr samples (at
// pred + 8) side by side in one register.
void wp_chroma_uni_sse2(const wp_block* b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w =
        _mm_unpacklo_epi64(_mm_set1_epi16(b->weight[0]), _mm_set1_epi16(b->weight[1]));
    const __m128i off =
        _mm_unpacklo_epi64(_mm_set1_epi16(b->offset[0]), _mm_set1_epi16(b->offset[1]));
    const __m128i bias = _mm_set1_epi16(b->bias);
    const __m128i shift = _mm_cvtsi32_si128(b->log2_denom);
    uint8_t* p = b->pred;
    for (int r = 0; r < 4; ++r) {
        const __m128i s = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(p), load4(p + 8)), zero);
        const __m128i out = _mm_packus_epi16(uni8(s, w, bias, shift, off), zero);
        store4(p, out);
        store4(p + 8, _mm_srli_si128(out, 4));
        p += 16;
    }
}

void wp_chroma_bi_sse2(const wp_block* b) {
    const __m128i w_cb = weight_pair(b->weight[0], b->weight2[0]);
    const __m128i w_cr = weight_pair(b->weight[1], b->weight2[1]);
    const __m128i round = _mm_set1_epi32(1 << b->log2_denom);
    const __m128i shift = _mm_cvtsi32_si128(b->log2_denom + 1);
    const __m128i off = _mm_unpacklo_epi64(
        _mm_set1_epi16(static_cast<int16_t>((b->offset[0] + b->offset2[0] + 1) >> 1)),
        _mm_set1_epi16(static_cast<int16_t>((b->offset[1] + b->offset2[1] + 1) >> 1)));
    uint8_t* p = b->pred;
    const uint8_t* q = b->pred2;
    for (int r = 0; r < 4; ++r) {
        const __m128i v =
            bi8(_mm_unpacklo_epi32(load4(p), load4(p + 8)),
                _mm_unpacklo_epi32(load4(q), load4(q + 8)), w_cb, w_cr, round, shift, off);
        const __m128i out = _mm_packus_epi16(v, v);
        store4(p, out);
        store4(p + 8, _mm_srli_si128(out, 4));
        p += 16;
        q += 16;
    }
}

}  // namespace vcodec
