#include "video_codec/common/predict/dsp.h"

namespace {

void simd_end_noop() {}

constexpr dsp_kernels kPortable = {
    copy_16x16,  copy_8x8,    copy_4x4,    diff_4x4,      diff_8x8,      diff_16x16,
    idct4x4_add, idct8x8_add, interp_luma, interp_chroma, simd_end_noop,
};

}  // namespace

dsp_kernels dsp_kernel_table = kPortable;

void dsp_kernels_init(uint32_t cpu_flags, dsp_kernels* table) {
    *table = kPortable;
    (void)cpu_flags;  // no SIMD forms yet
}
