#include "video_codec/encoder/cavlc_writer.h"

#include <cstdlib>

#include "video_codec/decoder/tables.h"
#include "video_codec/encoder/mb_coder.h"

namespace vcodec {

namespace {

void put_word(enc_bit_writer* bw, vlc_code_word word) { bw_put(bw, word.length, word.bits); }

// n zero bits, in parts of at most 24.
void put_zeros(enc_bit_writer* bw, int n) {
    for (; n > 0; n -= 24) bw_put(bw, n > 24 ? 24 : n, 0);
}

struct cbp_code_table {
    uint8_t code[48][2];  // [cbp][0 intra, 1 inter] -> codeNum
};

cbp_code_table build_cbp_codes() {
    cbp_code_table t{};
    for (int code = 0; code < 48; ++code)
        for (int column = 0; column < 2; ++column)
            t.code[cbp_map_chroma[code][column]][column] = static_cast<uint8_t>(code);
    return t;
}

const cbp_code_table& cbp_codes() {
    static const cbp_code_table table = build_cbp_codes();
    return table;
}

// level_prefix and level_suffix of one levelCode (clause 9.2.2.1 in reverse).
void write_level_code(enc_bit_writer* bw, uint32_t level_code, int suffix_length, bool extended) {
    if (suffix_length == 0 && level_code < 14) {
        bw_put(bw, static_cast<int>(level_code) + 1, 1);
        return;
    }
    if (suffix_length == 0 && level_code < 30) {
        bw_put(bw, 19, 16u | (level_code - 14));  // prefix 14, 4-bit suffix
        return;
    }
    if (suffix_length > 0 && (level_code >> suffix_length) < 15) {
        const int prefix = static_cast<int>(level_code >> suffix_length);
        put_zeros(bw, prefix);
        bw_put(bw, 1 + suffix_length,
               (1u << suffix_length) | (level_code & ((1u << suffix_length) - 1)));
        return;
    }
    // The escape: level_prefix 15 with 12 suffix bits, or, where allowed,
    // level_prefix p > 15 with p - 3 suffix bits.
    uint32_t excess = level_code - ((15u << suffix_length) + (suffix_length == 0 ? 15 : 0));
    if (!extended && excess > 4095) excess = 4095;  // the quantisers keep levels codable
    int prefix = 15;
    while ((excess + 4096) >> (prefix - 2) != 0) ++prefix;
    const uint32_t suffix = excess + 4096 - (1u << (prefix - 3));
    put_zeros(bw, prefix);
    bw_put(bw, 1, 1);
    bw_put_long(bw, prefix - 3, suffix);
}

int8_t* chroma_entry(enc_mb_totals* t, int component, int x, int y) {
    return &t->total_coeff[16 + 4 * component + 2 * y + x];
}

int combine_nc(int left_available, int left, int above_available, int above) {
    if (left_available && above_available) return (left + above + 1) >> 1;
    if (left_available) return left;
    if (above_available) return above;
    return 0;
}

}  // namespace

void cavlc_writer_start(enc_cavlc_writer* w, int slice_type) {
    w->slice_type = static_cast<int8_t>(slice_type);
    w->skip_run = 0;
}

void cavlc_write_skip_run(enc_bit_writer* bw, uint32_t run) { bw_ue(bw, run); }

namespace {

void write_field_flag(enc_cavlc_writer* w) {
    switch (w->mb_structure) {
        case 0:
            if (!w->bottom_of_pair || w->above_skipped) bw_put(&w->bw, 1, 0);
            break;
        case 1:
            bw_put(&w->bw, 1, 1);
            break;
        default:
            if (w->pair_top_skipped) bw_put(&w->bw, 1, 1);
            break;
    }
}

void write_field_flag_i(enc_cavlc_writer* w) {
    if (w->mb_structure == 1) {
        bw_put(&w->bw, 1, 1);
    } else if (w->mb_structure == 0 && !w->bottom_of_pair) {
        bw_put(&w->bw, 1, 0);
    }
}

}  // namespace

void cavlc_write_mb_type(enc_cavlc_writer* w, int value) {
    if (w->slice_type == 0) {
        if (w->mbaff) write_field_flag_i(w);
        bw_ue(&w->bw, static_cast<uint32_t>(value));
        return;
    }
    const bool b_slice = w->slice_type == 2;
    if (b_slice ? value == ENC_B_SKIP : value == 0) {
        ++w->skip_run;
        return;
    }
    cavlc_write_skip_run(&w->bw, static_cast<uint32_t>(w->skip_run));
    if (w->mbaff) write_field_flag(w);
    w->skip_run = 0;
    bw_ue(&w->bw, static_cast<uint32_t>(b_slice ? value : value - 1));
}

void cavlc_write_ue(enc_cavlc_writer* w, uint32_t value) { bw_ue(&w->bw, value); }

void cavlc_write_intra_pred_mode(enc_cavlc_writer* w, int value) {
    if (value < 0)
        bw_put(&w->bw, 1, 1);
    else
        bw_put(&w->bw, 4, static_cast<uint32_t>(value & 7));
}

void cavlc_write_ref_idx(enc_cavlc_writer* w, int selector, int ref) {
    const int count = selector < 4 ? w->ref_count_l0 : w->ref_count_l1;
    if (count > 2)
        bw_ue(&w->bw, static_cast<uint32_t>(ref));
    else
        bw_put(&w->bw, 1, static_cast<uint32_t>(1 - ref));
}

void cavlc_write_mvd(enc_cavlc_writer* w, const int16_t mvd[2]) {
    bw_se(&w->bw, mvd[0]);
    bw_se(&w->bw, mvd[1]);
}

void cavlc_write_cbp(enc_cavlc_writer* w, int cbp) {
    bw_ue(&w->bw, cbp_codes().code[cbp][w->intra ? 0 : 1]);
}

void cavlc_write_mb_qp_delta(enc_cavlc_writer* w, int delta) {
    if (delta < -26)
        delta += 52;
    else if (delta > 25)
        delta -= 52;
    bw_se(&w->bw, delta);
}

void cavlc_write_transform_size_8x8_flag(enc_cavlc_writer* w, int flag) {
    bw_put(&w->bw, 1, static_cast<uint32_t>(flag & 1));
}

void cavlc_write_end_of_slice(enc_cavlc_writer* w) {
    if (w->skip_run > 0) cavlc_write_skip_run(&w->bw, static_cast<uint32_t>(w->skip_run));
}

void cavlc_write_residual(enc_bit_writer* bw, int nc, int max_coeff, const int32_t* levels,
                          const int32_t* runs, int total_coeff, bool extended_level_prefix) {
    const cavlc_code_words& words = cavlc_words();
    const int tc = total_coeff;
    int trailing_ones = 0;
    uint32_t signs = 0;
    for (int i = tc - 1; i >= 0 && trailing_ones < 3 && std::abs(levels[i]) == 1; --i) {
        signs = signs << 1 | (levels[i] < 0);
        ++trailing_ones;
    }
    if (nc < 0) {
        put_word(bw, words.coeff_token[3][trailing_ones][tc]);
    } else if (nc >= 8) {
        bw_put(bw, 6, tc == 0 ? 3u : static_cast<uint32_t>((tc - 1) << 2 | trailing_ones));
    } else {
        put_word(bw, words.coeff_token[coeff_token_class[nc]][trailing_ones][tc]);
    }
    if (tc == 0) return;
    bw_put(bw, trailing_ones, signs);

    int suffix_length = tc > 10 && trailing_ones < 3 ? 1 : 0;
    for (int i = tc - trailing_ones - 1; i >= 0; --i) {
        const int32_t level = levels[i];
        uint32_t level_code = level > 0 ? 2 * static_cast<uint32_t>(level) - 2
                                        : 2 * static_cast<uint32_t>(-level) - 1;
        if (i == tc - trailing_ones - 1 && trailing_ones < 3) level_code -= 2;
        write_level_code(bw, level_code, suffix_length, extended_level_prefix);
        if (suffix_length == 0) suffix_length = 1;
        const int32_t magnitude = level < 0 ? -level : level;
        if (magnitude > level_suffix_threshold[suffix_length] && suffix_length < 6) ++suffix_length;
    }

    if (tc < max_coeff) {
        int total_zeros = 0;
        for (int i = 0; i < tc; ++i) total_zeros += runs[i];
        put_word(bw, nc < 0 ? words.total_zeros_chroma_dc[tc][total_zeros]
                            : words.total_zeros[tc][total_zeros]);
        int zeros_left = total_zeros;
        for (int i = tc - 1; i >= 1 && zeros_left > 0; --i) {
            put_word(bw, words.run_before[zeros_left < 7 ? zeros_left : 7][runs[i]]);
            zeros_left -= runs[i];
        }
    }
}

int cavlc_luma_nc(const enc_cavlc_writer* w, int x, int y) {
    const int8_t* cur = w->nb_cur->total_coeff;
    const bool left = x > 0 || w->nb_left;
    const bool above = y > 0 || w->nb_above;
    const int nl = x > 0 ? cur[4 * y + x - 1] : left ? w->nb_left->total_coeff[4 * y + 3] : 0;
    const int na = y > 0 ? cur[4 * (y - 1) + x] : above ? w->nb_above->total_coeff[12 + x] : 0;
    return combine_nc(left, nl, above, na);
}

int cavlc_chroma_nc(const enc_cavlc_writer* w, int component, int x, int y) {
    const int base = 16 + 4 * component;
    const int8_t* cur = w->nb_cur->total_coeff;
    const bool left = x > 0 || w->nb_left;
    const bool above = y > 0 || w->nb_above;
    const int nl = x > 0 ? cur[base + 2 * y] : left ? w->nb_left->total_coeff[base + 2 * y + 1] : 0;
    const int na = y > 0 ? cur[base + x] : above ? w->nb_above->total_coeff[base + 2 + x] : 0;
    return combine_nc(left, nl, above, na);
}

void cavlc_write_block_4x4(enc_cavlc_writer* w, int ac, int x, int y, const int32_t* levels,
                           const int32_t* runs, int total_coeff) {
    w->nb_cur->total_coeff[4 * y + x] = static_cast<int8_t>(total_coeff);
    cavlc_write_residual(&w->bw, cavlc_luma_nc(w, x, y), ac ? 15 : 16, levels, runs, total_coeff,
                         w->extended_level_prefix != 0);
}

void cavlc_write_luma_dc(enc_cavlc_writer* w, const int32_t* levels, const int32_t* runs,
                         int total_coeff) {
    w->nb_cur->total_coeff[0] = static_cast<int8_t>(total_coeff);
    cavlc_write_residual(&w->bw, cavlc_luma_nc(w, 0, 0), 16, levels, runs, total_coeff,
                         w->extended_level_prefix != 0);
}

void cavlc_write_chroma_dc(enc_cavlc_writer* w, int component, const int32_t* levels,
                           const int32_t* runs, int total_coeff) {
    *chroma_entry(w->nb_cur, component, 0, 0) = static_cast<int8_t>(total_coeff);
    cavlc_write_residual(&w->bw, -1, 4, levels, runs, total_coeff, w->extended_level_prefix != 0);
}

void cavlc_write_chroma_ac(enc_cavlc_writer* w, int component, int block, const int32_t* levels,
                           const int32_t* runs, int total_coeff) {
    const int x = block & 1, y = block >> 1;
    *chroma_entry(w->nb_cur, component, x, y) = static_cast<int8_t>(total_coeff);
    cavlc_write_residual(&w->bw, cavlc_chroma_nc(w, component, x, y), 15, levels, runs, total_coeff,
                         w->extended_level_prefix != 0);
}

void cavlc_write_residual_8x8(enc_cavlc_writer* w, int r, int x4, int y4) {
    const enc_slice_state* st = w->slice->enc;
    const int blocks[4][3] = {
        {r, x4, y4}, {r + 1, x4 + 1, y4}, {r + 4, x4, y4 + 1}, {r + 5, x4 + 1, y4 + 1}};
    for (const auto& b : blocks) {
        const enc_run_level& l = st->luma[b[0]];
        cavlc_write_block_4x4(w, 0, b[1], b[2], l.levels, l.runs, l.total_coeff);
    }
}

namespace {

void write_mvd_slot(enc_cavlc_writer* w, const int16_t* mvd, int, int, int) {
    cavlc_write_mvd(w, mvd);
}

}  // namespace

void cavlc_install_writers(enc_mb_writers* table) {
    table->write_mb_type = cavlc_write_mb_type;
    table->write_sub_mb_type = cavlc_write_ue;
    table->write_intra_pred_mode = cavlc_write_intra_pred_mode;
    table->write_intra_chroma_pred_mode = cavlc_write_ue;
    table->write_ref_idx = cavlc_write_ref_idx;
    table->write_mvd = write_mvd_slot;
    table->write_cbp = cavlc_write_cbp;
    table->write_mb_qp_delta = cavlc_write_mb_qp_delta;
    table->write_end_of_slice = cavlc_write_end_of_slice;
    table->write_residual_4x4 = cavlc_write_block_4x4;
    table->write_residual_luma_dc = cavlc_write_luma_dc;
    table->write_residual_chroma_dc = cavlc_write_chroma_dc;
    table->write_residual_chroma_ac = cavlc_write_chroma_ac;
    table->write_transform_size_8x8_flag = cavlc_write_transform_size_8x8_flag;
    table->code_luma_8x8 = cavlc_code_luma_8x8;
    table->write_residual_8x8 = cavlc_write_residual_8x8;
}

}  // namespace vcodec
