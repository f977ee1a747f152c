// Sub-sample reference planes of one reference picture: a padded copy of its
// luma (G) and the three H.264 half-sample planes b, h and j (clause
// 8.4.2.2.1), with, for each of the 16 quarter-sample positions, the two plane
// samples whose rounded average is the clause's quarter-sample value. A motion
// search then costs any candidate with one kernel call (uni form when the two
// samples coincide, bi form otherwise).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcodec {

struct ref_planes;

// Builds the half-sample planes for rows [first_row, first_row + row_count):
// the band's end row, or -1 (half planes already built, or no picture row in
// the band), -2 (level below 1), -3 (full-sample plane not filled).
using ref_planes_rows_fn = int32_t (*)(ref_planes* rec, int32_t first_row, int32_t row_count);
// src, width, height, src_stride, rec, pel_resolution.
using ref_planes_update_fn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, ref_planes*,
                                      int32_t);

struct ref_plane_pair {
    const uint8_t* base;  // the lower of the two sample addresses for picture position (0, 0)
    size_t delta;         // the higher address minus the lower; 0 when one plane gives the position
};

struct ref_planes {
    int32_t level;          // -1 nothing allocated, 0 full-sample plane only, 1 with half planes
    int32_t state;          // -1 not filled, 0 full plane filled and padded, 1 half planes built
    int32_t padded_width;   // width + 16
    int32_t padded_height;  // height + 16
    int32_t width;
    int32_t height;
    int32_t stride;  // (width + 32) & ~15
    int32_t origin;  // offset of sample (0, 0) in each plane buffer
    int32_t mark;    // the owner's: -1 taken for a picture, 0 built
    int32_t owns_full_plane;
    uint8_t* block;      // every plane buffer, plane_size bytes each (aligned_malloc)
    int16_t* scratch;    // one row of unrounded vertical sums
    uint8_t* plane[16];  // by quarter position 4 qy + qx: G 0, b 2, h 8, j 10, else null
    ref_plane_pair pairs[16];
    int32_t plane_size;
    ref_planes_rows_fn build_rows;  // the band builder the update uses (the owner's table slot)
};

// Level, state and the other size fields -1; pointers and pairs cleared.
void ref_planes_reset(ref_planes* rec);
// Sizes, planes, scratch and pairs for `level` (0 or 1) of a reset record (an
// allocation it already holds is released first). When the half-sample
// planes cannot be allocated the record falls back to level 0 (no sub-sample
// search); CODEC_ERR_NO_MEMORY (record left reset) when not even the full
// plane can be. 0 on success.
int32_t ref_planes_alloc(ref_planes* rec, int32_t width, int32_t height, int32_t level,
                         int32_t owns_full_plane);
// Releases the planes and the scratch; level and state become -1.
void ref_planes_free(ref_planes* rec);
// Brings the record up to min(pel_resolution, level): copies and pads the
// full-sample plane (src may be null to keep the plane's content), then builds
// the half-sample planes in bands of 48 rows from the bottom up.
void ref_planes_update(const uint8_t* src, int32_t width, int32_t height, int32_t src_stride,
                       ref_planes* rec, int32_t pel_resolution);
// The full-sample plane's part of that for rows [first_row, first_row +
// row_count) of the picture: copied (src null keeps them), padded left and
// right, and the margin above or below where the rows reach an edge. Bands of
// rows may be filled beside each other; the record's state is left as it is.
void ref_planes_fill_rows(const uint8_t* src, int32_t width, int32_t height, int32_t src_stride,
                          ref_planes* rec, int32_t first_row, int32_t row_count);
int32_t ref_planes_build_rows(ref_planes* rec, int32_t first_row, int32_t row_count);

// The two sample addresses of a block at (bx, by) displaced by (x, y) quarter
// samples; ref1 equals ref0 at whole- and half-sample positions.
inline void ref_planes_candidate(const ref_planes* rec, int32_t bx, int32_t by, int32_t x,
                                 int32_t y, const uint8_t** ref0, const uint8_t** ref1) {
    const ref_plane_pair& pair = rec->pairs[(x & 3) + 4 * (y & 3)];
    *ref0 = pair.base + static_cast<ptrdiff_t>(by + (y >> 2)) * rec->stride + bx + (x >> 2);
    *ref1 = *ref0 + pair.delta;
}

}  // namespace vcodec
