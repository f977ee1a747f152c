// Temporal denoiser of the input pictures: a motion-compensated recursive
// filter. Every 8x8 luma block is matched against the previous output
// picture, a prediction is assembled band by band from the matched blocks
// (block edges it makes sharper than the source smoothed), and every sample
// is pulled towards its prediction through a soft-threshold table. Pictures
// with too much motion are left alone. Works in place.
#pragma once

#include <cstdint>

namespace vcodec {

struct dn_state;

// The nine settings of a strength: block cost limit, three soft-threshold
// points, periodic refresh on/off and its period, motion gate on/off,
// vector-cost multiplier, prediction edge smoothing on/off.
struct dn_settings {
    int32_t block_cost_limit;
    int32_t points[3];
    int32_t refresh, refresh_period;
    int32_t motion_gate;
    int32_t mv_cost;
    int32_t edge_smoothing;
};
// The settings of strength 1..6 (any other value: strength 1).
dn_settings dn_level_settings(int32_t level);

// width and height of the coded picture (multiples of 16); `fields` filters
// the two fields of each picture apart. Null when out of memory or for a size
// the filter cannot work on.
dn_state* dn_create(int32_t level_index, int32_t width, int32_t height, int32_t fields,
                    int32_t filter_luma, int32_t filter_chroma);
dn_state* dn_create_with(const dn_settings& settings, int32_t width, int32_t height, int32_t fields,
                         int32_t filter_luma, int32_t filter_chroma);
void dn_free(dn_state* dn);
// Filters a 4:2:0 picture of the denoiser's size in place.
void dn_process_picture(dn_state* dn, uint8_t* y, uint8_t* u, uint8_t* v, int32_t luma_stride,
                        int32_t chroma_stride);

// Building blocks, exposed for tests.
// Soft-threshold tables for differences -255..255 (index d + 255).
void dn_build_tables(const dn_settings& s, int16_t strong[511], int16_t mild[511]);
// 1 when an edge with these metrics is a blocking artefact of the prediction.
int32_t dn_edge_is_artefact(int32_t a, int32_t b, int32_t c);
// Metrics (a, b, c) of the vertical edge left of column x of an 8-row band:
// `pred` the prediction, `src` the source, both at (0, 0) of the band.
void dn_edge_metrics_v(const uint8_t* pred, int32_t pred_stride, const uint8_t* src,
                       int32_t src_stride, int32_t x, int32_t out[3]);
// One line across an edge: p[0] is the first sample after it, p[-1] the last
// before; `step` is the distance between samples.
void dn_smooth_strong(uint8_t* p, int32_t step);
void dn_smooth_mild(uint8_t* p, int32_t step);

}  // namespace vcodec
