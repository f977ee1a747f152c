// The codec's table of pixel kernels shared by encoder and decoder. Every
// caller goes through the table; set-up fills the portable forms first and
// may then replace entries by faster forms that give the same results.
#pragma once

#include <cstdint>

#include "video_codec/common/predict/interp.h"
#include "video_codec/common/predict/pixel.h"
#include "video_codec/common/predict/transform.h"
#include "video_codec/common/predict/weighted.h"

namespace vcodec {

struct dsp_kernels {
    copy_block_fn copy_16x16;  // 0
    copy_block_fn copy_8x8;    // 1
    copy_block_fn copy_4x4;    // 2
    diff_block_fn diff_4x4;    // 3
    diff_block_fn diff_8x8;    // 4
    diff_block_fn diff_16x16;  // 5
    idct_add_fn idct4x4_add;   // 6
    idct_add_fn idct8x8_add;   // 7
    interp_fn interp_luma;     // 8
    interp_fn interp_chroma;   // 9
    void (*simd_end)();        // 10: ends a run of SIMD work
    wp_fn wp_luma_uni;         // 11: weighted prediction, 8x8 luma from one list
    wp_fn wp_luma_bi;          // 12: from two lists
    wp_fn wp_chroma_uni;       // 13: 4x4 Cb and Cr from one list
    wp_fn wp_chroma_bi;        // 14: from two lists
    avg_block_fn avg_16x16;    // 15: default two-list prediction of a 16x16 block
    avg_block_fn avg_8x8;      // 16: of an 8x8 block
};

// Fills every slot with its portable form, then with the faster forms that
// cpu_flags (CPU_* bits of cpu_features.h) allow; 0 gives the portable forms.
void dsp_kernels_init(uint32_t cpu_flags, dsp_kernels* table);

// The process-wide table, holding the portable forms from load on.
extern dsp_kernels dsp_kernel_table;

}  // namespace vcodec
