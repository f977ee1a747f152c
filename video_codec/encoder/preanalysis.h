// Input pre-analysis: every accepted input picture is measured on a copy of
// its luma reduced by 2 or 4 in each direction. Per macroblock it gives an
// intra cost estimate (DC prediction, bits of Hadamard coefficients) and, with
// motion analysis, the lower of that and the cost along a block-motion vector
// against the previous input picture. Results live in a small ring of records
// linked from newest to oldest; the rate control reads them.
#pragma once

#include <cstdint>

#include "video_codec/encoder/block_motion.h"
#include "video_codec/encoder/encoder.h"

namespace vcodec {

struct pa_part {
    uint8_t* picture;  // reduced picture, padded width x padded height
    bm_field field;    // one whole-sample vector per 8x8 reduced block (motion only)
    int32_t intra_total;
    int32_t best_total;
    int16_t* intra_map;  // one value per macroblock in raster order
    int16_t* best_map;   // motion only
};

struct preanalysis_record {
    pa_part parts[3];  // frame, first field, second field
    int32_t ring_index;
    preanalysis_record* previous;  // the picture analysed before; null when none or recycled
};

struct pa_engine;

struct preanalysis_state {
    int32_t enabled;    // 1 motion analysis and best-cost maps, 0 intra costs only
    int32_t structure;  // interlace mode: 1 and 2 analyse the two fields
    int32_t padded_width, padded_height;
    int32_t stride;
    int32_t reduced_width, reduced_height;
    int32_t scale;          // s: 1 or 2
    int32_t width, height;  // luma size of the input pictures
    int32_t ring_position;
    int32_t ring_size;
    preanalysis_record* current;
    preanalysis_record* records;
    int32_t first_slot;  // 1 when the structure is 2: the top field goes to part 2
    pa_engine* engine;
    int32_t mbs_across, mbs_down;  // of one map (frame or field)
};

// Motion analysis is on when rc.mb_update > 0, rc.qp_modulation > 0, or
// me.flags has bit 2 or bit 3.
int32_t pa_motion_enabled(const orvh_enc_params& params);

// Ring size: 32 (B + 1) with worker threads, ((R + 1) >> 1) (B + 1) + 1 for
// field structures, else R (B + 1) + 1. 0 or CODEC_ERR_NO_MEMORY.
int32_t pa_create(preanalysis_state* state, int32_t scale, int32_t structure, int32_t mt_disable,
                  int32_t max_refs, int32_t bframes, int32_t width, int32_t height,
                  int32_t enabled);
// Analyses one input picture (luma plane and its stride); returns the ring
// index of its record, which the picture keeps, or CODEC_ERR_NO_MEMORY.
int32_t pa_analyse_picture(preanalysis_state* state, const uint8_t* luma, int32_t luma_stride,
                           int32_t structure);
// The two halves of that: the record's storage and place in the ring, taken
// in input order (its ring index, or CODEC_ERR_NO_MEMORY), and the
// measurement, which may run later on another thread, one picture at a time
// and in the order the records were taken (a picture is measured against
// the one before it, and the search engine is shared).
int32_t pa_reserve_picture(preanalysis_state* state, int32_t structure);
void pa_measure_picture(preanalysis_state* state, int32_t index, const uint8_t* luma,
                        int32_t luma_stride, int32_t structure);
void pa_free(preanalysis_state* state);

// (factor x the sum of count values) >> 10, formed without overflow and
// saturated to the 32-bit range; 0 when count <= 0.
int32_t pa_weighted_sum(int64_t factor, const int16_t* values, int32_t count);

// Building blocks, exposed for tests.
void pa_downscale(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                  int32_t src_stride, int32_t scale);
int32_t pa_hadamard_bits(const int32_t magnitudes[16]);
int32_t pa_intra_cost_4x4(const uint8_t* block, int32_t stride, bool top, bool left);
int32_t pa_intra_cost_8x8(const uint8_t* block, int32_t stride, bool top, bool left);
int32_t pa_inter_cost_4x4(const uint8_t* cur, const uint8_t* ref, int32_t stride);
int32_t pa_inter_cost_8x8(const uint8_t* cur, const uint8_t* ref, int32_t stride);

}  // namespace vcodec
