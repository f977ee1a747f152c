// Error resilience of the encoder: macroblocks of reference pictures are
// coded intra on a schedule, so that damage spread by inter prediction after
// a packet loss is wiped out within a bounded number of pictures. Methods:
// 0 cost comparison only, 1 motion-adaptive refresh (learned motion
// thresholds, fast and full refresh periods), 2 periodic refresh of
// macroblock rows, 3 random refresh falling off towards the picture edges.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

struct er_state {
    int32_t expected_loss;  // percent; -1 until set
    int32_t enabled;
    int32_t width_mbs, height_mbs;
    int32_t intra_picture;
    int32_t pictures_since_intra;
    int32_t picture_skipped;  // not a reference picture: the module stays out
    int32_t method;
    int32_t row_phase;   // luma y of the rows refreshed by method 2
    int32_t row_period;  // luma rows between two refreshed rows; -16 without loss
    int32_t thresholds_learned;
    int32_t intra_bias;  // 80, 85 or 95
    int32_t big_motion, any_motion;
    int32_t vector_percentile, difference_percentile;
    int32_t random_loss;
    int32_t hold_factor;  // 1..4
    int32_t vector_threshold;
    int32_t difference_threshold;
    int32_t sampled_mbs, samples;
    uint8_t** fast_map;  // per MB: pictures still due for fast refresh
    uint8_t** full_map;  // per MB: moved since last coded intra
    int32_t small_motion_threshold;
    int32_t full_period, fast_period;
    int32_t full_counter, fast_counter;
    int32_t vector_histogram[256];
    int32_t difference_histogram[256];
    int32_t band_enabled;
    int32_t band_height;  // luma rows
    int32_t inter_class;
    uint32_t random_seed;  // generator of method 3
    // Method 1 sweeps its refresh over the picture a band of rows at a time
    // (one band per picture of a period), against the vertical motion: the
    // sum of the sampled vertical vectors of the current picture, and the
    // directions of the current and the last full sweep.
    int64_t vertical_motion;
    bool sweep_upward, last_sweep_upward;
};

// 0, or CODEC_ERR_NO_MEMORY when a map cannot be allocated.
int er_init(er_state* er, int enable, int width, int height, int method, int full_period,
            int fast_period, int band_height_mbs, int expected_loss);
void er_free(er_state* er);
void er_begin_picture(er_state* er, int intra_picture, int expected_loss, int band_height_mbs,
                      int reference);
// Always 0; writes 0 to *value when enabled and the picture is not skipped.
int er_slice_hint(const er_state* er, int* value);
int er_is_enabled(const er_state* er);
// Seeds the random method's generator.
void er_seed(er_state* er, uint32_t seed);

// 1 with the search window written (luma samples), 0 when not limited.
int er_get_search_region(const er_state* er, int x, int y, int* left, int* top, int* right,
                         int* bottom);
bool er_refresh_check(er_state* er, mb_info* mb, slice_context* slice, int inter_class);
bool er_decide_intra(er_state* er, mb_info* mb, slice_context* slice, int inter_class,
                     int inter_cost, int intra_cost, bool forced);
void er_set_inter_class(er_state* er, int inter_class);
bool er_refresh_qp_check(int i_slice, er_state* er, mb_info* mb, slice_context* slice);
bool er_decide_intra_rd(er_state* er, mb_info* mb, slice_context* slice, int inter_class,
                        int inter_cost, int intra_cost);

// Internal steps, exposed for tests.
void er_set_expected_loss(er_state* er, int loss);
void er_update_schedule(er_state* er);
bool er_scheduled_refresh(er_state* er, int x, int y);
void er_collect_motion_stats(er_state* er, const mb_info* mb, const slice_context* slice);
// Marks the macroblock for the fast and full terms; `reset` (coded intra)
// clears both.
void er_mark_mb(er_state* er, const mb_info* mb, bool big, bool any, bool reset);
// Whether the macroblocks at luma row `y` fall due in the picture at
// `counter` (1..period) of a term's sweep.
bool er_band_due(const er_state* er, int counter, int period, int y);

}  // namespace vcodec
