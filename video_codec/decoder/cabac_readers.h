// CABAC syntax-element readers (H.264 clauses 9.3.2 and 9.3.3.1): the
// entries of the reader table for slices with entropy_coding_mode_flag 1,
// the CABAC slice start and the residual of CABAC macroblocks.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/cabac.h"

namespace vcodec {

struct mb_decoder;

// Installs the CABAC readers into the table (the caller has checked the PPS).
void cabac_init_entropy_readers(mb_decoder* md, const slice_header* h);
// Byte-aligns the slice's reader, starts the engine at the first byte of
// slice_data and initialises the contexts for the slice.
void cabac_start_slice(slice_context* s, const slice_header* h);

int cabac_read_mb_type(slice_context* s);
// What every MB does before its mb_type: no ref_idx read yet, zero mvd.
void cabac_begin_mb_type(slice_context* s);
// mb_skip_flag of a P or B slice's MB `mb` whose neighbours A and B are
// given rather than linked from the record (MBAFF pairs read it ahead).
int cabac_read_mb_skip_flag_beside(slice_context* s, const mb_info* mb, const mb_info* a,
                                   const mb_info* b);
int cabac_decode_mb_type(slice_context* s);
int cabac_read_sub_mb_type_p(slice_context* s);
int cabac_read_sub_mb_type_b(slice_context* s);
void cabac_read_intra_pred_modes(slice_context* s, int count, int8_t* rem);
int cabac_read_intra_chroma_pred_mode(slice_context* s);
int cabac_read_ref_idx_p(slice_context* s, int index);
int cabac_read_ref_idx_b(slice_context* s, int index);
void cabac_read_mvd(slice_context* s, int16_t mvd[2], int x, int y, int list0);
int cabac_read_coded_block_pattern(slice_context* s);
int cabac_read_mb_qp_delta(slice_context* s);
bool cabac_end_of_slice(slice_context* s);
int cabac_read_mb_field_decoding_flag(slice_context* s);
int cabac_read_transform_size_8x8_flag(slice_context* s);

// MBAFF frames (cabac_mbaff.cpp): the table slots whose contexts look at
// 8x8 blocks of a left pair of the other kind.
int cabac_read_coded_block_pattern_mbaff(slice_context* s);
int cabac_read_ref_idx_mbaff(slice_context* s, int index);
struct entropy_readers;
void cabac_use_mbaff_readers(entropy_readers* r);
void cabac_read_pcm_samples(slice_context* s, mb_info* mb, uint8_t* samples);

// Residual blocks as level/run lists (the reader table's block slots).
int cabac_read_luma4x4_block(slice_context* s, int ac_only, int x, int y, int32_t* levels,
                             int32_t* runs);
int cabac_read_luma_dc_block(slice_context* s, int32_t* levels, int32_t* runs);
int cabac_read_chroma_dc_block(slice_context* s, int comp, int32_t* levels, int32_t* runs);
int cabac_read_chroma_ac_block(slice_context* s, int comp, int block, int32_t* levels,
                               int32_t* runs);
// One 8x8 luma block (8x8 column x8, row y8): up to 64 levels and runs.
int cabac_read_luma8x8_block(slice_context* s, int x8, int y8, int32_t* levels, int32_t* runs);

// The residual of a macroblock, placed and dequantised as it is read.
void cabac_decode_mb_residual(mb_info* mb, slice_context* s, int intra16x16, int16_t* coef);
void cabac_decode_luma8x8_residual(mb_info* mb, slice_context* s, int q, int16_t* coef);

}  // namespace vcodec
