#include <emmintrin.h>

#include <cstring>

#include "video_codec/common/enc_pixel/x86/enc_pixel_sse2.h"

namespace vcodec {

namespace {

// Loads of exactly N bytes (4, 8 or 16) into the low bytes of a register, at
// any alignment: no kernel reads a byte outside its block.
template <int N>
inline __m128i load(const uint8_t* p) {
    if constexpr (N == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (N == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
}

// The reference: one plane, or the byte-wise rounded average of two
// ((a + b + 1) >> 1, which pavgb computes exactly).
struct one_ref {
    const uint8_t* p;
    template <int N>
    __m128i row(ptrdiff_t off) const {
        return load<N>(p + off);
    }
};
struct avg_ref {
    const uint8_t* p0;
    const uint8_t* p1;
    template <int N>
    __m128i row(ptrdiff_t off) const {
        return _mm_avg_epu8(load<N>(p0 + off), load<N>(p1 + off));
    }
};

inline __m128i widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline __m128i widen_high(__m128i bytes) { return _mm_unpackhi_epi8(bytes, _mm_setzero_si128()); }

inline int32_t sum_epi64(__m128i v) {
    return _mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
}
inline int32_t sum_epi32(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return _mm_cvtsi128_si32(v);
}

// Four rows of 4 bytes packed into one register.
template <typename Src>
inline __m128i four_rows4(Src src, ptrdiff_t stride) {
    const __m128i a = _mm_unpacklo_epi32(src(0), src(stride));
    const __m128i b = _mm_unpacklo_epi32(src(2 * stride), src(3 * stride));
    return _mm_unpacklo_epi64(a, b);
}

template <int W, int H, typename Ref>
int32_t sad(const uint8_t* cur, int32_t cs, Ref ref, int32_t rs) {
    __m128i acc = _mm_setzero_si128();
    if constexpr (W == 16) {
        for (int r = 0; r < H; ++r)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(load<16>(cur + ptrdiff_t(r) * cs),
                                                  ref.template row<16>(ptrdiff_t(r) * rs)));
    } else if constexpr (W == 8) {
        for (int r = 0; r < H; r += 2) {
            const __m128i c = _mm_unpacklo_epi64(load<8>(cur + ptrdiff_t(r) * cs),
                                                 load<8>(cur + ptrdiff_t(r + 1) * cs));
            const __m128i f = _mm_unpacklo_epi64(ref.template row<8>(ptrdiff_t(r) * rs),
                                                 ref.template row<8>(ptrdiff_t(r + 1) * rs));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(c, f));
        }
    } else {
        for (int r = 0; r < H; r += 4) {
            const uint8_t* c0 = cur + ptrdiff_t(r) * cs;
            const ptrdiff_t f0 = ptrdiff_t(r) * rs;
            const __m128i c = four_rows4([c0](ptrdiff_t o) { return load<4>(c0 + o); }, cs);
            const __m128i f =
                four_rows4([&ref, f0](ptrdiff_t o) { return ref.template row<4>(f0 + o); }, rs);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(c, f));
        }
    }
    return sum_epi64(acc);
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The first Hadamard step down four rows of differences (each register two
// 4x4 blocks side by side), then a transpose of each block, so that the
// outputs hold columns: c[j] = column j of the left block | column j of the
// right one.
inline void vertical_then_transpose(const __m128i d[4], __m128i c[4]) {
    const __m128i s01 = _mm_add_epi16(d[0], d[1]), d01 = _mm_sub_epi16(d[0], d[1]);
    const __m128i s23 = _mm_add_epi16(d[2], d[3]), d23 = _mm_sub_epi16(d[2], d[3]);
    const __m128i a0 = _mm_add_epi16(s01, s23), a1 = _mm_add_epi16(d01, d23);
    const __m128i a2 = _mm_sub_epi16(s01, s23), a3 = _mm_sub_epi16(d01, d23);
    const __m128i t0 = _mm_unpacklo_epi16(a0, a1), t1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i t2 = _mm_unpacklo_epi16(a2, a3), t3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    c[0] = _mm_unpacklo_epi64(u0, u2);
    c[1] = _mm_unpackhi_epi64(u0, u2);
    c[2] = _mm_unpacklo_epi64(u1, u3);
    c[3] = _mm_unpackhi_epi64(u1, u3);
}

// Half the absolute sum of the Hadamard coefficients of two 4x4 blocks of
// differences, as four 32-bit partial sums. The last step is folded:
// |x + y| + |x - y| = 2 max(|x|, |y|), so the halving is exact.
inline __m128i satd_8x4(const __m128i d[4]) {
    __m128i c[4];
    vertical_then_transpose(d, c);
    const __m128i s01 = _mm_add_epi16(c[0], c[1]), d01 = _mm_sub_epi16(c[0], c[1]);
    const __m128i s23 = _mm_add_epi16(c[2], c[3]), d23 = _mm_sub_epi16(c[2], c[3]);
    const __m128i m =
        _mm_add_epi16(_mm_max_epi16(abs16(s01), abs16(s23)), _mm_max_epi16(abs16(d01), abs16(d23)));
    return _mm_madd_epi16(m, _mm_set1_epi16(1));
}

// Differences of four rows starting at row r, for the strip at column x:
// 8 columns, or for 4-wide blocks the rows r and r + 4 of 4 columns side by
// side (4x4 blocks leave the right half zero).
template <int W, int H, typename Ref>
inline void diff_strip(const uint8_t* cur, int32_t cs, const Ref& ref, int32_t rs, int r, int x,
                       __m128i d[4]) {
    for (int k = 0; k < 4; ++k) {
        const uint8_t* c = cur + ptrdiff_t(r + k) * cs + x;
        const ptrdiff_t f = ptrdiff_t(r + k) * rs + x;
        __m128i cb, fb;
        if constexpr (W == 4 && H == 8) {
            cb = _mm_unpacklo_epi32(load<4>(c), load<4>(c + 4 * ptrdiff_t(cs)));
            fb = _mm_unpacklo_epi32(ref.template row<4>(f),
                                    ref.template row<4>(f + 4 * ptrdiff_t(rs)));
        } else if constexpr (W == 4) {
            cb = load<4>(c);
            fb = ref.template row<4>(f);
        } else {
            cb = load<8>(c);
            fb = ref.template row<8>(f);
        }
        d[k] = _mm_sub_epi16(widen(cb), widen(fb));
    }
}

template <int W, int H, typename Ref>
int32_t satd(const uint8_t* cur, int32_t cs, Ref ref, int32_t rs) {
    __m128i acc = _mm_setzero_si128();
    if constexpr (W == 16) {
        // Both 8-column strips of a row from one 16-byte load.
        for (int r = 0; r < H; r += 4) {
            __m128i lo[4], hi[4];
            for (int k = 0; k < 4; ++k) {
                const __m128i cb = load<16>(cur + ptrdiff_t(r + k) * cs);
                const __m128i fb = ref.template row<16>(ptrdiff_t(r + k) * rs);
                lo[k] = _mm_sub_epi16(widen(cb), widen(fb));
                hi[k] = _mm_sub_epi16(widen_high(cb), widen_high(fb));
            }
            acc = _mm_add_epi32(acc, _mm_add_epi32(satd_8x4(lo), satd_8x4(hi)));
        }
    } else {
        constexpr int kRows = W == 4 && H == 8 ? 4 : H;  // 4x8: both blocks in one strip
        for (int r = 0; r < kRows; r += 4) {
            __m128i d[4];
            diff_strip<W, H>(cur, cs, ref, rs, r, 0, d);
            acc = _mm_add_epi32(acc, satd_8x4(d));
        }
    }
    return sum_epi32(acc);
}

}  // namespace

#define ENC_COST_SSE2_DEFINE(w, h)                                                                 \
    int32_t sad_##w##x##h##_sse2(const uint8_t* cur, int32_t cs, const uint8_t* ref, int32_t rs) { \
        return sad<w, h>(cur, cs, one_ref{ref}, rs);                                               \
    }                                                                                              \
    int32_t satd_##w##x##h##_sse2(const uint8_t* cur, int32_t cs, const uint8_t* ref,              \
                                  int32_t rs) {                                                    \
        return satd<w, h>(cur, cs, one_ref{ref}, rs);                                              \
    }                                                                                              \
    int32_t sad_##w##x##h##_uni_sse2(const uint8_t* cur, int32_t cs, const uint8_t* ref0,          \
                                     const uint8_t*, int32_t rs) {                                 \
        return sad<w, h>(cur, cs, one_ref{ref0}, rs);                                              \
    }                                                                                              \
    int32_t satd_##w##x##h##_uni_sse2(const uint8_t* cur, int32_t cs, const uint8_t* ref0,         \
                                      const uint8_t*, int32_t rs) {                                \
        return satd<w, h>(cur, cs, one_ref{ref0}, rs);                                             \
    }                                                                                              \
    int32_t sad_##w##x##h##_bi_sse2(const uint8_t* cur, int32_t cs, const uint8_t* ref0,           \
                                    const uint8_t* ref1, int32_t rs) {                             \
        return sad<w, h>(cur, cs, avg_ref{ref0, ref1}, rs);                                        \
    }                                                                                              \
    int32_t satd_##w##x##h##_bi_sse2(const uint8_t* cur, int32_t cs, const uint8_t* ref0,          \
                                     const uint8_t* ref1, int32_t rs) {                            \
        return satd<w, h>(cur, cs, avg_ref{ref0, ref1}, rs);                                       \
    }

ENC_COST_SSE2_DEFINE(16, 16)
ENC_COST_SSE2_DEFINE(16, 8)
ENC_COST_SSE2_DEFINE(8, 16)
ENC_COST_SSE2_DEFINE(8, 8)
ENC_COST_SSE2_DEFINE(8, 4)
ENC_COST_SSE2_DEFINE(4, 8)
ENC_COST_SSE2_DEFINE(4, 4)
#undef ENC_COST_SSE2_DEFINE

int32_t satd_intra16x16_sse2(const uint8_t* cur, int32_t cur_stride, const uint8_t* ref,
                             int32_t ref_stride) {
    // Every coefficient but each block's DC counts; the DCs, divided by 4
    // toward zero, get a Hadamard transform of their own.
    const __m128i no_dc = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc = _mm_setzero_si128();
    int32_t dc[16];
    for (int by = 0; by < 4; ++by) {
        __m128i lo[4], hi[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i cb = load<16>(cur + ptrdiff_t(4 * by + k) * cur_stride);
            const __m128i fb = load<16>(ref + ptrdiff_t(4 * by + k) * ref_stride);
            lo[k] = _mm_sub_epi16(widen(cb), widen(fb));
            hi[k] = _mm_sub_epi16(widen_high(cb), widen_high(fb));
        }
        for (int half = 0; half < 2; ++half) {
            __m128i c[4];
            vertical_then_transpose(half ? hi : lo, c);
            const __m128i s01 = _mm_add_epi16(c[0], c[1]), d01 = _mm_sub_epi16(c[0], c[1]);
            const __m128i s23 = _mm_add_epi16(c[2], c[3]), d23 = _mm_sub_epi16(c[2], c[3]);
            const __m128i y0 = _mm_add_epi16(s01, s23);
            const __m128i y1 = _mm_add_epi16(d01, d23);
            const __m128i y2 = _mm_sub_epi16(s01, s23);
            const __m128i y3 = _mm_sub_epi16(d01, d23);
            dc[4 * by + 2 * half] = int16_t(_mm_extract_epi16(y0, 0)) / 4;
            dc[4 * by + 2 * half + 1] = int16_t(_mm_extract_epi16(y0, 4)) / 4;
            const __m128i sum =
                _mm_add_epi16(_mm_add_epi16(abs16(_mm_and_si128(y0, no_dc)), abs16(y1)),
                              _mm_add_epi16(abs16(y2), abs16(y3)));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(sum, ones));
        }
    }
    // The DC transform's absolute sum is even (all its coefficients share a
    // parity), so halving the two parts apart gives the halved total.
    return (sum_epi32(acc) >> 1) + hadamard4x4_abs_half(dc);
}

}  // namespace vcodec
