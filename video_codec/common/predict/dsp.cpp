#include "video_codec/common/predict/dsp.h"

#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/common/predict/x86/dsp_sse2.h"

namespace vcodec {

namespace {

void simd_end_noop() {}

// One slot a line.
constexpr dsp_kernels kPortable = {
    .copy_16x16 = copy_16x16,
    .copy_8x8 = copy_8x8,
    .copy_4x4 = copy_4x4,
    .diff_4x4 = diff_4x4,
    .diff_8x8 = diff_8x8,
    .diff_16x16 = diff_16x16,
    .idct4x4_add = idct4x4_add,
    .idct8x8_add = idct8x8_add,
    .interp_luma = interp_luma,
    .interp_chroma = interp_chroma,
    .simd_end = simd_end_noop,
    .wp_luma_uni = wp_luma_uni,
    .wp_luma_bi = wp_luma_bi,
    .wp_chroma_uni = wp_chroma_uni,
    .wp_chroma_bi = wp_chroma_bi,
    .avg_16x16 = avg_16x16,
    .avg_8x8 = avg_8x8,
};

}  // namespace

dsp_kernels dsp_kernel_table = kPortable;

void dsp_kernels_init(uint32_t cpu_flags, dsp_kernels* table) {
    *table = kPortable;
    // x86-64 always has SSE2; the forms need no MMX state, so simd_end stays
    // the no-op.
    if (cpu_flags & CPU_SSE2) {
        table->copy_16x16 = copy_16x16_sse2;
        table->copy_8x8 = copy_8x8_sse2;
        table->diff_8x8 = diff_8x8_sse2;
        table->diff_16x16 = diff_16x16_sse2;
        table->idct4x4_add = idct4x4_add_sse2;
        table->idct8x8_add = idct8x8_add_sse2;
        table->interp_chroma = interp_chroma_sse2;
        table->wp_luma_uni = wp_luma_uni_sse2;
        table->wp_luma_bi = wp_luma_bi_sse2;
        table->wp_chroma_uni = wp_chroma_uni_sse2;
        table->wp_chroma_bi = wp_chroma_bi_sse2;
        table->avg_16x16 = avg_16x16_sse2;
        table->avg_8x8 = avg_8x8_sse2;
    }
}

}  // namespace vcodec
