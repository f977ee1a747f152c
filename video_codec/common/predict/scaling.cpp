#include "video_codec/common/predict/scaling.h"

#include "video_codec/common/predict/tables.h"

namespace vcodec {

namespace {

const uint8_t* default_list(int i) {
    switch (i) {
        case 0:
        case 1:
        case 2:
            return default_4x4_intra;
        case 3:
        case 4:
        case 5:
            return default_4x4_inter;
        case 6:
            return default_8x8_intra;
        default:
            return default_8x8_inter;
    }
}

// Lists 0, 3, 6 and 7 start a fall-back chain; the others copy the list before.
bool starts_chain(int i) { return i == 0 || i == 3 || i == 6 || i == 7; }

const uint8_t* transmitted(const uint8_t (*l4)[16], const uint8_t (*l8)[64], int i) {
    return i < 6 ? l4[i] : l8[i - 6];
}

}  // namespace

void choose_scaling_lists(const sps_record* sps, const pps_record* pps, const uint8_t* lists[8]) {
    const bool s = sps && sps->seq_scaling_matrix_present_flag;
    const bool p = pps && pps->pic_scaling_matrix_present_flag;
    for (int i = 0; i < 8; ++i) lists[i] = i < 6 ? flat_4x4_16 : flat_8x8_16;
    if (!s && !p) return;
    if (s) {
        for (int i = 0; i < 8; ++i) {
            if (sps->seq_scaling_list_present_flag[i]) {
                lists[i] = sps->use_default_scaling_matrix_flag[i]
                               ? default_list(i)
                               : transmitted(sps->scaling_list_4x4, sps->scaling_list_8x8, i);
            } else {
                // Fall-back rule A.
                lists[i] = starts_chain(i) ? default_list(i) : lists[i - 1];
            }
        }
    }
    if (p) {
        for (int i = 0; i < 8; ++i) {
            if (pps->pic_scaling_list_present_flag[i]) {
                lists[i] = pps->use_default_scaling_matrix_flag[i]
                               ? default_list(i)
                               : transmitted(pps->scaling_list_4x4, pps->scaling_list_8x8, i);
            } else if (!starts_chain(i)) {
                lists[i] = lists[i - 1];
            } else if (!s) {
                lists[i] = default_list(i);  // rule A; with an SPS matrix rule B keeps its list
            }
        }
    }
}

void build_level_scale4x4(slice_context* dst, const uint8_t* const lists[8]) {
    for (int i = 0; i < 6; ++i) {
        for (int m = 0; m < 6; ++m) {
            for (int k = 0; k < 16; ++k) {
                dst->scale.level_scale4x4[i][m][k] =
                    lists[i][scan_index4x4[k]] * norm_adjust4x4[m][k];
            }
        }
    }
}

void build_level_scale8x8(slice_context* dst, const uint8_t* const lists[8]) {
    for (int j = 0; j < 2; ++j) {
        for (int m = 0; m < 6; ++m) {
            for (int k = 0; k < 64; ++k) {
                dst->scale.level_scale8x8[j][m][k] =
                    lists[6 + j][scan_index8x8[k]] * norm_adjust8x8[m][k];
            }
        }
    }
}

int build_level_scale(codec_context* ctx) {
    const uint8_t* lists[8];
    choose_scaling_lists(ctx->active_sps, ctx->active_pps, lists);
    build_level_scale4x4(&ctx->slice, lists);
    if (ctx->active_pps && ctx->active_pps->transform_8x8_mode_flag) {
        build_level_scale8x8(&ctx->slice, lists);
    }
    return 0;
}

}  // namespace vcodec
