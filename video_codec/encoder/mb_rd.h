// Rate-distortion mode decision: the candidates of the analysis are
// trial-coded through the real macroblock coder and writers, the writer and
// macroblock state put back after each trial, and the candidate of least
// SSD + lambda x bits is left in the slice's current mb_info for encode_mb.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

struct mb_analysis_ctx;
struct enc_mb_coder;

// Lambda x 128 of the decision at `qp`: floor(0.85 x 2^((qp - 12) / 3) x 128).
int32_t rd_lambda128(int qp);

// The full B decision's per-macroblock set-up from the macroblock's QP:
// lambda_mode, the three early-exit thresholds, and the code length of the
// macroblock's QP change from the slice's previous QP in the bit tables.
void mb_rd_setup(enc_mb_coder* coder, const slice_context* slice);

// What one trial coding of the current macroblock gives.
struct rd_trial_result {
    int64_t ssd;     // luma and chroma against the source
    int64_t bits;    // written (CABAC: renormalisation shifts, outstanding included)
    int64_t cost;    // (ssd x 128 + lambda128 x bits)
    uint32_t coded;  // the coded-block bits (luma 0-15, chroma 16-23)
    int32_t cbp;     // coded_block_pattern: luma 0-3, chroma 4-5 (1 DC, 2 DC and AC)
};

// Which chroma residual to leave out (0, MB_DROP_CHROMA or MB_DROP_CHROMA_AC)
// given the costs with all of it, with none and with the DC alone. Ties keep
// the richer coding against each alternative; between none and the DC alone
// they go to none.
int32_t rd_chroma_drop(int64_t full, int64_t none, int64_t dc_only);

// Codes the current macroblock as its record describes it (without residual
// when the coder's drop_residual is set), measures, and
// puts the writers, contexts, records and picture area back as they were.
// `last_rows` (or null): the reconstruction's last luma row (16 samples),
// then the last Cb and Cr rows (8 each), taken before the source goes back.
rd_trial_result mb_rd_trial(slice_context* slice, enc_mb_coder* coder, int32_t lambda128,
                            uint8_t* last_rows = nullptr);

// The Intra 8x8 modes by trial coding: each block in decoding order codes
// every mode its neighbours allow (prediction, 8x8 transform and
// quantisation, reconstruction, CAVLC bits of its four 4x4 lists) and keeps
// the least squared error plus lambda128 / 128 per bit, the mode costing 1
// bit when it is the predicted one and 3 otherwise; the block is then
// reconstructed for the blocks after it. Returns the sum of the four least
// costs; *reported gets the cost on the scale of the other intra searches
// (6 lambda, and per block the prediction's distortion plus 4 lambda for a
// mode that is not the predicted one). Works in the buffers of ctx->coder;
// the macroblock's area holds the source again on return.
int32_t intra8x8_mb_search_rd(mb_analysis_ctx* ctx, slice_context* slice, mb_info* mb,
                              int32_t lambda128, int32_t* reported);

// Installs the levels of the three slice types (0 off) in the analysis and
// the coder, and prepares the coder's work buffers and bit tables when any
// level is on; call after mb_analysis_init and after any copy of the coder.
void mb_rd_configure(mb_analysis_ctx* ctx, enc_mb_coder* coder, int rd_i, int rd_p, int rd_b);

// The analysis entries of RD slices: I slices (intra candidates only) and P
// slices (skip, every searched partition shape with both transform sizes,
// and the intra candidates) and B slices (B_Skip, direct, the 16x16 list 0,
// list 1 and bi-predicted candidates, 16x8, 8x16, B_8x8 and the intra
// candidates; level 3 decides as b_full_decision in mb_rd.cpp describes).
// Each returns the winner's cost / 128.
int32_t mb_analyse_intra_rd(slice_context* slice, mb_analysis_ctx* ctx);
int32_t mb_analyse_inter_intra_rd(slice_context* slice, mb_analysis_ctx* ctx);
int32_t mb_analyse_b_rd(slice_context* slice, mb_analysis_ctx* ctx);

}  // namespace vcodec
