#include "video_codec/encoder/cabac_writer.h"

#include <cstring>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/predict/mbaff_nb.h"
#include "video_codec/encoder/mb_coder.h"

namespace vcodec {

namespace {

inline cabac_context* contexts_of(enc_cavlc_writer* w) { return w->slice->enc->ctx; }

inline void put(enc_cavlc_writer* w, int ctx, int bin) {
    cabac_encode_decision(&w->cabac, &contexts_of(w)[ctx], bin);
}

inline bool available(const mb_info* mb, const mb_info* n) { return n->slice_num == mb->slice_num; }

// Exp-Golomb suffix of order k in bypass bins (clause 9.3.2.3).
void put_exp_golomb(enc_cabac* c, uint32_t value, int k) {
    while (value >= (1u << k)) {
        cabac_encode_bypass(c, 1);
        value -= 1u << k;
        ++k;
    }
    cabac_encode_bypass(c, 0);
    while (k-- > 0) cabac_encode_bypass(c, (value >> k) & 1);
}

// The bins of an Intra16x16 mb_type after its prefix: the terminating bin,
// then luma, chroma and prediction mode (Table 9-36); `type` 0..23, or 24 for
// I_PCM.
void put_intra16x16(enc_cavlc_writer* w, int type, int luma, int chroma, int chroma2, int pred,
                    int pred2) {
    if (type == 24) {
        cabac_encode_terminate(&w->cabac, 1);
        return;
    }
    cabac_encode_terminate(&w->cabac, 0);
    const int l = type / 12, c = (type % 12) / 4, p = type % 4;
    put(w, luma, l);
    put(w, chroma, c != 0);
    if (c != 0) put(w, chroma2, c == 2);
    put(w, pred, p >> 1);
    put(w, pred2, p & 1);
}

// Residual block kinds: rows of the context groups (cabac_tables.h), first
// coded scan position and the last position (inferred when reached).
struct residual_kind {
    uint8_t cbf_row;
    uint8_t sig_row;
    uint8_t level_row;
    uint8_t first;
    uint8_t last_pos;
    uint8_t chroma_dc;
};
constexpr residual_kind kLumaDc = {0, 0, 0, 0, 15, 0};
constexpr residual_kind kLumaAc = {1, 1, 1, 1, 15, 0};
constexpr residual_kind kLuma4x4 = {4, 5, 4, 0, 15, 0};
constexpr residual_kind kChromaDc = {5, 6, 5, 0, 3, 1};
constexpr residual_kind kChromaAc = {6, 7, 6, 1, 15, 0};
constexpr residual_kind kLuma8x8 = {0, 2, 2, 0, 63, 0};

bool field_coded(const enc_cavlc_writer* w) {
    return w->slice->structure != 0 || w->slice->cur_mb->field_mb;
}

// Significance map and levels of one block whose coefficients are the
// run-level list; `count` is above 0.
void put_coefficients(enc_cavlc_writer* w, const residual_kind& k, const int32_t* levels,
                      const int32_t* runs, int count) {
    cabac_context* ctx = contexts_of(w);
    const bool field = field_coded(w);
    cabac_context* sig = ctx + (field ? CABAC_SIG_FIELD : CABAC_SIG_FRAME) + 15 * k.sig_row;
    cabac_context* last = ctx + (field ? CABAC_LAST_FIELD : CABAC_LAST_FRAME) + 15 * k.sig_row;
    const bool is8x8 = k.last_pos == 63;
    const uint8_t* sig_inc8 = field ? cabac_sig8x8_field : cabac_sig8x8_frame;
    enc_cabac* c = &w->cabac;
    int i = 0;
    int next = k.first + runs[0];  // scan position of level i
    for (int p = k.first; p < k.last_pos; ++p) {
        const int significant = p == next ? 1 : 0;
        cabac_encode_decision(c, is8x8 ? &sig[sig_inc8[p]] : &sig[p], significant);
        if (!significant) continue;
        const int is_last = i == count - 1 ? 1 : 0;
        cabac_encode_decision(c, is8x8 ? &last[cabac_last8x8[p]] : &last[p], is_last);
        if (is_last) break;
        ++i;
        next = p + runs[i] + 1;
    }
    cabac_context* first_ctx = ctx + CABAC_LEVEL_FIRST + 5 * k.level_row;
    cabac_context* rest_ctx = ctx + CABAC_LEVEL_REST + 5 * k.level_row;
    const int rest_cap = 4 - k.chroma_dc;
    int equal1 = 0, greater1 = 0;
    for (int j = count - 1; j >= 0; --j) {
        const int32_t level = levels[j];
        const uint32_t u = static_cast<uint32_t>(level < 0 ? -level : level) - 1;
        const int inc0 = greater1 ? 0 : (equal1 + 1 < 4 ? equal1 + 1 : 4);
        cabac_encode_decision(c, &first_ctx[inc0], u > 0);
        if (u > 0) {
            cabac_context* rest = &rest_ctx[greater1 < rest_cap ? greater1 : rest_cap];
            uint32_t b = 1;
            for (; b < 14; ++b) {
                const int bin = b < u ? 1 : 0;
                cabac_encode_decision(c, rest, bin);
                if (!bin) break;
            }
            if (u >= 14) put_exp_golomb(c, u - 14, 0);
            ++greater1;
        } else {
            ++equal1;
        }
        cabac_encode_bypass(c, level < 0 ? 1 : 0);
    }
}

// coded_block_flag bits of the left and upper macroblocks; an unavailable
// one counts as coded for an intra macroblock.
struct cbf_neighbours {
    uint32_t left, above;
};

cbf_neighbours cbf_of_neighbours(const enc_cavlc_writer* w) {
    const slice_context* s = w->slice;
    const mb_info* mb = s->cur_mb;
    const uint32_t fallback = mb->intra ? CABAC_CBF_ALL : 0;
    return {available(mb, mb->nb_a) ? s->left_nb_ctx->cbf_bits : fallback,
            available(mb, mb->nb_b) ? s->top_nb_ctx->cbf_bits : fallback};
}

inline int bit_of(uint32_t bits, int b) { return static_cast<int>((bits >> b) & 1); }

// coded_block_flag with increment `inc`; sets `bit` when the block has
// coefficients.
bool put_cbf(enc_cavlc_writer* w, const residual_kind& k, int inc, int bit, int count) {
    put(w, CABAC_CODED_BLOCK_FLAG + 4 * k.cbf_row + inc, count > 0);
    if (count > 0) w->slice->cur_nb_ctx->cbf_bits |= 1u << bit;
    return count > 0;
}

// The pair kind a decoder assumes while neither macroblock of the pair has
// sent its field flag: the left pair's, else the upper pair's when in the
// slice, else frame.
int inferred_pair_kind(const slice_context* s, int px, int pr) {
    if (px > 0)
        if (const mb_info* left = mbaff_record(s, px - 1, pr, 0, 0);
            left->slice_num == s->slice_num)
            return left->field_mb;
    if (pr > 0)
        if (const mb_info* above = mbaff_record(s, px, pr - 1, 0, 0);
            above->slice_num == s->slice_num)
            return above->field_mb;
    return 0;
}

// The top macroblock of the current pair was skipped.
inline bool pair_top_skipped(const enc_cavlc_writer* w) {
    return w->bottom_of_pair && (w->above_skipped || w->pair_top_skipped);
}

// mb_skip_flag's increment: neighbours A and B that are not skipped. Until
// the pair's field flag is sent (the top macroblock, and the bottom one
// after a skipped top) a decoder finds them as for a pair of the inferred
// kind, which may not be the pair's own.
int skip_flag_inc(const enc_cavlc_writer* w) {
    const slice_context* s = w->slice;
    const mb_info* mb = s->cur_mb;
    auto coded = [mb](const mb_info* n) { return available(mb, n) && !n->skip ? 1 : 0; };
    if (!w->mbaff || mb != s->mbaff_cur_of) return coded(mb->nb_a) + coded(mb->nb_b);
    mbaff_place p = *s->mbaff_cur_place;
    const int inferred = inferred_pair_kind(s, p.px, p.pr);
    if ((p.bottom && !pair_top_skipped(w)) || inferred == p.field)
        return coded(mb->nb_a) + coded(mb->nb_b);
    p.field = static_cast<uint8_t>(inferred);
    auto coded_at = [&](int xn, int yn) {
        const mbaff_nb n = mbaff_locate(s, p, mb, xn, yn, 16);
        return n.index >= 0 && !n.mb->skip ? 1 : 0;
    };
    // A bottom frame macroblock finds the pair's skipped top one above it.
    return coded_at(-1, 0) + (p.bottom && !p.field ? 0 : coded_at(0, -1));
}

// B slices: mb_skip_flag, then the mb_type bins (Table 9-37) of B_Direct_16x16
// (0), the two-partition types (1..21), B_8x8 (22) or an intra type (23 + t).
// A pair's field flag comes with its first macroblock that is not skipped.
void put_pair_field_flag(enc_cavlc_writer* w) {
    if (w->mbaff && (!w->bottom_of_pair || pair_top_skipped(w)))
        put(w, CABAC_FIELD_DECODING_FLAG + w->field_flag_inc, w->mb_structure != 0);
}

void put_mb_type_b(enc_cavlc_writer* w, int value) {
    const mb_info* mb = w->slice->cur_mb;
    const int b = CABAC_MB_TYPE_B;
    put(w, b + 7 + skip_flag_inc(w), value == ENC_B_SKIP);
    if (value == ENC_B_SKIP) {
        w->last_qp_delta = 0;
        return;
    }
    put_pair_field_flag(w);
    auto cond = [mb](const mb_info* n) {
        return available(mb, n) && !n->skip && !n->direct ? 1 : 0;
    };
    put(w, b + cond(mb->nb_a) + cond(mb->nb_b), value != 0);
    if (value == 0) return;
    if (value <= 2) {
        put(w, b + 4, 0);
        put(w, b + 6, value - 1);
        return;
    }
    put(w, b + 4, 1);
    auto bins = [&](int first, int count, int bits) {
        put(w, b + 5, first);
        for (int i = count - 1; i >= 0; --i) put(w, b + 6, (bits >> i) & 1);
    };
    if (value <= 10) {
        bins(0, 3, value - 3);
    } else if (value == 11) {
        bins(1, 3, 6);
    } else if (value == 22) {
        bins(1, 3, 7);
    } else if (value >= 23) {
        bins(1, 3, 5);
        put(w, b + 6, value != 23);
        const int p = CABAC_MB_TYPE_P;
        if (value != 23) put_intra16x16(w, value - 24, p + 8, p + 9, p + 9, p + 10, p + 10);
    } else {
        bins(1, 4, value - 12);
    }
}

}  // namespace

void cabac_slice_start(enc_cavlc_writer* w, cabac_context* contexts, int slice_qp,
                       int cabac_init_idc) {
    bw_align_ones(&w->bw);
    cabac_encode_init(&w->cabac, &w->bw);
    // The context tables number slice types as slice headers do: 0 P, 1 B, 2 I.
    const int header_type = w->slice_type == 0 ? 2 : w->slice_type == 1 ? 0 : 1;
    cabac_init_contexts(contexts, header_type, slice_qp, cabac_init_idc);
    w->mb_count = 0;
    w->last_qp_delta = 0;
}

void cabac_write_mb_type(enc_cavlc_writer* w, int value) {
    // A pair's top macroblock has no end_of_slice_flag after it.
    if (w->mb_count > 0 && !(w->mbaff && w->bottom_of_pair)) cabac_encode_terminate(&w->cabac, 0);
    ++w->mb_count;
    const mb_info* mb = w->slice->cur_mb;
    // Pairs of a macroblock-adaptive frame are frame pairs: increment 0.
    if (w->mbaff && !w->bottom_of_pair && w->slice_type == 0)
        put(w, CABAC_FIELD_DECODING_FLAG + w->field_flag_inc, w->mb_structure != 0);
    if (w->slice_type == 0) {
        const int inc = (available(mb, mb->nb_a) && mb->nb_a->mb_class != 3 ? 1 : 0) +
                        (available(mb, mb->nb_b) && mb->nb_b->mb_class != 3 ? 1 : 0);
        put(w, CABAC_MB_TYPE_I + inc, value != 0);
        if (value == 0) return;
        const int b = CABAC_MB_TYPE_I;
        put_intra16x16(w, value - 1, b + 4, b + 5, b + 6, b + 7, b + 8);
        return;
    }
    if (w->slice_type == 2) {
        put_mb_type_b(w, value);
        return;
    }
    // P slices.
    const int p = CABAC_MB_TYPE_P;
    put(w, p + skip_flag_inc(w), value == 0);
    if (value == 0) {
        w->last_qp_delta = 0;
        return;
    }
    put_pair_field_flag(w);
    if (value >= 6) {
        put(w, p + 4, 1);
        put(w, p + 7, value != 6);
        if (value != 6) put_intra16x16(w, value - 7, p + 8, p + 9, p + 9, p + 10, p + 10);
        return;
    }
    put(w, p + 4, 0);
    switch (value) {
        case 1:  // P_L0_16x16
            put(w, p + 5, 0);
            put(w, p + 6, 0);
            break;
        case 2:  // P_L0_L0_16x8
            put(w, p + 5, 1);
            put(w, p + 7, 1);
            break;
        case 3:  // P_L0_L0_8x16
            put(w, p + 5, 1);
            put(w, p + 7, 0);
            break;
        default:  // P_8x8 (P_8x8ref0 is not in CABAC's table)
            put(w, p + 5, 0);
            put(w, p + 6, 1);
            break;
    }
}

void cabac_write_sub_mb_type_p(enc_cavlc_writer* w, uint32_t value) {
    const int p = CABAC_SUB_MB_TYPE_P;
    put(w, p + 1, value == 0);
    if (value == 0) return;
    put(w, p + 3, value != 1);
    if (value != 1) put(w, p + 4, value == 2);
}

void cabac_write_sub_mb_type(enc_cavlc_writer* w, uint32_t value) {
    if (w->slice_type != 2) {
        cabac_write_sub_mb_type_p(w, value);
        return;
    }
    // B slices (Table 9-38): direct 0, then the types 1..12.
    const int b = CABAC_SUB_MB_TYPE_B;
    put(w, b, value != 0);
    if (value == 0) return;
    if (value <= 2) {
        put(w, b + 1, 0);
        put(w, b + 3, value - 1);
        return;
    }
    put(w, b + 1, 1);
    if (value <= 6) {
        put(w, b + 2, 0);
        put(w, b + 3, (value - 3) >> 1);
        put(w, b + 3, (value - 3) & 1);
        return;
    }
    put(w, b + 2, 1);
    if (value >= 11) {
        put(w, b + 3, 1);
        put(w, b + 3, value - 11);
        return;
    }
    put(w, b + 3, 0);
    put(w, b + 3, (value - 7) >> 1);
    put(w, b + 3, (value - 7) & 1);
}

void cabac_write_intra_pred_mode(enc_cavlc_writer* w, int value) {
    put(w, CABAC_PREV_INTRA_PRED_FLAG, value < 0);
    if (value < 0) return;
    for (int b = 0; b < 3; ++b) put(w, CABAC_REM_INTRA_PRED, (value >> b) & 1);
}

void cabac_write_intra_chroma_pred_mode(enc_cavlc_writer* w, uint32_t mode) {
    const mb_info* mb = w->slice->cur_mb;
    const int inc = (available(mb, mb->nb_a) && mb->nb_a->chroma_pred_mode != 0 ? 1 : 0) +
                    (available(mb, mb->nb_b) && mb->nb_b->chroma_pred_mode != 0 ? 1 : 0);
    put(w, CABAC_CHROMA_PRED + inc, mode != 0);
    if (mode == 0) return;
    put(w, CABAC_CHROMA_PRED + 3, mode != 1);
    if (mode != 1) put(w, CABAC_CHROMA_PRED + 3, mode == 3);
}

void cabac_write_ref_idx_p(enc_cavlc_writer* w, int index, int value) {
    const mb_info* mb = w->slice->cur_mb;
    const int list = index >> 2, q = index & 3;
    const int8_t* own = list ? mb->ref_idx_l1 : mb->ref_idx_l0;
    // Direct neighbours (B slices) count as reference index 0.
    auto cond_nb = [&](const mb_info* n, int qn, int zero) {
        if (!available(mb, n) || n->skip || n->intra) return 0;
        if (w->slice_type == 2 && (n->direct || n->direct_8x8[qn])) return 0;
        return (list ? n->ref_idx_l1 : n->ref_idx_l0)[qn] > zero ? 1 : 0;
    };
    // In a macroblock-adaptive frame the neighbouring 8x8 block may lie in
    // a macroblock of the other kind, and a field neighbour of a frame
    // macroblock counts fields: its index 1 is the frame's index 0.
    auto cond_at = [&](int xn, int yn, const mb_info* n, int qn) {
        if (mb != w->slice->mbaff_cur_of) return cond_nb(n, qn, 0);
        const mbaff_place& p = *w->slice->mbaff_cur_place;
        const mbaff_block8 b8 = mbaff_block8_at(w->slice, p, xn, yn);
        if (!b8.avail) return 0;
        return cond_nb(b8.mb, b8.b8, b8.field && !p.field ? 1 : 0);
    };
    // Quadrants to the left or above inside the macroblock are written
    // already; a direct one sent no index and counts as 0 whatever its
    // derived reference.
    auto cond_own = [&](int qn) {
        return own[qn] > 0 && !(w->slice_type == 2 && mb->direct_8x8[qn]) ? 1 : 0;
    };
    const int a = (q & 1) ? cond_own(q - 1) : cond_at(-1, 8 * (q >> 1), mb->nb_a, q + 1);
    const int b = (q & 2) ? cond_own(q - 2) : cond_at(8 * (q & 1), -1, mb->nb_b, q + 2);
    put(w, CABAC_REF_IDX + a + 2 * b, value > 0);
    if (value == 0) return;
    for (int v = 1; v <= value; ++v) put(w, CABAC_REF_IDX + (v == 1 ? 4 : 5), v < value);
}

void cabac_write_mvd(enc_cavlc_writer* w, const int16_t* mvd, int x4, int y4, int list0) {
    const slice_context* s = w->slice;
    const mb_info* mb = s->cur_mb;
    const int list = list0 ? 0 : 1;
    const int blk = 4 * y4 + x4;
    const packed_mv* cur = s->cur_nb_ctx->mvd[list];
    packed_mv left = 0, above = 0;
    if (x4 > 0)
        left = cur[blk - 1];
    else if (available(mb, mb->nb_a))
        left = s->left_nb_ctx->mvd[list][blk + 3];
    if (y4 > 0)
        above = cur[blk - 4];
    else if (available(mb, mb->nb_b))
        above = s->top_nb_ctx->mvd[list][blk + 12];
    static const uint8_t kFirstPos[3] = {0, 2, 3};
    enc_cabac* c = &w->cabac;
    cabac_context* ctx = contexts_of(w);
    for (int comp = 0; comp < 2; ++comp) {
        auto component = [comp](packed_mv v) {
            const int16_t x = static_cast<int16_t>(comp == 0 ? v & 0xFFFF : v >> 16);
            return x < 0 ? -x : x;
        };
        const int sum = component(left) + component(above);
        const int inc = sum < 3 ? 0 : (sum > 32 ? 2 : 1);
        const int value = mvd[comp];
        const uint32_t a = static_cast<uint32_t>(value < 0 ? -value : value);
        cabac_encode_decision(c, &ctx[CABAC_MVD_FIRST + 5 * comp + kFirstPos[inc]], a > 0);
        if (a == 0) continue;
        cabac_context* rest = ctx + CABAC_MVD_REST + 5 * comp;
        uint32_t b = 1;
        for (; b < 9; ++b) {
            const int bin = b < a ? 1 : 0;
            cabac_encode_decision(c, &rest[b < 4 ? b - 1 : 3], bin);
            if (!bin) break;
        }
        if (a >= 9) put_exp_golomb(c, a - 9, 3);
        cabac_encode_bypass(c, value < 0 ? 1 : 0);
    }
}

void cabac_write_cbp(enc_cavlc_writer* w, int cbp) {
    const mb_info* mb = w->slice->cur_mb;
    const bool has_a = available(mb, mb->nb_a), has_b = available(mb, mb->nb_b);
    // A neighbour outside the slice may be in a run coded beside this one.
    const int cbp_a = has_a ? mb->nb_a->cbp : 0, cbp_b = has_b ? mb->nb_b->cbp : 0;
    for (int b8 = 0; b8 < 4; ++b8) {
        int a, b;
        if (b8 & 1) {
            a = (cbp >> (b8 - 1)) & 1 ? 0 : 1;
        } else if (mb == w->slice->mbaff_cur_of) {
            // Beside a pair of the other kind the two left blocks may lie
            // in different macroblocks of that pair.
            const mbaff_block8 n =
                mbaff_block8_at(w->slice, *w->slice->mbaff_cur_place, -1, 8 * (b8 >> 1));
            a = n.avail && !((n.mb->cbp >> n.b8) & 1) ? 1 : 0;
        } else {
            a = has_a && !((cbp_a >> (b8 + 1)) & 1) ? 1 : 0;
        }
        if (b8 & 2)
            b = (cbp >> (b8 - 2)) & 1 ? 0 : 1;
        else
            b = has_b && !((cbp_b >> (b8 + 2)) & 1) ? 1 : 0;
        put(w, CABAC_CBP_LUMA + a + 2 * b, (cbp >> b8) & 1);
    }
    const int chroma = cbp >> 4;
    const int ca = has_a ? cbp_a >> 4 : 0, cb = has_b ? cbp_b >> 4 : 0;
    put(w, CABAC_CBP_CHROMA_ANY + (ca != 0 ? 1 : 0) + (cb != 0 ? 2 : 0), chroma != 0);
    if (chroma != 0)
        put(w, CABAC_CBP_CHROMA_AC + (ca == 2 ? 1 : 0) + (cb == 2 ? 2 : 0), chroma == 2);
    if (cbp == 0) w->last_qp_delta = 0;
}

void cabac_write_mb_qp_delta(enc_cavlc_writer* w, int delta) {
    if (delta < -26)
        delta += 52;
    else if (delta > 25)
        delta -= 52;
    const int k = delta > 0 ? 2 * delta - 1 : -2 * delta;
    put(w, CABAC_MB_QP_DELTA + (w->last_qp_delta != 0 ? 1 : 0), k > 0);
    for (int i = 1; i <= k; ++i) put(w, CABAC_MB_QP_DELTA + (i == 1 ? 2 : 3), i < k);
    w->last_qp_delta = delta;
}

void cabac_write_transform_size_8x8_flag(enc_cavlc_writer* w, int flag) {
    const mb_info* mb = w->slice->cur_mb;
    const int inc = (available(mb, mb->nb_a) && mb->nb_a->transform_8x8 ? 1 : 0) +
                    (available(mb, mb->nb_b) && mb->nb_b->transform_8x8 ? 1 : 0);
    put(w, CABAC_TRANSFORM_8X8 + inc, flag & 1);
}

void cabac_write_end_of_slice(enc_cavlc_writer* w) {
    cabac_encode_terminate(&w->cabac, 1);
    cabac_encode_flush(&w->cabac);
}

void cabac_write_residual_4x4(enc_cavlc_writer* w, int ac, int x4, int y4, const int32_t* levels,
                              const int32_t* runs, int count) {
    const residual_kind& k = ac ? kLumaAc : kLuma4x4;
    const cbf_neighbours nb = cbf_of_neighbours(w);
    const uint32_t cur = w->slice->cur_nb_ctx->cbf_bits;
    const int r = 4 * y4 + x4;
    const int a =
        x4 > 0 ? bit_of(cur, CABAC_CBF_LUMA + r - 1) : bit_of(nb.left, CABAC_CBF_LUMA + r + 3);
    const int b =
        y4 > 0 ? bit_of(cur, CABAC_CBF_LUMA + r - 4) : bit_of(nb.above, CABAC_CBF_LUMA + r + 12);
    if (put_cbf(w, k, a + 2 * b, CABAC_CBF_LUMA + r, count))
        put_coefficients(w, k, levels, runs, count);
}

void cabac_write_residual_luma_dc(enc_cavlc_writer* w, const int32_t* levels, const int32_t* runs,
                                  int count) {
    const cbf_neighbours nb = cbf_of_neighbours(w);
    const int inc = bit_of(nb.left, CABAC_CBF_LUMA_DC) + 2 * bit_of(nb.above, CABAC_CBF_LUMA_DC);
    if (put_cbf(w, kLumaDc, inc, CABAC_CBF_LUMA_DC, count))
        put_coefficients(w, kLumaDc, levels, runs, count);
}

void cabac_write_residual_chroma_dc(enc_cavlc_writer* w, int component, const int32_t* levels,
                                    const int32_t* runs, int count) {
    const cbf_neighbours nb = cbf_of_neighbours(w);
    const int bit = CABAC_CBF_CHROMA_DC + component;
    const int inc = bit_of(nb.left, bit) + 2 * bit_of(nb.above, bit);
    if (put_cbf(w, kChromaDc, inc, bit, count)) put_coefficients(w, kChromaDc, levels, runs, count);
}

void cabac_write_residual_chroma_ac(enc_cavlc_writer* w, int component, int block,
                                    const int32_t* levels, const int32_t* runs, int count) {
    const cbf_neighbours nb = cbf_of_neighbours(w);
    const uint32_t cur = w->slice->cur_nb_ctx->cbf_bits;
    const int base = CABAC_CBF_CHROMA_AC + 4 * component;
    const int x = block & 1, y = block >> 1;
    const int a = x > 0 ? bit_of(cur, base + block - 1) : bit_of(nb.left, base + block + 1);
    const int b = y > 0 ? bit_of(cur, base + block - 2) : bit_of(nb.above, base + block + 2);
    if (put_cbf(w, kChromaAc, a + 2 * b, base + block, count))
        put_coefficients(w, kChromaAc, levels, runs, count);
}

void cabac_write_residual_8x8(enc_cavlc_writer* w, int r, int, int) {
    const int q = (r >> 3) * 2 + ((r & 3) >> 1);
    const enc_run_level64& l = w->slice->enc->luma8x8[q];
    if (l.total_coeff == 0) return;
    w->slice->cur_nb_ctx->cbf_bits |= 0x33u << (CABAC_CBF_LUMA + r);
    put_coefficients(w, kLuma8x8, l.levels, l.runs, l.total_coeff);
}

void cabac_install_writers(enc_mb_writers* table) {
    table->write_mb_type = cabac_write_mb_type;
    table->write_sub_mb_type = cabac_write_sub_mb_type;
    table->write_intra_pred_mode = cabac_write_intra_pred_mode;
    table->write_intra_chroma_pred_mode = cabac_write_intra_chroma_pred_mode;
    table->write_ref_idx = cabac_write_ref_idx_p;
    table->write_mvd = cabac_write_mvd;
    table->write_cbp = cabac_write_cbp;
    table->write_mb_qp_delta = cabac_write_mb_qp_delta;
    table->write_end_of_slice = cabac_write_end_of_slice;
    table->write_residual_4x4 = cabac_write_residual_4x4;
    table->write_residual_luma_dc = cabac_write_residual_luma_dc;
    table->write_residual_chroma_dc = cabac_write_residual_chroma_dc;
    table->write_residual_chroma_ac = cabac_write_residual_chroma_ac;
    table->unused = nullptr;
    table->write_transform_size_8x8_flag = cabac_write_transform_size_8x8_flag;
    table->code_luma_8x8 = cabac_code_luma_8x8;
    table->write_residual_8x8 = cabac_write_residual_8x8;
}

}  // namespace vcodec
