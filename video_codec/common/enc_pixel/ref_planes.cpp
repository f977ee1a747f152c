#include "video_codec/common/enc_pixel/ref_planes.h"

#include <algorithm>
#include <cstring>

#include "video_codec/common/picture.h"
#include "video_codec/common/predict/interp.h"

namespace vcodec {

namespace {

constexpr int32_t kMargin = 8;     // valid rows and columns beyond each picture edge
constexpr int32_t kBandRows = 48;  // rows per half-plane band

inline uint8_t clip_byte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Plane and sample offset of one of the two samples of a quarter position.
struct pair_sample {
    int8_t plane;  // quarter index of the plane: 0 G, 2 b, 8 h, 10 j
    int8_t dx, dy;
};
// First and second sample of each quarter position (4 qy + qx).
constexpr pair_sample kPairs[16][2] = {
    {{0, 0, 0}, {0, 0, 0}},  {{0, 0, 0}, {2, 0, 0}},   {{2, 0, 0}, {2, 0, 0}},
    {{2, 0, 0}, {0, 1, 0}},  {{0, 0, 0}, {8, 0, 0}},   {{8, 0, 0}, {2, 0, 0}},
    {{2, 0, 0}, {10, 0, 0}}, {{2, 0, 0}, {8, 1, 0}},   {{8, 0, 0}, {8, 0, 0}},
    {{8, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {8, 1, 0}},
    {{8, 0, 0}, {0, 0, 1}},  {{8, 0, 0}, {2, 0, 1}},   {{10, 0, 0}, {2, 0, 1}},
    {{2, 0, 1}, {8, 1, 0}},
};

}  // namespace

void ref_planes_reset(ref_planes* rec) {
    std::memset(rec, 0, sizeof *rec);
    rec->level = rec->state = rec->padded_width = rec->padded_height = -1;
    rec->width = rec->height = rec->stride = rec->origin = rec->mark = -1;
    rec->owns_full_plane = -1;
    rec->build_rows = ref_planes_build_rows;
}

int32_t ref_planes_alloc(ref_planes* rec, int32_t width, int32_t height, int32_t level,
                         int32_t owns_full_plane) {
    if (rec->block) ref_planes_free(rec);  // never leak a previous allocation
    ref_planes_rows_fn build_rows = rec->build_rows ? rec->build_rows : ref_planes_build_rows;
    ref_planes_reset(rec);
    rec->build_rows = build_rows;
    const int32_t stride = (width + 32) & ~15;
    const int32_t pad = (stride - width + 127) & ~127;
    const int32_t plane_size = ((height + 16) * stride + stride + pad + 1023) & ~1023;
    level = std::clamp(level, 0, 1);

    uint8_t* block = nullptr;
    int16_t* scratch = nullptr;
    if (level) {
        // Pages made present at once: faulting them in one by one as the
        // first build writes them costs several times the build in a VM.
        block = static_cast<uint8_t*>(aligned_malloc_filled(size_t(4) * plane_size, 0));
        scratch = static_cast<int16_t*>(aligned_malloc(size_t(stride) * 16));
        if (!block || !scratch) {
            aligned_free(block);
            aligned_free(scratch);
            block = nullptr;
            scratch = nullptr;
        }
    }
    // Without the half-sample planes the record stays at level 0: the full-sample
    // plane alone still serves whole-sample search.
    if (!block) {
        level = 0;
        block = static_cast<uint8_t*>(aligned_malloc(size_t(plane_size)));
    }
    if (!block) return CODEC_ERR_NO_MEMORY;

    rec->padded_width = width + 16;
    rec->padded_height = height + 16;
    rec->width = width;
    rec->height = height;
    rec->stride = stride;
    rec->origin = pad + kMargin * stride;
    rec->owns_full_plane = owns_full_plane;
    rec->plane_size = plane_size;
    rec->level = level;
    rec->state = -1;
    rec->mark = -1;
    rec->block = block;
    rec->scratch = scratch;
    rec->plane[0] = block + rec->origin;
    if (level >= 1) {
        rec->plane[2] = rec->plane[0] + plane_size;
        rec->plane[8] = rec->plane[2] + plane_size;
        rec->plane[10] = rec->plane[8] + plane_size;
        for (int p = 0; p < 16; ++p) {
            const pair_sample& a = kPairs[p][0];
            const pair_sample& b = kPairs[p][1];
            const uint8_t* first = rec->plane[a.plane] + a.dx + a.dy * stride;
            const uint8_t* second = rec->plane[b.plane] + b.dx + b.dy * stride;
            rec->pairs[p].base = std::min(first, second);
            rec->pairs[p].delta = size_t(std::max(first, second) - std::min(first, second));
        }
    }
    return 0;
}

void ref_planes_free(ref_planes* rec) {
    aligned_free(rec->scratch);
    aligned_free(rec->block);
    ref_planes_rows_fn build_rows = rec->build_rows;
    ref_planes_reset(rec);
    rec->build_rows = build_rows;
}

void ref_planes_update(const uint8_t* src, int32_t width, int32_t height, int32_t src_stride,
                       ref_planes* rec, int32_t pel_resolution) {
    const int32_t target = std::min(pel_resolution, rec->level);
    if (target < 0 || rec->state >= target) return;
    if (rec->state < 0) {
        ref_planes_fill_rows(src, width, height, src_stride, rec, 0, height);
        rec->state = 0;
    }
    if (target == 0) return;
    ref_planes_rows_fn build_rows = rec->build_rows ? rec->build_rows : ref_planes_build_rows;
    int32_t n = height;
    while (n >= 2 * kBandRows) {
        n -= kBandRows;
        build_rows(rec, n, kBandRows);
    }
    build_rows(rec, 0, n);
    rec->state = 1;
}

void ref_planes_fill_rows(const uint8_t* src, int32_t width, int32_t height, int32_t src_stride,
                          ref_planes* rec, int32_t first_row, int32_t row_count) {
    const int32_t stride = rec->stride;
    uint8_t* g = rec->plane[0];
    const int32_t left = (stride - width) >> 1;
    const int32_t begin = std::max(first_row, 0);
    const int32_t end = std::min(first_row + row_count, height);
    for (int32_t y = begin; y < end; ++y) {
        uint8_t* row = g + ptrdiff_t(y) * stride;
        if (src) std::memcpy(row, src + ptrdiff_t(y) * src_stride, size_t(width));
        std::memset(row - left, row[0], size_t(left));
        std::memset(row + width, row[width - 1], size_t(stride - left - width));
    }
    if (begin == 0 && end > 0)
        for (int32_t y = 1; y <= kMargin; ++y)
            std::memcpy(g - ptrdiff_t(y) * stride - left, g - left, size_t(stride));
    if (end == height && begin < end) {
        const uint8_t* last = g + ptrdiff_t(height - 1) * stride - left;
        for (int32_t y = height; y <= height + kMargin; ++y)
            std::memcpy(g + ptrdiff_t(y) * stride - left, last, size_t(stride));
    }
}

int32_t ref_planes_build_rows(ref_planes* rec, int32_t first_row, int32_t row_count) {
    if (rec->state == 1) return -1;
    if (rec->level < 1) return -2;
    if (rec->state == -1) return -3;
    const int32_t begin = std::max(first_row, 0);
    const int32_t end = std::min(first_row + row_count, rec->height);
    if (begin >= end) return -1;

    const int32_t width = rec->width, height = rec->height, stride = rec->stride;
    const uint8_t* g = rec->plane[0];
    uint8_t* pb = rec->plane[2];
    uint8_t* ph = rec->plane[8];
    uint8_t* pj = rec->plane[10];
    // Outside the picture every plane value equals the one at the nearest
    // edge position, so reads clamp to the margin the full plane holds.
    auto col = [&](int32_t x) { return std::clamp(x, -kMargin, width - 1 + kMargin); };
    auto grow = [&](int32_t y) {
        return g + ptrdiff_t(std::clamp(y, -kMargin, height - 1 + kMargin)) * stride;
    };
    const int32_t x0 = -kMargin, x1 = width + kMargin;  // inclusive columns written
    int16_t* v = rec->scratch + 2 + kMargin;            // h1 at columns x0 - 2 .. x1 + 3

    const int32_t row_from = begin == 0 ? -kMargin : begin;
    const int32_t row_to = end == height ? height + kMargin : end - 1;
    for (int32_t y = row_from; y <= row_to; ++y) {
        const uint8_t* r[6];
        for (int k = 0; k < 6; ++k) r[k] = grow(y - 2 + k);
        for (int32_t x = x0 - 2; x <= x1 + 3; ++x) {
            const int32_t c = col(x);
            v[x] = int16_t(luma_tap6(r[0][c], r[1][c], r[2][c], r[3][c], r[4][c], r[5][c]));
        }
        const uint8_t* gr = r[2];
        const ptrdiff_t out = ptrdiff_t(y) * stride;
        for (int32_t x = x0; x <= x1; ++x) {
            pb[out + x] = clip_byte((luma_tap6(gr[col(x - 2)], gr[col(x - 1)], gr[col(x)],
                                               gr[col(x + 1)], gr[col(x + 2)], gr[col(x + 3)]) +
                                     16) >>
                                    5);
            ph[out + x] = clip_byte((v[x] + 16) >> 5);
            pj[out + x] = clip_byte(
                (luma_tap6(v[x - 2], v[x - 1], v[x], v[x + 1], v[x + 2], v[x + 3]) + 512) >> 10);
        }
    }
    return end;
}

}  // namespace vcodec
