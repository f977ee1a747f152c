// Macroblock coding of I and P slices (CAVLC, 4x4 transform): prediction,
// residual transform and quantisation, reconstruction in place in the
// picture being coded, and the macroblock layer written through the slice's
// writer table. The slice loop positions the shared slice context on each
// macroblock (current record, neighbour records, availability, destinations)
// and the analysis fills the record before encode_mb runs.
#pragma once

#include <cstdint>

#include "video_codec/common/cabac_tables.h"
#include "video_codec/common/codec_types.h"
#include "video_codec/common/enc_pixel/quant.h"
#include "video_codec/encoder/cavlc_writer.h"
#include "video_codec/encoder/mb_bit_tables.h"

namespace vcodec {

// One run-level list: levels in scan order, lowest frequency first; runs[i]
// the zeros before levels[i].
struct enc_run_level {
    int32_t levels[16];
    int32_t runs[16];
    int32_t total_coeff;
};

// The run-level list of a whole 8x8 block (CABAC codes it as one).
struct enc_run_level64 {
    int32_t levels[64];
    int32_t runs[64];
    int32_t total_coeff;
};

// The encoder's private per-slice state behind slice_context::enc.
struct enc_slice_state {
    enc_cavlc_writer cavlc;
    enc_mb_writers writers;
    const enc_quant_tables* quant;
    int32_t level_limit;  // largest level magnitude the quantisers deliver
    // The 4x4 quantisers: the table-driven forms from slice_init_entropy_writers, the
    // encoder kernel table's when the slice loop installs them.
    quant_4x4_pair_fn quant_pair;
    quant_4x4_fn quant_single;
    int32_t prev_qp;  // QP against which the next mb_qp_delta is formed
    // Run-level lists: luma by raster index 4 x row + column, the Intra16x16
    // DC, and per chroma component the four AC lists (raster) and the DC list.
    enc_run_level luma[16];
    enc_run_level luma_dc;
    enc_run_level chroma[2][5];
    // 8x8 quadrants in a CABAC slice: one list each (CAVLC slices put the
    // four interleaved lists into `luma` at the quadrant's raster indices).
    enc_run_level64 luma8x8[4];
    // Coefficient blocks, raster order inside each block: luma by raster
    // block index, chroma per component by raster block index.
    alignas(16) int16_t luma_coef[16][16];
    alignas(16) int16_t chroma_coef[2][4][16];
    alignas(16) int16_t luma8x8_coef[4][64];  // by quadrant, raster order
    alignas(16) int16_t resid[256];
    alignas(16) uint8_t src_mb[384];  // the source copy, when the slice context has none  // luma
                                      // 16x16, or chroma Cb cols 0-7 / Cr cols 8-15
    int16_t i16_dc_values[16];
    int16_t i16_dc_levels[16];
    int16_t chroma_dc_values[4];
    int16_t chroma_dc_levels[4];
    // The CABAC context variables of the slice (the arrangement of
    // cabac_tables.h).
    cabac_context ctx[CABAC_CONTEXT_COUNT];
};

struct enc_mb_coder;
typedef void (*code_luma_fn)(slice_context* slice, mb_info* mb, uint8_t* luma_dst);
typedef void (*code_chroma_ac_fn)(slice_context* slice, enc_mb_coder* coder, uint8_t* cb_dst,
                                  uint8_t* cr_dst);

// The per-thread macroblock coding context.
constexpr int32_t MB_DROP_CHROMA = 0x10;
constexpr int32_t MB_DROP_ALL = 0x1F;
// The chroma AC levels alone: each plane keeps its DC.
constexpr int32_t MB_DROP_CHROMA_AC = 0x20;

// The work areas of the coding context: seven luma and eight chroma
// predictions on 16-byte boundaries, then four residual blocks on 32-byte
// boundaries, with the slack their alignment needs.
constexpr int MB_WORK_LUMA_BYTES = 272, MB_WORK_CHROMA_BYTES = 144, MB_WORK_RESIDUAL_BYTES = 544;
constexpr int MB_WORK_STORAGE_BYTES =
    7 * MB_WORK_LUMA_BYTES + 8 * MB_WORK_CHROMA_BYTES + 15 + 4 * MB_WORK_RESIDUAL_BYTES + 31;

// References of both lists the coding context keeps per-reference entries
// for (the motion-search records' count).
constexpr int MB_CODER_REFS = 33;

// The motion of one neighbour block for vector prediction; references -1
// and zero vectors where the neighbour is unavailable.
struct mv_neighbour_slot {
    packed_mv mv_l0;
    int8_t ref_l0;
    packed_mv mv_l1;
    int8_t ref_l1;
};

struct enc_mb_coder {
    int32_t flags;      // "high_compression_mode": 0x200 drops cheap luma blocks; 0x400, 0x008 keep
                        // reconstruction of non-reference pictures
    uint8_t* luma_dst;  // the macroblock in the picture being coded
    uint8_t* cb_dst;
    uint8_t* cr_dst;
    code_luma_fn code_luma_4x4;
    code_chroma_ac_fn code_chroma_ac;
    code_luma_fn code_luma_8x8;  // inter luma with the 8x8 transform
    int32_t chroma_ac_flag;      // a chroma AC level is non-zero
    int32_t cr_ac_flag;          // a Cr AC level is non-zero
    int32_t rd_enabled;  // the rate-distortion decision sets the transform size: 1 P, 2 B slices
    int32_t rd_level;
    int32_t reuse_decision;
    int32_t norecon;
    // Residual the rate-distortion decision found not worth its bits, for the
    // next inter macroblock coded: bits 0-3 the luma 8x8 quadrants, bit 4
    // all chroma (MB_DROP_ALL: everything), bit 5 the chroma AC (bit 4 wins
    // over it). encode_mb clears it.
    int32_t drop_residual;

    // The rate-distortion decision's scratch buffers and header bit tables.
    // mbenc_ctx_init points the slots into this context's own storage, so a
    // copied context must be initialised again. Prediction sets by direction
    // (list 0, list 1, bi): luma 16x16 and chroma 8 rows of Cb then Cr
    // samples, both 16 bytes a row.
    uint8_t* luma_pred[2][3];
    uint8_t* luma_pred_active[4];  // the active set, then the direct prediction
    uint8_t* luma_pred_other[4];   // set 1, then the direct prediction
    uint8_t* chroma_pred[2][3];
    uint8_t* chroma_pred_active[5];  // the active set, the direct prediction, a spare
    uint8_t* chroma_pred_other[5];   // set 1, the direct prediction, the spare
    int16_t* residual[4];            // 16x16, by candidate: list 0, list 1, bi, direct
    enc_mb_bit_tables bits;
    uint8_t work_storage[MB_WORK_STORAGE_BYTES];

    // What the B decision prepares for its motion searches
    // (mb_search_support.h). The penalties last while the QP stays, the rest
    // for one macroblock.
    int32_t penalty_qp;                  // QP ref_penalty was built for; -1: rebuild
    int32_t penalty_refs[2];             // and the list lengths (field MBs count twice)
    int32_t ref_penalty[MB_CODER_REFS];  // list-0 references, then list 1 at cnt0 + r
    packed_mv best16_mv[MB_CODER_REFS];  // 16x16 start vector per reference, same indexing
    mv_neighbour_slot mv_neighbours[6];  // for vector prediction, by mb_gather_mv_neighbours
    int32_t nb_count;                    // upper neighbours available: 0, 1 or 2

    // The full B decision's weights for the macroblock's QP, by mb_rd_setup:
    // one bit's weight in 1/128 squared-error units, and the costs (squared
    // error plus weighted bits, unscaled) below which a direct candidate ends
    // the decision, a 16x16 one leaves the two-partition shapes untried and a
    // 16x8 one leaves 8x16 untried.
    int32_t lambda_mode;
    int32_t direct_exit_threshold;
    int32_t inter16_exit_threshold;
    int32_t partition_exit_threshold;
};

// Prepares the context's work buffers and bit tables; for every context that
// may run a rate-distortion decision, after any copy of it.
void mbenc_ctx_init(enc_mb_coder* coder);

// Installs the residual coding variants for one slice. `reference_marking` of
// the picture (0 none, 1 short-term, 2 long-term). The variants that skip the
// reconstruction are chosen only when `intra_possible` is 0: an intra
// macroblock predicts from its neighbours' reconstruction.
void select_residual_coders(enc_mb_coder* coder, int reference_marking, int intra_possible);

// Starts the writer state of a slice; the slice header has been written
// through state->cavlc.bw. A CABAC slice (the PPS's entropy_coding_mode_flag)
// gets the CABAC writers, its alignment bits, the engine and its contexts.
void slice_init_entropy_writers(slice_context* slice, enc_slice_state* state,
                                const enc_quant_tables* quant, int slice_qp, int high_profile,
                                int cabac_init_idc = 0);

// Which of `mb`'s neighbours intra prediction may use: those in its slice, and
// with constrained intra prediction only the intra ones.
void enc_set_intra_nb_avail(slice_context* slice, const mb_info* mb, bool constrained_intra);

// Makes macroblock `addr` of a picture `width_mbs` macroblocks wide the slice's
// current one: its entropy context (cleared, Intra 4x4 modes DC) and its
// neighbours', which neighbours intra prediction may use (with constrained
// intra prediction only intra ones), and the writer's coefficient-count
// neighbours inside the slice.
void enc_mb_begin(slice_context* slice, enc_cavlc_writer* writer, int addr, int width_mbs,
                  bool constrained_intra);
// The part of enc_mb_begin after the slice's current record and its
// entropy contexts are set: intra neighbour availability, the writer's
// neighbours (the left and above ones when in the slice) and the cleared
// current context.
void enc_mb_enter(slice_context* slice, enc_cavlc_writer* writer, bool constrained_intra,
                  bool left_in, bool above_in);

// Codes one macroblock whose decisions are in `mb` (the slice context's
// current record); always 1.
int encode_mb(slice_context* slice, mb_info* mb, enc_mb_coder* coder);

// Parts of encode_mb, also used by the trial coding and error resilience.
void mb_write_residual(slice_context* slice, mb_info* mb);
void mb_try_p_skip(slice_context* slice, mb_info* mb);
// Whether the residual of `mb`'s list-0 prediction (its motion as set, one
// 16x16 partition) holds no more than the cheap-block dropping leaves out:
// no chroma DC, chroma AC and luma 8x8 blocks of the costs dropped, and
// luma costing 5 at most in all. Overwrites slice->pred_buf and the slice
// state's residual.
bool mb_skip_residual_is_cheap(slice_context* slice, mb_info* mb);
// 1 when the inter macroblock may use the 8x8 transform: 16x16, 16x8 and
// 8x16 partitions, and in B slices 8x8 sub-macroblocks of 8x8 samples (direct
// ones under direct_8x8_inference_flag).
bool mb_transform8_eligible(const slice_context* slice, const mb_info* mb);
// In an MBAFF frame: 1 when the macroblock may be skipped, that is when a
// decoder infers the pair's field flag correctly should both be skipped.
int mbaff_skip_allowed(const slice_context* slice, const mb_info* mb);
void mb_write_header_ip(slice_context* slice, mb_info* mb);
// B slices: the motion-vector differences of a 16x16 partition per list
// (none for B_Skip and B_Direct_16x16), and the macroblock header.
void mb_store_b_motion(mb_info* mb, slice_context* slice);
void mb_write_header_b(slice_context* slice, mb_info* mb);
void mb_store_inter_motion(mb_info* mb, slice_context* slice);
void mb_compute_mvd_8x8(mb_info* mb, slice_context* slice);
void mb_code_intra_luma(slice_context* slice, mb_info* mb, uint8_t* luma_dst);
void mb_code_chroma(slice_context* slice, mb_info* mb, enc_mb_coder* coder);

// The predicted Intra 4x4 mode of the block with raster index r (H.264 8.3.1.1).
int intra4x4_predicted_mode(const slice_context* slice, const mb_info* mb, int r);
// The predicted Intra 8x8 mode of the 8x8 block whose first 4x4 block has
// raster index r (0, 2, 8, 10; H.264 8.3.2.1).
int intra8x8_predicted_mode(const slice_context* slice, const mb_info* mb, int r);

// The 8x8 block lists of writer-table slot 15 in the CAVLC layout (four
// interleaved lists at the quadrant's raster indices) and the CABAC layout
// (one list per quadrant); with `recon` the quadrant is dequantised and
// reconstructed at `dst` over the prediction in the slice's buffer.
void cavlc_code_luma_8x8(slice_context* slice, int q, uint8_t* dst, int recon);
void cabac_code_luma_8x8(slice_context* slice, int q, uint8_t* dst, int recon);
// The transform size of an inter macroblock from Hadamard sums of its
// residual (the prediction is in the slice's buffer); sets transform_8x8.
void choose_transform_size(slice_context* slice, mb_info* mb);

// Chroma QP of a luma QP (Table 8-15, no offset).
int enc_chroma_qp(int qp);

}  // namespace vcodec
