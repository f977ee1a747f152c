// Intra prediction of H.264 clause 8.3 for 8-bit 4:2:0 video, on explicit
// neighbour availability. The slice-level entry points (which read the slice
// context's availability flags and report through its error field) build on these.
#pragma once

#include <cstdint>

namespace vcodec {

// Status of a prediction that cannot be formed: mode out of range, or a mode
// that needs a neighbour that is not available. Nothing is written then.
constexpr int32_t kIntraPredUnavailable = -10;

// Which neighbouring sample groups of a block may be read.
struct intra_sides {
    bool left;
    bool top;
    bool top_left;   // missing: 128 stands in for the corner sample
    bool top_right;  // missing: copies of the last above sample stand in
};

// 4x4 luma block, modes 0..8 (clause 8.3.1.2). src: the block's top-left sample
// in the reconstructed plane. Returns 0 or kIntraPredUnavailable.
int32_t intra4x4_predict(uint32_t mode, const intra_sides& sides, const uint8_t* src,
                         int32_t src_stride, uint8_t* dst, int32_t dst_stride);
// 8x8 luma block with filtered reference samples, modes 0..8 (clause 8.3.2);
// output rows 16 bytes apart.
int32_t intra8x8_predict(uint32_t mode, const intra_sides& sides, const uint8_t* src,
                         int32_t src_stride, uint8_t* dst);
// 16x16 luma, modes 0 vertical, 1 horizontal, 2 DC, 3 plane (clause 8.3.3);
// output rows 16 bytes apart.
int32_t intra16x16_predict(uint32_t mode, bool left, bool top, const uint8_t* src,
                           int32_t src_stride, uint8_t* dst);
// One 8x8 chroma plane, modes 0 DC, 1 horizontal, 2 vertical, 3 plane (clause
// 8.3.4); output rows 16 bytes apart. left_upper covers rows 0-3 of the left
// column and decides horizontal and plane; left_lower covers rows 4-7 for DC.
int32_t intra_chroma_predict(uint32_t mode, bool left_upper, bool left_lower, bool top,
                             const uint8_t* src, int32_t src_stride, uint8_t* dst);

}  // namespace vcodec
