// The encoder's kernel table: block-matching cost kernels, the builders of
// the sub-sample reference planes and the 4x4 quantisers, in slot order. A process-wide table holds
// the portable forms and is set up once; each encoder takes its own copy at
// open (enc_init_kernels), so an encoder choosing other forms never rewrites
// a table another encoder is calling through.
#pragma once

#include <cstdint>

#include "video_codec/common/enc_pixel/cost.h"
#include "video_codec/common/enc_pixel/quant.h"
#include "video_codec/common/enc_pixel/ref_planes.h"

namespace vcodec {

struct enc_kernels {
    pixel_cost_fn sad[SHAPE_COUNT];       // slots 0-6
    pixel_cost_fn satd[SHAPE_COUNT];      // slots 7-13
    pixel_cost2_fn sad_uni[SHAPE_COUNT];  // slots 14-20: ref1 is not read
    pixel_cost2_fn satd_uni[SHAPE_COUNT];
    pixel_cost2_fn sad_bi[SHAPE_COUNT];  // slots 28-34: against (ref0 + ref1 + 1) >> 1
    pixel_cost2_fn satd_bi[SHAPE_COUNT];
    pixel_cost_fn mb_cost_sad;             // slot 42: always the same form as sad[SHAPE_16x16]
    pixel_cost_fn mb_cost_satd;            // slot 43: satd_intra16x16
    ref_planes_update_fn planes_update;    // slot 44
    quant_4x4_pair_fn quant_pair;          // slot 45
    quant_4x4_fn quant_single;             // slot 46
    ref_planes_rows_fn planes_build_rows;  // slot 47
};

// k * k for k = 0..255 (sums of squared sample values).
extern const uint32_t square_table[256];

// The process-wide table of portable forms, set up on first use.
const enc_kernels& enc_kernels_portable();
// An encoder's own table for the processor's feature flags (CPU_* bits):
// the portable forms, the SSE2 forms over them when the flags have CPU_SSE2,
// then slot 42 from slot 0. Every form gives its portable form's results.
void enc_init_kernels(uint32_t cpu_flags, enc_kernels* table);

}  // namespace vcodec
