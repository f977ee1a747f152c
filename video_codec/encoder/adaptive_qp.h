// Activity-based macroblock quantiser: once per picture every macroblock is
// measured (how busy it is and, for predicted pictures, how well an 8x8
// block-motion search predicts it from the reference), the measurements are
// smoothed and ranked against their mean, and each macroblock then takes the
// picture QP plus a class offset of -7..7.
#pragma once

#include <cstdint>

namespace vcodec {

struct aq_state;

// Thresholds derived from the smoothed means.
struct aq_thresholds {
    int32_t high[7];   // mean activity x (i + 9) >> 3
    int32_t low[7];    // mean activity x (7 - i) >> 3
    int32_t ratio[4];  // r1..r4 from the mean ratio
};

// width and height in luma samples (multiples of 16). Null when out of memory.
aq_state* aq_create(int32_t width, int32_t height, int32_t qp_min = 12, int32_t qp_max = 51,
                    int32_t class_min = -7, int32_t class_max = 7);
void aq_free(aq_state* aq);
// Measures the picture; `reference` null for an intra picture. Both planes
// share `stride` and the analyser's size.
void aq_analyse_picture(aq_state* aq, const uint8_t* current, const uint8_t* reference,
                        int32_t stride);
// Returns the previous base QP.
int32_t aq_set_base_qp(aq_state* aq, int32_t qp);
int32_t aq_get_base_qp(const aq_state* aq);
// Gives `to` (of the same size) the macroblock QPs `from` hands out now, so
// that its picture keeps them while `from` measures the next one.
void aq_copy_classes(aq_state* to, const aq_state* from);
// QP of the macroblock holding luma position (x, y); the handle is an aq_state.
int32_t aq_mb_qp(int32_t x, int32_t y, void* handle);

// Building blocks, exposed for tests.
// Smooths a per-macroblock map (interior: the smallest of the row and column
// medians of the 3x3 neighbourhood) and clips it to [mean/4, 7 mean/4] when
// both ends stray beyond; returns the mean of the output.
int32_t aq_filter_map(const uint16_t* in, int32_t mbs_across, int32_t mbs_down, uint16_t* out);
aq_thresholds aq_make_thresholds(int32_t mean_activity, int32_t mean_ratio);
// Class offset of a macroblock (before the class limits); the ratio is only
// read for predicted pictures.
int32_t aq_class_of(const aq_thresholds& t, int32_t activity, int32_t ratio, bool intra);
// 16 values at every fourth sample of a 16x16 block (Hadamard): half the
// coefficient magnitudes, rounded, minus half the DC magnitude.
int32_t aq_sampled_activity(const int16_t* block, int32_t stride);

}  // namespace vcodec
