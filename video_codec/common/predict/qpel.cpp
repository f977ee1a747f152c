// Luma quarter-sample kernels, H.264 clause 8.4.2.2.1, one per fractional position.
#include <cassert>

#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/common/predict/interp.h"
#include "video_codec/common/predict/x86/dsp_sse2.h"

namespace vcodec {

namespace {

inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t avg(int u, int v) { return static_cast<uint8_t>((u + v + 1) >> 1); }

// Unrounded horizontal six-tap sum around sample p (b1 of the standard).
inline int sum_h(const uint8_t* p) { return luma_tap6(p[-2], p[-1], p[0], p[1], p[2], p[3]); }

// Unrounded vertical six-tap sum around sample p (h1 of the standard).
inline int sum_v(const uint8_t* p, int32_t s) {
    return luma_tap6(p[-2 * s], p[-s], p[0], p[s], p[2 * s], p[3 * s]);
}

inline uint8_t half_h(const uint8_t* p) { return clip_pixel((sum_h(p) + 16) >> 5); }
inline uint8_t half_v(const uint8_t* p, int32_t s) { return clip_pixel((sum_v(p, s) + 16) >> 5); }

// Horizontal sums of rows -2 .. height+2, kept as exact 16-bit values (they
// span -2550 .. 10710), then the centre sample j from a vertical pass over them.
struct centre_block {
    alignas(32) int16_t sums[21][16];

    void fill(const uint8_t* src, int32_t stride, int32_t width, int32_t height) {
        for (int r = 0; r < height + 5; ++r) {
            const uint8_t* row = src + (r - 2) * stride;
            for (int c = 0; c < width; ++c) {
                sums[r][c] = static_cast<int16_t>(sum_h(row + c));
            }
        }
    }

    // j at (c, r) of the block.
    uint8_t j(int c, int r) const {
        const int t = luma_tap6(sums[r][c], sums[r + 1][c], sums[r + 2][c], sums[r + 3][c],
                                sums[r + 4][c], sums[r + 5][c]);
        return clip_pixel((t + 512) >> 10);
    }
};

// The half samples around the block sample at p: b (horizontal), h (vertical),
// m (vertical, next column), s (horizontal, next row); G is p itself and the
// next full sample is H (horizontal) or M (vertical).
enum class term { none, b, h, m, s, full_here, full_right, full_below };

template <term which>
inline uint8_t sample(const uint8_t* p, int32_t stride) {
    switch (which) {
        case term::b:
            return half_h(p);
        case term::h:
            return half_v(p, stride);
        case term::m:
            return half_v(p + 1, stride);
        case term::s:
            return half_h(p + stride);
        case term::full_here:
            return p[0];
        case term::full_right:
            return p[1];
        case term::full_below:
            return p[stride];
        default:
            return 0;
    }
}

// Positions made of one half sample, optionally averaged with another half
// sample or with a full sample.
template <term first, term with>
int32_t qpel_half(const uint8_t* src, int32_t stride, int32_t width, int32_t height, uint8_t* dst,
                  int32_t dst_stride) {
    assert(width % 4 == 0 && width <= 16 && height <= 16);
    for (int r = 0; r < height; ++r) {
        const uint8_t* p = src + r * stride;
        uint8_t* d = dst + r * dst_stride;
        for (int c = 0; c < width; ++c) {
            const uint8_t u = sample<first>(p + c, stride);
            d[c] = with == term::none ? u : avg(u, sample<with>(p + c, stride));
        }
    }
    return 0;
}

// Positions that need the centre sample j, averaged with b, h, m or s (or alone).
template <term with>
int32_t qpel_centre(const uint8_t* src, int32_t stride, int32_t width, int32_t height, uint8_t* dst,
                    int32_t dst_stride) {
    assert(width % 4 == 0 && width <= 16 && height <= 16);
    centre_block cb;
    cb.fill(src, stride, width, height);
    for (int r = 0; r < height; ++r) {
        const uint8_t* p = src + r * stride;
        uint8_t* d = dst + r * dst_stride;
        for (int c = 0; c < width; ++c) {
            const uint8_t j = cb.j(c, r);
            d[c] = with == term::none ? j : avg(j, sample<with>(p + c, stride));
        }
    }
    return 0;
}

}  // namespace

int32_t qpel_x0y0(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t) {
    // Full-sample positions are copied by the caller.
    return -1;
}

int32_t qpel_x1y0(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::b, term::full_here>(s, ss, w, h, d, ds);
}
int32_t qpel_x2y0(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::b, term::none>(s, ss, w, h, d, ds);
}
int32_t qpel_x3y0(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::b, term::full_right>(s, ss, w, h, d, ds);
}
int32_t qpel_x0y1(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::h, term::full_here>(s, ss, w, h, d, ds);
}
int32_t qpel_x1y1(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::b, term::h>(s, ss, w, h, d, ds);
}
int32_t qpel_x2y1(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_centre<term::b>(s, ss, w, h, d, ds);
}
int32_t qpel_x3y1(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::b, term::m>(s, ss, w, h, d, ds);
}
int32_t qpel_x0y2(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::h, term::none>(s, ss, w, h, d, ds);
}
int32_t qpel_x1y2(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_centre<term::h>(s, ss, w, h, d, ds);
}
int32_t qpel_x2y2(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_centre<term::none>(s, ss, w, h, d, ds);
}
int32_t qpel_x3y2(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_centre<term::m>(s, ss, w, h, d, ds);
}
int32_t qpel_x0y3(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::h, term::full_below>(s, ss, w, h, d, ds);
}
int32_t qpel_x1y3(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::h, term::s>(s, ss, w, h, d, ds);
}
int32_t qpel_x2y3(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_centre<term::s>(s, ss, w, h, d, ds);
}
int32_t qpel_x3y3(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds) {
    return qpel_half<term::m, term::s>(s, ss, w, h, d, ds);
}

namespace {

constexpr qpel_fn kPortableQpel[16] = {
    qpel_x0y0, qpel_x1y0, qpel_x2y0, qpel_x3y0, qpel_x0y1, qpel_x1y1, qpel_x2y1, qpel_x3y1,
    qpel_x0y2, qpel_x1y2, qpel_x2y2, qpel_x3y2, qpel_x0y3, qpel_x1y3, qpel_x2y3, qpel_x3y3,
};

}  // namespace

qpel_fn qpel_kernels[16] = {
    qpel_x0y0, qpel_x1y0, qpel_x2y0, qpel_x3y0, qpel_x0y1, qpel_x1y1, qpel_x2y1, qpel_x3y1,
    qpel_x0y2, qpel_x1y2, qpel_x2y2, qpel_x3y2, qpel_x0y3, qpel_x1y3, qpel_x2y3, qpel_x3y3,
};

void qpel_kernels_init(uint32_t cpu_flags, qpel_fn table[16]) {
    for (int k = 0; k < 16; ++k) table[k] = kPortableQpel[k];
    if (cpu_flags & CPU_SSE2) qpel_kernels_sse2(table);
}

}  // namespace vcodec
