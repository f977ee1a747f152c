// CABAC writers of the macroblock layer (H.264 clause 9.3: the binarisations
// of 9.3.2 and the context index increments of 9.3.3.1) for I and P slices
// of frames: the writer-table slots of a CABAC slice. Contexts sit in the
// arrangement the decoder's readers use (cabac_tables.h); the neighbour data
// they read is the slice's macroblock records and entropy records, which the
// macroblock coder keeps as a decoder would see them.
#pragma once

#include <cstdint>

#include "video_codec/common/cabac_tables.h"
#include "video_codec/encoder/cavlc_writer.h"

namespace vcodec {

// Aligns the bit writer with one-bits after the slice header, starts the
// engine and initialises the contexts for the slice type of `w`, SliceQPY and
// cabac_init_idc; clears the writers' carried state.
void cabac_slice_start(enc_cavlc_writer* w, cabac_context* contexts, int slice_qp,
                       int cabac_init_idc);
// The CABAC set of the writer table.
void cabac_install_writers(enc_mb_writers* table);

// Value conventions as the CAVLC writers'. end_of_slice_flag 0 of the
// previous macroblock goes out before each mb_type (or skip flag).
void cabac_write_mb_type(enc_cavlc_writer* w, int value);
void cabac_write_sub_mb_type_p(enc_cavlc_writer* w, uint32_t value);
// sub_mb_type of the slice's kind: P (0..3) or B (0 direct, 1..12).
void cabac_write_sub_mb_type(enc_cavlc_writer* w, uint32_t value);
void cabac_write_intra_pred_mode(enc_cavlc_writer* w, int value);
void cabac_write_intra_chroma_pred_mode(enc_cavlc_writer* w, uint32_t mode);
void cabac_write_ref_idx_p(enc_cavlc_writer* w, int index, int value);
void cabac_write_mvd(enc_cavlc_writer* w, const int16_t* mvd, int x4, int y4, int list0);
void cabac_write_cbp(enc_cavlc_writer* w, int cbp);
void cabac_write_mb_qp_delta(enc_cavlc_writer* w, int delta);
void cabac_write_transform_size_8x8_flag(enc_cavlc_writer* w, int flag);
// end_of_slice_flag 1 and the flush; the slice's stop bit follows.
void cabac_write_end_of_slice(enc_cavlc_writer* w);

// Residual blocks (residual_block_cabac) from run-level lists; each sets the
// block's coded_block_flag bit in the current entropy record.
void cabac_write_residual_4x4(enc_cavlc_writer* w, int ac, int x4, int y4, const int32_t* levels,
                              const int32_t* runs, int count);
void cabac_write_residual_luma_dc(enc_cavlc_writer* w, const int32_t* levels, const int32_t* runs,
                                  int count);
void cabac_write_residual_chroma_dc(enc_cavlc_writer* w, int component, const int32_t* levels,
                                    const int32_t* runs, int count);
void cabac_write_residual_chroma_ac(enc_cavlc_writer* w, int component, int block,
                                    const int32_t* levels, const int32_t* runs, int count);
// The 8x8 block of quadrant raster r from the slice's 8x8 list.
void cabac_write_residual_8x8(enc_cavlc_writer* w, int r, int x4, int y4);

}  // namespace vcodec
