#include "video_codec/common/predict/interp.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vcodec {

namespace {

inline int32_t clamp_coord(int64_t v, int32_t size) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size - 1));
}

// Rows of a block inside the plane, with copies of a size known at compile
// time for the codec's block widths.
template <int W>
void copy_rows(const uint8_t* src, int32_t stride, int32_t height, uint8_t* dst,
               int32_t dst_stride) {
    // Two rows a turn (block heights are even), then the odd last row.
    int32_t r = 0;
    for (; r + 2 <= height; r += 2, src += 2 * stride, dst += 2 * dst_stride) {
        std::memcpy(dst, src, W);
        std::memcpy(dst + dst_stride, src + stride, W);
    }
    if (r < height) std::memcpy(dst, src, W);
}

[[gnu::always_inline]] inline void copy_block(const uint8_t* src, int32_t stride, int32_t width,
                                              int32_t height, uint8_t* dst, int32_t dst_stride) {
    switch (width) {
        case 16:
            if (height == 16) return copy_fixed<16, 16>(src, stride, dst, dst_stride);
            if (height == 8) return copy_fixed<16, 8>(src, stride, dst, dst_stride);
            return copy_rows<16>(src, stride, height, dst, dst_stride);
        case 8:
            if (height == 16) return copy_fixed<8, 16>(src, stride, dst, dst_stride);
            if (height == 8) return copy_fixed<8, 8>(src, stride, dst, dst_stride);
            return copy_rows<8>(src, stride, height, dst, dst_stride);
        case 4:
            return copy_rows<4>(src, stride, height, dst, dst_stride);
        case 2:
            return copy_rows<2>(src, stride, height, dst, dst_stride);
        default:
            for (int32_t r = 0; r < height; ++r, src += stride, dst += dst_stride) {
                std::memcpy(dst, src, width);
            }
    }
}

// Copies (or clamps, near an edge) the full-sample block at (x, y).
void copy_clamped(int64_t x, int64_t y, int32_t width, int32_t height, const uint8_t* plane,
                  int32_t plane_width, int32_t plane_height, int32_t stride, uint8_t* dst,
                  int32_t dst_stride) {
    if (x >= 0 && y >= 0 && x + width <= plane_width && y + height <= plane_height) {
        copy_block(plane + y * stride + x, stride, width, height, dst, dst_stride);
        return;
    }
    int32_t cols[16];
    for (int32_t c = 0; c < width; ++c) cols[c] = clamp_coord(x + c, plane_width);
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* d = dst + r * dst_stride;
        const uint8_t* row = plane + int64_t{clamp_coord(y + r, plane_height)} * stride;
        for (int32_t c = 0; c < width; ++c) d[c] = row[cols[c]];
    }
}

}  // namespace

void interp_luma(int32_t qx, int32_t qy, int32_t width, int32_t height, const uint8_t* plane,
                 int32_t plane_width, int32_t plane_height, int32_t stride, uint8_t* dst,
                 int32_t dst_stride) {
    assert(width >= 4 && width <= 16 && width % 4 == 0 && height >= 4 && height <= 16);
    const int32_t dx = qx & 3;
    const int32_t dy = qy & 3;
    const int64_t x = qx >> 2;  // floor: >> of a negative value is arithmetic
    const int64_t y = qy >> 2;
    const int k = 4 * dy + dx;
    if (k == 0) {
        copy_clamped(x, y, width, height, plane, plane_width, plane_height, stride, dst,
                     dst_stride);
        return;
    }
    const int ex = (k == 7 || k == 11 || k == 15) ? 1 : 0;
    const int ey = (k == 13 || k == 14 || k == 15) ? 1 : 0;
    if (x >= 2 && y >= 2 && x + width + 3 + ex <= plane_width &&
        y + height + 3 + ey <= plane_height) {
        qpel_kernels[k](plane + y * stride + x, stride, width, height, dst, dst_stride);
        return;
    }
    // The kernel's support (two samples before, three after) crosses an edge:
    // build a clamped copy of it and filter that instead.
    constexpr int kPitch = 32;
    alignas(32) uint8_t edge[22 * kPitch];
    // Each row: the first sample repeated left of the picture, the samples
    // inside copied, the last sample repeated right of it.
    const int64_t first = x - 2;
    const int32_t n = width + 8;
    const int32_t inside_from = static_cast<int32_t>(std::clamp<int64_t>(-first, 0, n));
    const int32_t inside_to = static_cast<int32_t>(std::clamp<int64_t>(plane_width - first, 0, n));
    for (int32_t r = 0; r < height + 6; ++r) {
        const uint8_t* row = plane + int64_t{clamp_coord(y - 2 + r, plane_height)} * stride;
        uint8_t* e = edge + r * kPitch;
        std::memset(e, row[0], static_cast<size_t>(inside_from));
        if (inside_to > inside_from)
            std::memcpy(e + inside_from, row + first + inside_from,
                        static_cast<size_t>(inside_to - inside_from));
        std::memset(e + inside_to, row[plane_width - 1], static_cast<size_t>(n - inside_to));
    }
    qpel_kernels[k](edge + 2 * kPitch + 2, kPitch, width, height, dst, dst_stride);
}

void interp_chroma(int32_t qx, int32_t qy, int32_t width, int32_t height, const uint8_t* plane,
                   int32_t plane_width, int32_t plane_height, int32_t stride, uint8_t* dst,
                   int32_t dst_stride) {
    assert(width >= 2 && width <= 8 && height >= 2 && height <= 8);
    const int dx = qx & 7;
    const int dy = qy & 7;
    const int64_t x = qx >> 3;
    const int64_t y = qy >> 3;
    const int w_tl = (8 - dx) * (8 - dy);
    const int w_tr = dx * (8 - dy);
    const int w_bl = (8 - dx) * dy;
    const int w_br = dx * dy;

    const bool direct = qx >= 0 && qy >= 0 && int64_t{qx} <= 8 * int64_t{plane_width - width} &&
                        int64_t{qy} <= 8 * int64_t{plane_height - height};
    if (direct) {
        // No coordinate needs clamping; a zero fraction reads no column (row)
        // beyond the block, which matters at the right (bottom) edge.
        const uint8_t* s = plane + y * stride + x;
        if (dx == 0 && dy == 0) {
            copy_block(s, stride, width, height, dst, dst_stride);
            return;
        }
        // A zero fraction has weight 0 on the neighbour: point it at the
        // sample itself instead of past the block.
        const int32_t right = dx != 0 ? 1 : 0;
        const int32_t below = dy != 0 ? stride : 0;
        for (int32_t r = 0; r < height; ++r, s += stride, dst += dst_stride) {
            for (int32_t c = 0; c < width; ++c) {
                const int sum = w_tl * s[c] + w_tr * s[c + right] + w_bl * s[c + below] +
                                w_br * s[c + below + right];
                dst[c] = static_cast<uint8_t>((sum + 32) >> 6);
            }
        }
        return;
    }
    int32_t lefts[8], rights[8];
    for (int32_t c = 0; c < width; ++c) {
        lefts[c] = clamp_coord(x + c, plane_width);
        rights[c] = clamp_coord(x + c + 1, plane_width);
    }
    for (int32_t r = 0; r < height; ++r, dst += dst_stride) {
        const uint8_t* top = plane + int64_t{clamp_coord(y + r, plane_height)} * stride;
        const uint8_t* bottom = plane + int64_t{clamp_coord(y + r + 1, plane_height)} * stride;
        for (int32_t c = 0; c < width; ++c) {
            const int32_t left = lefts[c];
            const int32_t right = rights[c];
            const int sum =
                w_tl * top[left] + w_tr * top[right] + w_bl * bottom[left] + w_br * bottom[right];
            dst[c] = static_cast<uint8_t>((sum + 32) >> 6);
        }
    }
}

}  // namespace vcodec
