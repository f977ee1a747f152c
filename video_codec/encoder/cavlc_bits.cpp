#include "video_codec/encoder/cavlc_bits.h"

#include <cstdlib>
#include <initializer_list>

#include "video_codec/decoder/tables.h"
#include "video_codec/encoder/cavlc_writer.h"
#include "video_codec/encoder/mb_coder.h"

namespace vcodec {

namespace {

// Length of one level (magnitude m as coded, sign s) at suffixLength n.
int level_bits(int m, int s, int n) {
    if (n == 0) return m < 8 ? 2 * m - 1 + s : m < 16 ? 19 : 28;
    return m <= (15 << (n - 1)) ? n + 1 + ((m - 1) >> (n - 1)) : 28;
}

}  // namespace

int cavlc_block_bits_4x4(int max_coeff, const int32_t* levels, const int32_t* runs, int total_coeff,
                         int nc) {
    const cavlc_code_words& words = cavlc_words();
    const int tc = total_coeff;
    int t1 = 0;
    for (int i = tc - 1; i >= 0 && t1 < 3 && std::abs(levels[i]) == 1; --i) ++t1;
    int bits = nc < 0    ? words.coeff_token[3][t1][tc].length
               : nc >= 8 ? 6
                         : words.coeff_token[coeff_token_class[nc]][t1][tc].length;
    if (tc == 0) return bits;
    bits += t1;
    int suffix = tc > 10 && t1 < 3 ? 1 : 0;
    for (int i = tc - t1 - 1; i >= 0; --i) {
        const int m0 = std::abs(levels[i]);
        const bool first = i == tc - t1 - 1;
        const int m = first && t1 < 3 ? m0 - 1 : m0;
        bits += level_bits(m, levels[i] < 0 ? 1 : 0, suffix);
        if (suffix == 0) suffix = 1;
        if (m0 > level_suffix_threshold[suffix] && suffix < 6) ++suffix;
    }
    if (tc < max_coeff) {
        int total_zeros = 0;
        for (int i = 0; i < tc; ++i) total_zeros += runs[i];
        bits += nc < 0 ? words.total_zeros_chroma_dc[tc][total_zeros].length
                       : words.total_zeros[tc][total_zeros].length;
        int zeros_left = total_zeros;
        for (int i = tc - 1; i >= 1 && zeros_left > 0; --i) {
            bits += words.run_before[zeros_left < 7 ? zeros_left : 7][runs[i]].length;
            zeros_left -= runs[i];
        }
    }
    return bits;
}

int cavlc_residual_block_bits(slice_context* slice, int category, int x, int y,
                              const int32_t* levels, const int32_t* runs, int total_coeff) {
    enc_cavlc_writer* w = &slice->enc->cavlc;
    int8_t* cur = w->nb_cur->total_coeff;
    const auto tc = static_cast<int8_t>(total_coeff);
    if (category == CAVLC_CAT_CHROMA_DC || category == CAVLC_CAT_CHROMA_AC) {
        const int component = x >> 1, cx = x & 1, cy = y - 4;
        cur[16 + 4 * component + 2 * cy + cx] = tc;
        if (category == CAVLC_CAT_CHROMA_DC)
            return cavlc_block_bits_4x4(4, levels, runs, total_coeff, -1);
        return cavlc_block_bits_4x4(15, levels, runs, total_coeff,
                                    cavlc_chroma_nc(w, component, cx, cy));
    }
    cur[4 * y + x] = tc;
    return cavlc_block_bits_4x4(category == CAVLC_CAT_I16_AC ? 15 : 16, levels, runs, total_coeff,
                                cavlc_luma_nc(w, x, y));
}

int cavlc_mb_residual_bits(slice_context* slice, const mb_info* mb, const int area[4]) {
    enc_slice_state* st = slice->enc;
    int8_t* cur = st->cavlc.nb_cur->total_coeff;
    int bits = 0;
    int luma_category = CAVLC_CAT_LUMA_4x4;
    if (mb->mb_class == 2) {
        const enc_run_level& dc = st->luma_dc;
        bits += cavlc_residual_block_bits(slice, CAVLC_CAT_I16_DC, 0, 0, dc.levels, dc.runs,
                                          dc.total_coeff);
        luma_category = CAVLC_CAT_I16_AC;
    }
    for (int q = 0; q < 4; ++q) {
        const int x0 = (q & 1) * 2, y0 = (q >> 1) * 2;
        const int blocks[4][2] = {{x0, y0}, {x0 + 1, y0}, {x0, y0 + 1}, {x0 + 1, y0 + 1}};
        const bool coded = (mb->cbp & (1 << q)) && area[q];
        for (const auto& b : blocks) {
            const int r = 4 * b[1] + b[0];
            if (!coded) {
                cur[r] = 0;
                continue;
            }
            const enc_run_level& l = st->luma[r];
            bits += cavlc_residual_block_bits(slice, luma_category, b[0], b[1], l.levels, l.runs,
                                              l.total_coeff);
        }
    }
    const int chroma = mb->cbp >> 4;
    if (chroma != 0)
        for (int c = 0; c < 2; ++c) {
            const enc_run_level& dc = st->chroma[c][4];
            bits += cavlc_residual_block_bits(slice, CAVLC_CAT_CHROMA_DC, 2 * c, 4, dc.levels,
                                              dc.runs, dc.total_coeff);
        }
    if (chroma == 2) {
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < 4; ++b) {
                const enc_run_level& l = st->chroma[c][b];
                bits += cavlc_residual_block_bits(slice, CAVLC_CAT_CHROMA_AC, 2 * c + (b & 1),
                                                  4 + (b >> 1), l.levels, l.runs, l.total_coeff);
            }
    } else {
        for (int e : {17, 18, 19, 21, 22, 23}) cur[e] = 0;
        if (chroma == 0) cur[16] = cur[20] = 0;
    }
    return bits;
}

}  // namespace vcodec
