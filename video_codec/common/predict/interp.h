// Motion-compensated sample interpolation (H.264 clause 8.4.2.2): quarter-sample
// luma and eighth-sample chroma from planes without margins. Reference sample
// coordinates outside the picture are clamped to the nearest picture sample.
#pragma once

#include <cstdint>
#include <cstring>

namespace vcodec {

// The luma six-tap filter (1, -5, 20, 20, -5, 1) of clause 8.4.2.2.1, unrounded.
inline int32_t luma_tap6(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
    return 5 * (4 * (p2 + p3) - p1 - p4) + p0 + p5;
}

// A block of a partition shape copied at whole-sample positions, unrolled:
// no loop counter per row.
template <int W, int H>
inline void copy_fixed(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride) {
    for (int r = 0; r < H; ++r) std::memcpy(dst + r * dst_stride, src + r * stride, W);
}

// Arguments: position of the block's top-left sample (quarter luma or eighth
// chroma samples, any value), block width and height, reference plane at
// sample (0, 0), plane width and height, plane stride, destination and its stride.
using interp_fn = void (*)(int32_t qx, int32_t qy, int32_t width, int32_t height,
                           const uint8_t* plane, int32_t plane_width, int32_t plane_height,
                           int32_t stride, uint8_t* dst, int32_t dst_stride);

// Luma block of 4, 8 or 16 samples in each dimension.
void interp_luma(int32_t qx, int32_t qy, int32_t width, int32_t height, const uint8_t* plane,
                 int32_t plane_width, int32_t plane_height, int32_t stride, uint8_t* dst,
                 int32_t dst_stride);
// One chroma plane; block of 2, 4 or 8 samples in each dimension.
void interp_chroma(int32_t qx, int32_t qy, int32_t width, int32_t height, const uint8_t* plane,
                   int32_t plane_width, int32_t plane_height, int32_t stride, uint8_t* dst,
                   int32_t dst_stride);

// One luma fractional position. src is the full sample G at the block's top-left;
// the kernel reads two samples left of and above the block and three right of and
// below it. Width a multiple of 4, both sizes at most 16. Returns 0; the
// full-sample entry is a placeholder that returns -1 and writes nothing.
using qpel_fn = int32_t (*)(const uint8_t* src, int32_t src_stride, int32_t width, int32_t height,
                            uint8_t* dst, int32_t dst_stride);

// Indexed by 4 * (qy & 3) + (qx & 3). The process-wide table holds the
// portable kernels from load on; the codec's kernel set-up (dsp_init) may
// replace entries by faster forms that give the same samples.
extern qpel_fn qpel_kernels[16];

// Fills a table with the portable kernels, then with the faster forms that
// cpu_flags (CPU_* bits) allow; 0 gives the portable forms only.
void qpel_kernels_init(uint32_t cpu_flags, qpel_fn table[16]);

int32_t qpel_x0y0(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x1y0(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x2y0(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x3y0(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x0y1(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x1y1(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x2y1(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x3y1(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x0y2(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x1y2(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x2y2(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x3y2(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x0y3(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x1y3(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x2y3(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);
int32_t qpel_x3y3(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t);

}  // namespace vcodec
