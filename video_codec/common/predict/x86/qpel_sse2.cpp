// SSE2 quarter-sample kernels: the portable kernels' arithmetic on 4 or 8
// columns at a time, with the six-tap sums in 16-bit lanes (they span
// -2550..10710) and the centre sample's second pass in 32-bit lanes.
#include <emmintrin.h>

#include <cassert>
#include <cstring>

#include "video_codec/common/predict/x86/dsp_sse2.h"

namespace vcodec {

namespace {

// Exactly N (4 or 8) bytes, widened to 16-bit lanes.
template <int N>
inline __m128i load_wide(const uint8_t* p) {
    __m128i v;
    if constexpr (N == 8) {
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        int32_t x;
        std::memcpy(&x, p, 4);
        v = _mm_cvtsi32_si128(x);
    }
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

template <int N>
inline __m128i load_narrow(const uint8_t* p) {
    if constexpr (N == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        int32_t x;
        std::memcpy(&x, p, 4);
        return _mm_cvtsi32_si128(x);
    }
}

template <int N>
inline void store_narrow(uint8_t* p, __m128i v) {
    if constexpr (N == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
        const int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(p, &x, 4);
    }
}

// 5 * (4 * (c + d) - b - e) + a + f in 16-bit lanes.
inline __m128i tap6_16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
    t = _mm_add_epi16(t, _mm_slli_epi16(t, 2));
    return _mm_add_epi16(t, _mm_add_epi16(a, f));
}

// The same in 32-bit lanes.
inline __m128i tap6_32(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    __m128i t = _mm_sub_epi32(_mm_slli_epi32(_mm_add_epi32(c, d), 2), _mm_add_epi32(b, e));
    t = _mm_add_epi32(t, _mm_slli_epi32(t, 2));
    return _mm_add_epi32(t, _mm_add_epi32(a, f));
}

template <int N>
inline __m128i sum_h(const uint8_t* p) {
    return tap6_16(load_wide<N>(p - 2), load_wide<N>(p - 1), load_wide<N>(p), load_wide<N>(p + 1),
                   load_wide<N>(p + 2), load_wide<N>(p + 3));
}

template <int N>
inline __m128i sum_v(const uint8_t* p, int32_t s) {
    return tap6_16(load_wide<N>(p - 2 * s), load_wide<N>(p - s), load_wide<N>(p),
                   load_wide<N>(p + s), load_wide<N>(p + 2 * s), load_wide<N>(p + 3 * s));
}

// Rounded, shifted and clipped to bytes (the low N bytes are valid).
inline __m128i half_bytes(__m128i sum) {
    const __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(v, v);
}

inline __m128i lo32(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i hi32(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// The centre sample j from six horizontal sums of consecutive rows.
inline __m128i centre_bytes(const __m128i* h) {
    const __m128i round = _mm_set1_epi32(512);
    const __m128i lo = _mm_srai_epi32(
        _mm_add_epi32(
            tap6_32(lo32(h[0]), lo32(h[1]), lo32(h[2]), lo32(h[3]), lo32(h[4]), lo32(h[5])), round),
        10);
    const __m128i hi = _mm_srai_epi32(
        _mm_add_epi32(
            tap6_32(hi32(h[0]), hi32(h[1]), hi32(h[2]), hi32(h[3]), hi32(h[4]), hi32(h[5])), round),
        10);
    const __m128i v = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(v, v);
}

enum class term { none, b, h, m, s, full_here, full_right, full_below };

template <term which, int N>
inline __m128i sample(const uint8_t* p, int32_t stride) {
    if constexpr (which == term::b) return half_bytes(sum_h<N>(p));
    if constexpr (which == term::h) return half_bytes(sum_v<N>(p, stride));
    if constexpr (which == term::m) return half_bytes(sum_v<N>(p + 1, stride));
    if constexpr (which == term::s) return half_bytes(sum_h<N>(p + stride));
    if constexpr (which == term::full_here) return load_narrow<N>(p);
    if constexpr (which == term::full_right) return load_narrow<N>(p + 1);
    if constexpr (which == term::full_below) return load_narrow<N>(p + stride);
    return _mm_setzero_si128();
}

template <term first, term with, int N>
void half_columns(const uint8_t* src, int32_t stride, int32_t height, uint8_t* dst,
                  int32_t dst_stride) {
    for (int r = 0; r < height; ++r, src += stride, dst += dst_stride) {
        __m128i u = sample<first, N>(src, stride);
        if constexpr (with != term::none) u = _mm_avg_epu8(u, sample<with, N>(src, stride));
        store_narrow<N>(dst, u);
    }
}

template <term with, int N>
void centre_columns(const uint8_t* src, int32_t stride, int32_t height, uint8_t* dst,
                    int32_t dst_stride) {
    __m128i sums[21];
    for (int r = 0; r < height + 5; ++r) sums[r] = sum_h<N>(src + (r - 2) * stride);
    for (int r = 0; r < height; ++r, src += stride, dst += dst_stride) {
        __m128i u = centre_bytes(sums + r);
        if constexpr (with != term::none) u = _mm_avg_epu8(u, sample<with, N>(src, stride));
        store_narrow<N>(dst, u);
    }
}

template <term first, term with>
int32_t qpel_half(const uint8_t* src, int32_t stride, int32_t width, int32_t height, uint8_t* dst,
                  int32_t dst_stride) {
    assert(width % 4 == 0 && width <= 16 && height <= 16);
    int32_t c = 0;
    for (; c + 8 <= width; c += 8) {
        half_columns<first, with, 8>(src + c, stride, height, dst + c, dst_stride);
    }
    if (c < width) half_columns<first, with, 4>(src + c, stride, height, dst + c, dst_stride);
    return 0;
}

template <term with>
int32_t qpel_centre(const uint8_t* src, int32_t stride, int32_t width, int32_t height, uint8_t* dst,
                    int32_t dst_stride) {
    assert(width % 4 == 0 && width <= 16 && height <= 16);
    int32_t c = 0;
    for (; c + 8 <= width; c += 8) {
        centre_columns<with, 8>(src + c, stride, height, dst + c, dst_stride);
    }
    if (c < width) centre_columns<with, 4>(src + c, stride, height, dst + c, dst_stride);
    return 0;
}

}  // namespace

void qpel_kernels_sse2(qpel_fn table[16]) {
    // Entry 0 (whole samples) keeps its placeholder: the caller copies.
    table[1] = qpel_half<term::b, term::full_here>;
    table[2] = qpel_half<term::b, term::none>;
    table[3] = qpel_half<term::b, term::full_right>;
    table[4] = qpel_half<term::h, term::full_here>;
    table[5] = qpel_half<term::b, term::h>;
    table[6] = qpel_centre<term::b>;
    table[7] = qpel_half<term::b, term::m>;
    table[8] = qpel_half<term::h, term::none>;
    table[9] = qpel_centre<term::h>;
    table[10] = qpel_centre<term::none>;
    table[11] = qpel_centre<term::m>;
    table[12] = qpel_half<term::h, term::full_below>;
    table[13] = qpel_half<term::h, term::s>;
    table[14] = qpel_centre<term::s>;
    table[15] = qpel_half<term::m, term::s>;
}

}  // namespace vcodec
