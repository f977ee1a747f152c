// Motion search of the encoder's macroblock analysis: the per-encoder search
// set (vector cost tables and one search record per shape, reference and
// bank), the per-slice and per-macroblock record state and the block search
// itself, which costs candidates on the reference's pre-built sub-sample
// planes so full, half and quarter positions come out of one procedure.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/preanalysis.h"

namespace vcodec {

enum {
    ME_MAX_REFS = 33,
    ME_BANKS = 3,
    ME_NO_CANDIDATE = 6400000,  // no candidate yet; also a switched-off threshold
    ME_START_COST = 9999999,    // a block search's start, and an uncodable candidate
};

// A picture (or field) in the pre-analysis chain: its ring index and, for a
// field picture, its parity (0 top, 1 bottom); field -1 for a frame.
struct coarse_node {
    int32_t index;
    int32_t field;
};

// One shape and reference: the stored vectors of the blocks of this shape
// (the current and the previous macroblock rows) and the search state.
struct me_search_record {
    int32_t pic_width;
    uint8_t log2_bw, log2_bh;
    uint8_t bw, bh;
    uint8_t partitions;  // 16x16 1, 16x8/8x16 2; sub-shapes: blocks per 8x8
    uint8_t mb_level;    // a side is 16
    uint8_t enable;      // 0 disabled, 16 for 16x16, 1 for the other shapes
    uint8_t max_step_exp;
    uint8_t rows_held;
    int32_t row_len;
    int32_t rows_per_mb;
    int32_t row_base;
    int32_t mb_row_counter;
    int32_t range;  // quarter samples
    packed_mv* storage;
    packed_mv* rows[33];           // row i points one entry into its row (index -1 is a border)
    const uint8_t* source;         // the macroblock's luma, stride 16
    uint8_t blk_x[16], blk_y[16];  // block s of 8x8 block k at index 4k + s
    uint8_t blk_col[16], blk_row[16];
    int32_t field_bank;
    pixel_cost2_fn plain;      // ref1 not read
    pixel_cost2_fn averaging;  // against (ref0 + ref1 + 1) >> 1
    int32_t pic_height;
    int32_t cached_qp;
    int32_t cost_weight;
    int32_t threshold;  // early exit
    const ref_planes* planes;
    const uint16_t* cost_table;
    int32_t weighting;
    int32_t log2_denom, weight, offset;
    int32_t mb_x, mb_y;
    int32_t mb_col;
    int32_t win_left, win_top, win_right, win_bottom;
};

struct me_set {
    uint16_t cost_tables[3][256];  // 16x16, 16x8/8x16, 8x8 and smaller
    // Bank 0 frame pictures and frame macroblocks, 1 top-field, 2 bottom-field.
    me_search_record banks[ME_BANKS][ME_MAX_REFS][SHAPE_COUNT];
    int32_t pair_cost[2];
    // The pair analysis's 16x16 reference-0 vectors: list-0 top, list-0
    // bottom, list-1 top, list-1 bottom.
    packed_mv pair_mv[4];
    uint8_t ref_ranges[4];  // list-0 first, count, list-1 first, count
    // Start vectors from the pre-analysis motion: the switch, the engine and
    // the nodes of the current picture and of each list-0 reference, set per
    // slice by the slice set-up.
    int32_t coarse_start;
    const preanalysis_state* coarse_engine;
    coarse_node coarse_current;
    coarse_node coarse_refs[ME_MAX_REFS];
};

// The vertical vector range of a level in quarter samples (capped at 511;
// 511 for an unknown level).
int me_level_range(int level_idc);

// The set for `refs_per_mb` references (at most 33); null when out of memory.
me_set* me_init(const orvh_enc_params& params, int refs_per_mb, const enc_kernels& kernels);
void me_free(me_set* set);
// 0, or CODEC_ERR_NO_MEMORY.
int me_record_init(int width, int height, int bw, int bh, me_search_record* rec, int enable,
                   int field_bank, uint16_t* table16, uint16_t* table16x8, uint16_t* table8,
                   uint32_t range, const enc_kernels& kernels);
void me_record_release(me_search_record* rec);
void me_set_ref_ranges(me_set* set, int total, int list0);

// Forgets the vectors every record keeps of the rows coded last. Pairs of
// macroblock-adaptive frames read the row above even at a picture's top,
// which would otherwise come from whatever these records coded before.
void me_clear_vectors(me_set* me);
// Vector cost tables for `qp`; nothing happens when it equals *cached_qp.
void me_build_mv_cost_table(uint16_t* t16, uint16_t* t16x8, uint16_t* t8, int32_t cached_qp,
                            int qp);
void me_slice_init(int qp, int pic_height, const ref_planes* planes, me_search_record* rec,
                   const uint8_t* source);
int me_record_begin_mb(int x, int y, me_search_record* rec, int restricted, int left, int top,
                       int right, int bottom);
void me_record_set_weight(me_search_record* rec, const slice_context* slice, int ref);
// The search window of the macroblock begun: the region given when
// restricted, else the picture with 8 samples around it.
void me_record_set_window(me_search_record* rec, int restricted, int left, int top, int right,
                          int bottom);
// Macroblock pairs (bank-0 records of a macroblock-adaptive frame): the
// pair's bottom macroblock (same x and pair row, y & 16) keeps the column and works on the
// record's lower block rows; a new pair row rotates the rows. The window
// stays.
int me_record_begin_mb_pair(int x, int y, me_search_record* rec);
// Stores `v` in every block entry of the macroblock at (x, y) in the seven
// shape records of one reference (the 16x16 record always, the others when
// enabled), each set up for that macroblock; the pair form sets them up as
// a pair's macroblock.
void me_fill_mb_vectors(me_search_record* group, int x, int y, packed_mv v);
// Stores `v` in every block entry of the macroblock the record has begun.
void me_fill_begun_mb(me_search_record* rec, packed_mv v);
void me_fill_mb_vectors_pair(me_search_record* group, int x, int y, packed_mv v);

packed_mv* me_record_mv_slot(me_search_record* rec, int k, int s);
inline packed_mv me_record_mv_at(me_search_record* rec, int k, int s) {
    return *me_record_mv_slot(rec, k, s);
}

// Searches block s of 8x8 block k (index 4k + s of the record's offsets)
// from `start` with predictor `pred`; level 0 or 1 (1 uses one neighbour
// candidate fewer). The best vector is left in the block's stored entry.
int me_search_block(me_search_record* rec, int k, int s, packed_mv start, packed_mv pred,
                    int32_t* out_cost, int32_t* out_mv_cost, packed_mv** out_slot, int level);

// Adds up the pre-analysis vectors along the chain from `current` to
// `reference`, starting at 8x8 reduced block (column, row) and following each
// vector rounded down to whole blocks; the sums are in reduced samples. The
// block position is clamped to the motion field before each step. 0, or -1
// (sums 0) when the chain ends or leaves the ring before the reference.
int coarse_motion_chain(const preanalysis_state* engine, coarse_node current, coarse_node reference,
                        int column, int row, int32_t* out_x, int32_t* out_y);

// The prediction of the record's block size at (x, y) quarter samples
// (4 x block position + vector), row stride 16.
void me_fetch_prediction(const me_search_record* rec, int x, int y, uint8_t* out);

}  // namespace vcodec
