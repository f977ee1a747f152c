#include "video_codec/common/predict/x86/dsp_sse2.h"

#include <emmintrin.h>

#include <cstring>

namespace vcodec {

namespace {

// Loads of exactly N bytes (2, 4 or 8) into the low bytes of a register:
// the kernels never touch a byte their portable forms do not read.
template <int N>
inline __m128i load_bytes(const uint8_t* p) {
    if constexpr (N == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (N == 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    }
}

template <int N>
inline void store_bytes(uint8_t* p, __m128i v) {
    if constexpr (N == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else if constexpr (N == 4) {
        const int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(p, &x, 4);
    } else {
        const uint16_t x = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
        std::memcpy(p, &x, 2);
    }
}

inline __m128i widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

template <int W>
void copy_rows(int32_t height, const uint8_t* s, int32_t stride, uint8_t* dst, int32_t dst_stride) {
    // Two rows a turn (block heights are even), then the odd last row.
    int32_t r = 0;
    for (; r + 2 <= height; r += 2, s += 2 * stride, dst += 2 * dst_stride) {
        store_bytes<W>(dst, load_bytes<W>(s));
        store_bytes<W>(dst + dst_stride, load_bytes<W>(s + stride));
    }
    if (r < height) store_bytes<W>(dst, load_bytes<W>(s));
}

template <int W, int H>
[[gnu::always_inline]] inline void copy_block(const uint8_t* s, int32_t stride, uint8_t* dst,
                                              int32_t dst_stride) {
    for (int r = 0; r < H; ++r) store_bytes<W>(dst + r * dst_stride, load_bytes<W>(s + r * stride));
}

template <int W>
void chroma_rows(int dx, int dy, int32_t height, const uint8_t* s, int32_t stride, uint8_t* dst,
                 int32_t dst_stride) {
    const __m128i w_tl = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
    const __m128i w_tr = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
    const __m128i w_bl = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
    const __m128i w_br = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
    const __m128i round = _mm_set1_epi16(32);
    // Sums stay below 64 * 255, inside signed 16 bits. A zero fraction reads
    // no column (row) beyond the block, as in the portable form.
    if (dy == 0) {
        for (int32_t r = 0; r < height; ++r, s += stride, dst += dst_stride) {
            __m128i sum = _mm_add_epi16(round, _mm_mullo_epi16(w_tl, widen(load_bytes<W>(s))));
            if (dx != 0)
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(w_tr, widen(load_bytes<W>(s + 1))));
            store_bytes<W>(dst, _mm_packus_epi16(_mm_srli_epi16(sum, 6), sum));
        }
        return;
    }
    // Each row's lower samples are the next row's upper ones: loaded once.
    __m128i top = widen(load_bytes<W>(s));
    __m128i top_right = dx != 0 ? widen(load_bytes<W>(s + 1)) : _mm_setzero_si128();
    for (int32_t r = 0; r < height; ++r, s += stride, dst += dst_stride) {
        const __m128i bottom = widen(load_bytes<W>(s + stride));
        __m128i sum = _mm_add_epi16(_mm_add_epi16(round, _mm_mullo_epi16(w_tl, top)),
                                    _mm_mullo_epi16(w_bl, bottom));
        top = bottom;
        if (dx != 0) {
            const __m128i bottom_right = widen(load_bytes<W>(s + stride + 1));
            sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(w_tr, top_right),
                                                   _mm_mullo_epi16(w_br, bottom_right)));
            top_right = bottom_right;
        }
        store_bytes<W>(dst, _mm_packus_epi16(_mm_srli_epi16(sum, 6), sum));
    }
}

// The 4-point butterfly of clause 8.5.12 on four vectors of 32-bit lanes.
inline void idct4_lanes(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) {
    const __m128i e0 = _mm_add_epi32(d0, d2);
    const __m128i e1 = _mm_sub_epi32(d0, d2);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3);
    const __m128i e3 = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
    d0 = _mm_add_epi32(e0, e3);
    d1 = _mm_add_epi32(e1, e2);
    d2 = _mm_sub_epi32(e1, e2);
    d3 = _mm_sub_epi32(e0, e3);
}

inline void transpose4x4_epi32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b);
    const __m128i t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b);
    const __m128i t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// The 8-point transform of clause 8.5.13 on eight vectors of 32-bit lanes.
inline void idct8_lanes(__m128i d[8]) {
    const __m128i e0 = _mm_add_epi32(d[0], d[4]);
    const __m128i e1 =
        _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(d[5], d[3]), d[7]), _mm_srai_epi32(d[7], 1));
    const __m128i e2 = _mm_sub_epi32(d[0], d[4]);
    const __m128i e3 =
        _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(d[1], d[7]), d[3]), _mm_srai_epi32(d[3], 1));
    const __m128i e4 = _mm_sub_epi32(_mm_srai_epi32(d[2], 1), d[6]);
    const __m128i e5 =
        _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(d[7], d[1]), d[5]), _mm_srai_epi32(d[5], 1));
    const __m128i e6 = _mm_add_epi32(d[2], _mm_srai_epi32(d[6], 1));
    const __m128i e7 =
        _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(d[3], d[5]), d[1]), _mm_srai_epi32(d[1], 1));
    const __m128i f0 = _mm_add_epi32(e0, e6);
    const __m128i f1 = _mm_add_epi32(e1, _mm_srai_epi32(e7, 2));
    const __m128i f2 = _mm_add_epi32(e2, e4);
    const __m128i f3 = _mm_add_epi32(e3, _mm_srai_epi32(e5, 2));
    const __m128i f4 = _mm_sub_epi32(e2, e4);
    const __m128i f5 = _mm_sub_epi32(_mm_srai_epi32(e3, 2), e5);
    const __m128i f6 = _mm_sub_epi32(e0, e6);
    const __m128i f7 = _mm_sub_epi32(e7, _mm_srai_epi32(e1, 2));
    d[0] = _mm_add_epi32(f0, f7);
    d[1] = _mm_add_epi32(f2, f5);
    d[2] = _mm_add_epi32(f4, f3);
    d[3] = _mm_add_epi32(f6, f1);
    d[4] = _mm_sub_epi32(f6, f1);
    d[5] = _mm_sub_epi32(f4, f3);
    d[6] = _mm_sub_epi32(f2, f5);
    d[7] = _mm_sub_epi32(f0, f7);
}

inline __m128i sign_extend_lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i sign_extend_hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

}  // namespace

void copy_16x16_sse2(uint8_t* dst, int32_t dst_stride, const uint8_t* src) {
    for (int r = 0; r < 16; ++r, dst += dst_stride, src += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    }
}

void copy_8x8_sse2(uint8_t* dst, int32_t dst_stride, const uint8_t* src) {
    for (int r = 0; r < 8; ++r, dst += dst_stride, src += 16) {
        store_bytes<8>(dst, load_bytes<8>(src));
    }
}

void diff_8x8_sse2(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
                   const uint8_t* b, int32_t b_stride) {
    for (int r = 0; r < 8; ++r, diff += diff_stride, a += a_stride, b += b_stride) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(diff),
                         _mm_sub_epi16(widen(load_bytes<8>(a)), widen(load_bytes<8>(b))));
    }
}

void diff_16x16_sse2(int16_t* diff, int32_t diff_stride, const uint8_t* a, int32_t a_stride,
                     const uint8_t* b, int32_t b_stride) {
    for (int r = 0; r < 16; ++r, diff += diff_stride, a += a_stride, b += b_stride) {
        for (int h = 0; h < 16; h += 8) {
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(diff + h),
                _mm_sub_epi16(widen(load_bytes<8>(a + h)), widen(load_bytes<8>(b + h))));
        }
    }
}

// All in 32-bit lanes, so every 16-bit coefficient block gives the portable
// result; the final saturating packs are the clip to 0..255.
void idct4x4_add_sse2(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride) {
    const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef));
    const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8));
    const __m128i ac = _mm_or_si128(_mm_srli_si128(c01, 2), c23);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) == 0xffff) {
        // Only the DC coefficient: both passes spread it unchanged to every
        // sample, so each gets (dc + 32) >> 6 added.
        const __m128i dc = _mm_set1_epi16(static_cast<int16_t>((coef[0] + 32) >> 6));
        const __m128i p01 =
            widen(_mm_unpacklo_epi32(load_bytes<4>(pred), load_bytes<4>(pred + 16)));
        const __m128i p23 =
            widen(_mm_unpacklo_epi32(load_bytes<4>(pred + 32), load_bytes<4>(pred + 48)));
        const __m128i out = _mm_packus_epi16(_mm_add_epi16(p01, dc), _mm_add_epi16(p23, dc));
        store_bytes<4>(dst, out);
        store_bytes<4>(dst + dst_stride, _mm_srli_si128(out, 4));
        store_bytes<4>(dst + 2 * dst_stride, _mm_srli_si128(out, 8));
        store_bytes<4>(dst + 3 * dst_stride, _mm_srli_si128(out, 12));
        return;
    }
    // Row i in vector i, then transposed: vector j holds coefficient j of each row.
    __m128i d0 = sign_extend_lo(c01), d1 = sign_extend_hi(c01);
    __m128i d2 = sign_extend_lo(c23), d3 = sign_extend_hi(c23);
    transpose4x4_epi32(d0, d1, d2, d3);
    idct4_lanes(d0, d1, d2, d3);  // lane i of dk: row i, output k
    transpose4x4_epi32(d0, d1, d2, d3);
    idct4_lanes(d0, d1, d2, d3);  // lane j of dk: output row k, column j
    const __m128i round = _mm_set1_epi32(32);
    const __m128i r01 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(d0, round), 6),
                                        _mm_srai_epi32(_mm_add_epi32(d1, round), 6));
    const __m128i r23 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(d2, round), 6),
                                        _mm_srai_epi32(_mm_add_epi32(d3, round), 6));
    const __m128i p01 = widen(_mm_unpacklo_epi32(load_bytes<4>(pred), load_bytes<4>(pred + 16)));
    const __m128i p23 =
        widen(_mm_unpacklo_epi32(load_bytes<4>(pred + 32), load_bytes<4>(pred + 48)));
    const __m128i out = _mm_packus_epi16(_mm_adds_epi16(r01, p01), _mm_adds_epi16(r23, p23));
    store_bytes<4>(dst, out);
    store_bytes<4>(dst + dst_stride, _mm_srli_si128(out, 4));
    store_bytes<4>(dst + 2 * dst_stride, _mm_srli_si128(out, 8));
    store_bytes<4>(dst + 3 * dst_stride, _mm_srli_si128(out, 12));
}

// As the 4x4 form: 32-bit lanes for every 16-bit input, the saturating
// packs as the clip. Each half of the rows (or columns) is one pass of four lanes.
void idct8x8_add_sse2(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int32_t dst_stride) {
    __m128i rows[8];
    for (int i = 0; i < 8; ++i)
        rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * i));
    __m128i ac = _mm_srli_si128(rows[0], 2);
    for (int i = 1; i < 8; ++i) ac = _mm_or_si128(ac, rows[i]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) == 0xffff) {
        // Only the DC coefficient: every sample gets (dc + 32) >> 6 added.
        const __m128i dc = _mm_set1_epi16(static_cast<int16_t>((coef[0] + 32) >> 6));
        for (int i = 0; i < 8; ++i) {
            const __m128i sum = _mm_add_epi16(widen(load_bytes<8>(pred + 16 * i)), dc);
            store_bytes<8>(dst + i * dst_stride, _mm_packus_epi16(sum, sum));
        }
        return;
    }
    // Row pass: half h holds rows 4h..4h+3, vector j coefficient j of each.
    __m128i half[2][8];
    for (int h = 0; h < 2; ++h) {
        __m128i* d = half[h];
        const __m128i* r = rows + 4 * h;
        for (int k = 0; k < 4; ++k) {
            d[k] = sign_extend_lo(r[k]);
            d[4 + k] = sign_extend_hi(r[k]);
        }
        transpose4x4_epi32(d[0], d[1], d[2], d[3]);
        transpose4x4_epi32(d[4], d[5], d[6], d[7]);
        idct8_lanes(d);  // lane i of d[k]: row 4h + i, output k
    }
    // Column pass: side c holds columns 4c..4c+3, vector i row i of each.
    __m128i out[2][8];
    for (int c = 0; c < 2; ++c) {
        __m128i* d = out[c];
        for (int h = 0; h < 2; ++h) {
            for (int k = 0; k < 4; ++k) d[4 * h + k] = half[h][4 * c + k];
            transpose4x4_epi32(d[4 * h], d[4 * h + 1], d[4 * h + 2], d[4 * h + 3]);
        }
        idct8_lanes(d);  // lane j of d[i]: output row i, column 4c + j
    }
    const __m128i round = _mm_set1_epi32(32);
    for (int i = 0; i < 8; ++i) {
        const __m128i res = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(out[0][i], round), 6),
                                            _mm_srai_epi32(_mm_add_epi32(out[1][i], round), 6));
        const __m128i sum = _mm_adds_epi16(res, widen(load_bytes<8>(pred + 16 * i)));
        store_bytes<8>(dst + i * dst_stride, _mm_packus_epi16(sum, sum));
    }
}

void interp_chroma_sse2(int32_t qx, int32_t qy, int32_t width, int32_t height, const uint8_t* plane,
                        int32_t plane_width, int32_t plane_height, int32_t stride, uint8_t* dst,
                        int32_t dst_stride) {
    const bool direct = qx >= 0 && qy >= 0 && int64_t{qx} <= 8 * int64_t{plane_width - width} &&
                        int64_t{qy} <= 8 * int64_t{plane_height - height};
    const int dx = qx & 7;
    const int dy = qy & 7;
    if (!direct) {
        // Blocks that need clamping: the portable form.
        interp_chroma(qx, qy, width, height, plane, plane_width, plane_height, stride, dst,
                      dst_stride);
        return;
    }
    const uint8_t* s = plane + int64_t{qy >> 3} * stride + (qx >> 3);
    if ((dx | dy) == 0) {
        // Whole-sample vectors (most of a still background): the block
        // shapes of the partitions, each copied without a loop.
        switch (width << 4 | height) {
            case 8 << 4 | 8:
                return copy_block<8, 8>(s, stride, dst, dst_stride);
            case 8 << 4 | 4:
                return copy_block<8, 4>(s, stride, dst, dst_stride);
            case 4 << 4 | 8:
                return copy_block<4, 8>(s, stride, dst, dst_stride);
            case 4 << 4 | 4:
                return copy_block<4, 4>(s, stride, dst, dst_stride);
            case 4 << 4 | 2:
                return copy_block<4, 2>(s, stride, dst, dst_stride);
            case 2 << 4 | 4:
                return copy_block<2, 4>(s, stride, dst, dst_stride);
            case 2 << 4 | 2:
                return copy_block<2, 2>(s, stride, dst, dst_stride);
            default:
                break;
        }
        switch (width) {
            case 8:
                return copy_rows<8>(height, s, stride, dst, dst_stride);
            case 4:
                return copy_rows<4>(height, s, stride, dst, dst_stride);
            default:
                return copy_rows<2>(height, s, stride, dst, dst_stride);
        }
    }
    switch (width) {
        case 8:
            chroma_rows<8>(dx, dy, height, s, stride, dst, dst_stride);
            break;
        case 4:
            chroma_rows<4>(dx, dy, height, s, stride, dst, dst_stride);
            break;
        default:
            chroma_rows<2>(dx, dy, height, s, stride, dst, dst_stride);
            break;
    }
}

}  // namespace vcodec
