// Block-motion engine: one motion vector per fixed-size block of a picture
// against one reference, found by a pluggable search algorithm that calls a
// pluggable candidate evaluator (distortion plus vector cost). Used by the
// per-shape pre-search of the macroblock analysis, by adaptive quantisation,
// by the input pre-analysis and by the temporal denoiser.
#pragma once

#include <cstdint>

#include "video_codec/common/enc_pixel/enc_kernels.h"

namespace vcodec {

// One block's result, in the units of the search (whole, half or quarter samples).
struct bm_entry {
    int16_t mvx;
    int16_t mvy;
    int32_t cost;     // distortion plus vector cost of the best candidate
    int32_t mv_cost;  // the vector-cost part of cost (0 for evaluators that do not record it)
};

constexpr int32_t kBmUnsearchedCost = 0x40000000;

// A field of blocks down + 2 rows of blocks across + 2 entries: handle[r][c]
// for r in -1..blocks down, c in -1..blocks across (the ring is the border the
// search algorithms read as neighbours).
using bm_field = bm_entry**;
bm_field bm_field_alloc(int32_t blocks_across, int32_t blocks_down);
void bm_field_free(bm_field field);

struct block_motion_field;
using bm_eval_fn = void (*)(block_motion_field* object, int32_t x, int32_t y);

struct bm_algorithm {
    const char* name;
    void (*init)(block_motion_field*);
    void (*search)(block_motion_field*);
    void (*release)(block_motion_field*);
};
// 0 "Original NBMA(one pass)", 1 "Full Search".
extern const bm_algorithm bm_search_algorithms[2];

struct block_motion_field {
    bm_field rows;  // may be lent by the owner
    int32_t log2_block_width, log2_block_height;
    int32_t blocks_across, blocks_down;
    int16_t first_column, first_row, end_column, end_row;  // searched range, end exclusive
    int32_t refine_step;       // first refinement step (full search: its range)
    int32_t refine_threshold;  // blocks whose best cost exceeds it are refined
    bm_eval_fn evaluate;
    void* priv;                          // the evaluator's state
    bm_entry* current;                   // entry of the block being searched
    int16_t block_x, block_y;            // luma position of that block
    int16_t pred_x, pred_y;              // its vector predictor, in search units
    int32_t x_min, x_max, y_min, y_max;  // allowed top-left of a displaced block
    int32_t search_range;
    int32_t window_x_low, window_x_high, window_y_low, window_y_high;
};

// Sets `object` up for the one-pass search of the 8x8 blocks of a whole
// `width` x `height` picture (first step 16, threshold 128, range 16) with
// its own field, `evaluate` reading `priv`; false when the field cannot be
// allocated.
bool bm_picture_field_open(block_motion_field* object, int32_t width, int32_t height,
                           bm_eval_fn evaluate, void* priv);
// Releases what bm_picture_field_open set up.
void bm_picture_field_close(block_motion_field* object);

// Every entry, border included: vector 0, cost kBmUnsearchedCost, mv_cost 0.
void bm_field_reset(block_motion_field* object);
// Entry 0 = m; entry v = m x (2 floor(log2 v) + 3), the bit length of the
// signed Exp-Golomb code of a difference of v, times m.
void bm_mv_cost_table(uint16_t table[256], int32_t m);

// Searches a block_motion_field's range of blocks with the NBMA or the full
// search (the evaluator keeps a candidate only when its cost is strictly lower).
void bm_nbma_search(block_motion_field* object);
void bm_full_search(block_motion_field* object);

// One partition shape of one reference slot.
struct bm_shape_record {
    block_motion_field* object;  // null when the shape is not searched
    int32_t log2_block_width, log2_block_height;
    int32_t step_base;       // 0 disabled; else the first refinement step in whole samples
    int32_t subsample_mode;  // 0 whole, 1 half, 2 quarter samples
    int32_t parent;          // shape whose results seed this one, -1 none
    int32_t cost_weight;
    pixel_cost_fn distortion;
    pixel_cost2_fn single_plane;  // second reference ignored
    pixel_cost2_fn two_plane;     // against the rounded average of both references
    const bm_algorithm* algorithm;
};

// The two presets (0 SAD, 1 SATD), seven shapes each, kernels from the
// portable table; filled once per process.
const bm_shape_record* bm_template_init();

enum { BM_FLAG_NO_FIELD = 0x100 };
// Creates the record's object (algorithm = flags & 3); 0 or CODEC_ERR_NO_MEMORY.
int32_t bm_shape_create(bm_shape_record* record, int32_t width, int32_t height, int32_t flags,
                        int32_t search_range);
void bm_shape_destroy(bm_shape_record* record);
// Seeds the field from the parent (when given), then runs the search of one
// shape of `current` (luma, stride) against the reference planes at `qp`.
void bm_shape_search(bm_shape_record* record, const bm_shape_record* parent, const uint8_t* current,
                     int32_t stride, const ref_planes* reference, int32_t qp);
// Vectors of a whole- or half-sample field become quarter samples.
void bm_field_to_quarter(bm_shape_record* record);

// The seven shapes of one reference slot as the front end sets them up: the
// template preset of `sad_type`, mode = pel_resolution, shapes whose bit of
// `subdiv` is clear disabled, the 16x16 step base = `range`. 0 or
// CODEC_ERR_NO_MEMORY (every object created so far destroyed again).
int32_t bm_slot_create(bm_shape_record slot[SHAPE_COUNT], int32_t width, int32_t height,
                       int32_t sad_type, int32_t pel_resolution, int32_t subdiv, int32_t range);
void bm_slot_destroy(bm_shape_record slot[SHAPE_COUNT]);
// One picture: reset the 16x16 field, search every shape (seeded from its
// parent), then move the fields to quarter samples.
void bm_slot_search(bm_shape_record slot[SHAPE_COUNT], const uint8_t* current, int32_t stride,
                    const ref_planes* reference, int32_t qp);

}  // namespace vcodec
