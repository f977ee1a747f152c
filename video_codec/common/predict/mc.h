// Inter prediction of one macroblock with default weighted sample prediction
// (H.264 clause 8.4.2.3.1): each partition from list 0, list 1, or the rounded
// average of both.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Writes the prediction into the buffer slice->pred_buf points at (luma: 16
// rows of 16; chroma: 8 rows of 16 with Cb in columns 0-7, Cr in 8-15); the
// list-0 half of a bi-predicted partition goes through slice->pred_buf2.
using mc_partition_fn = void (*)(const mb_info* mb, slice_context* slice);

void mc_luma_16x16(const mb_info* mb, slice_context* slice);
void mc_luma_16x8(const mb_info* mb, slice_context* slice);
void mc_luma_8x16(const mb_info* mb, slice_context* slice);
void mc_luma_8x8(const mb_info* mb, slice_context* slice);
void mc_chroma_16x16(const mb_info* mb, slice_context* slice);
void mc_chroma_16x8(const mb_info* mb, slice_context* slice);
void mc_chroma_8x16(const mb_info* mb, slice_context* slice);
void mc_chroma_8x8(const mb_info* mb, slice_context* slice);

// The prediction of an MB (by its part_shape) whose partitions all use list 0
// alone, written straight into the picture at dst (Cb at cb, Cr at cr), rows
// `stride` apart: for MBs without residual there is nothing to add to it.
// False, with nothing written, when a partition uses list 1.
bool mc_luma_list0_to(const mb_info* mb, const slice_context* slice, uint8_t* dst, int32_t stride);
bool mc_chroma_list0_to(const mb_info* mb, const slice_context* slice, uint8_t* cb, uint8_t* cr,
                        int32_t stride);

// Combines what the partition walk fetched for one partition, in place of
// the default average: lists 1 (list 0 alone, in pred_buf), 2 (list 1 alone,
// in pred_buf) or 3 (list 1 in pred_buf, list 0 in pred_buf2); entry is the
// partition's reference-index entry, (ox, oy, w, h) its luma area.
using mc_combine_fn = void (*)(const mb_info* mb, slice_context* slice, int entry, int lists,
                               int ox, int oy, int w, int h);
// The blocks of the shape's partitions fetched as the table's operations
// fetch them, each partition then handed to `combine`.
void mc_predict_luma_with(const mb_info* mb, slice_context* slice, int shape,
                          mc_combine_fn combine);
void mc_predict_chroma_with(const mb_info* mb, slice_context* slice, int shape,
                            mc_combine_fn combine);

// The same for a 16x16 MB from both lists whose vectors are whole samples
// inside the picture: the average of the two reference blocks. False, with
// nothing written, for any other MB.
bool mc_luma_bi_whole_to(const mb_info* mb, const slice_context* slice, uint8_t* dst,
                         int32_t stride);
bool mc_chroma_bi_whole_to(const mb_info* mb, const slice_context* slice, uint8_t* cb, uint8_t* cr,
                           int32_t stride);

// Indexed by part_shape for luma and 4 + part_shape for chroma.
extern const mc_partition_fn mc_partition_table[8];

// Per 8x8 quadrant: first 4x4 block, luma and chroma (Cb) buffer offsets, and
// position in quarter luma (= eighth chroma) samples.
extern const uint8_t quadrant_first_block[4];
extern const uint8_t quadrant_luma_offset[4];
extern const uint8_t quadrant_chroma_offset[4];
extern const uint8_t quadrant_dx[4];
extern const uint8_t quadrant_dy[4];

}  // namespace vcodec
