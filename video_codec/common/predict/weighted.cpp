#include "video_codec/common/predict/weighted.h"

#include <algorithm>
#include <cstdlib>

#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/mc.h"

namespace vcodec {

namespace {

// The low 16 bits of v as a signed number, limited to 0..255.
inline uint8_t clip_sample(int32_t v) {
    const int16_t low = static_cast<int16_t>(v);
    return static_cast<uint8_t>(low < 0 ? 0 : (low > 255 ? 255 : low));
}

inline uint8_t weigh_uni(int p, int w, int o, int bias, int d) {
    return clip_sample(((p * w + bias) >> d) + o);
}

inline uint8_t weigh_bi(int p, int q, int w, int w2, int o, int o2, int d) {
    return clip_sample(((p * w + q * w2 + (1 << d)) >> (d + 1)) + ((o + o2 + 1) >> 1));
}

void uni_block(uint8_t* p, int size, int w, int o, int bias, int d) {
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) p[16 * r + c] = weigh_uni(p[16 * r + c], w, o, bias, d);
}

void bi_block(uint8_t* p, const uint8_t* q, int size, int w, int w2, int o, int o2, int d) {
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            p[16 * r + c] = weigh_bi(p[16 * r + c], q[16 * r + c], w, w2, o, o2, d);
}

int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// Implicit weights of a pair with POC distances a (list 0) and b (list 1).
void implicit_pair(int32_t a, int32_t b, bool long_term, int* w0, int* w1) {
    *w0 = *w1 = 32;
    const int64_t diff = int64_t{a} - b;
    if (diff == 0 || long_term) return;
    const int tb = clip3(-128, 127, a);
    const int td = static_cast<int>(std::clamp<int64_t>(diff, -128, 127));
    const int tx = (16384 + std::abs(td / 2)) / td;
    const int dsf = clip3(-1024, 1023, (tb * tx + 32) >> 6);
    if ((dsf >> 2) < -64 || (dsf >> 2) > 128) return;
    *w1 = dsf >> 2;
    *w0 = 64 - *w1;
}

// The weight index of a reference index: the two fields of an MBAFF frame's
// field MB share their frame's weights.
inline int weight_index(const mb_info* mb, const slice_context* s, int ref) {
    return (s->mbaff_frame_flag && mb->field_mb) ? ref >> 1 : ref;
}

// Implicit weights of a field MB of an MBAFF frame come from the order
// counts of its own field and of the reference fields (the slice's tables
// hold those of the frames).
inline bool implicit_field_mb(const mb_info* mb, const slice_context* s) {
    return s->mbaff_frame_flag && mb->field_mb && s->slice_type == 2 && s->pps &&
           s->pps->weighted_bipred_idc == 2;
}

void implicit_field_pair(const slice_context* s, int r0, int r1, int* w0, int* w1) {
    const codec_picture* p0 = s->ref_list[0][r0];
    const codec_picture* p1 = s->ref_list[1][r1];
    const bool long_term = (p0 && p0->ref_marking == 2) || (p1 && p1->ref_marking == 2);
    implicit_pair(s->poc_dist_l0[r0], s->poc_dist_l1[r1], long_term, w0, w1);
}

inline bool luma_differs(const slice_context* s, const int16_t* w, const int16_t* o) {
    return o[0] != 0 || w[0] != (1 << s->wp.luma_log2_weight_denom);
}
inline bool chroma_differs(const slice_context* s, const int16_t* w, const int16_t* o) {
    const int def = 1 << s->wp.chroma_log2_weight_denom;
    return o[1] != 0 || o[2] != 0 || w[1] != def || w[2] != def;
}

// The 8x8 entries each partition shape is judged by.
int examined_entries(const mb_info* mb, int out[4]) {
    switch (mb->part_shape) {
        case 0:
            out[0] = 0;
            return 1;
        case 1:
        case 2:
            out[0] = 0;
            out[1] = 3;
            return 2;
        default:
            for (int e = 0; e < 4; ++e) out[e] = e;
            return 4;
    }
}

// The weighting parameters of a partition for one component set: luma (c 0)
// or chroma (c 1, Cb and Cr).
void partition_params(const mb_info* mb, const slice_context* s, int entry, int lists, bool chroma,
                      wp_block* b) {
    const int i0 = weight_index(mb, s, mb->ref_idx_l0[entry]);
    const int i1 = weight_index(mb, s, mb->ref_idx_l1[entry]);
    const pred_weight_record& wp = s->wp;
    const int first = chroma ? 1 : 0;
    const int count = chroma ? 2 : 1;
    for (int k = 0; k < count; ++k) {
        const int c = first + k;
        if (lists == 3 && implicit_field_mb(mb, s)) {
            int w0, w1;
            implicit_field_pair(s, mb->ref_idx_l0[entry], mb->ref_idx_l1[entry], &w0, &w1);
            b->weight[k] = static_cast<int16_t>(w1);
            b->weight2[k] = static_cast<int16_t>(w0);
            b->offset[k] = b->offset2[k] = 0;
        } else if (lists == 3) {
            b->weight[k] = s->bipred_weight_l1[i0][i1][c];
            b->weight2[k] = s->bipred_weight_l0[i0][i1][c];
            b->offset[k] = wp.offset_l1[i1][c];
            b->offset2[k] = wp.offset_l0[i0][c];
        } else if (lists == 2) {
            b->weight[k] = wp.weight_l1[i1][c];
            b->offset[k] = wp.offset_l1[i1][c];
        } else {
            b->weight[k] = wp.weight_l0[i0][c];
            b->offset[k] = wp.offset_l0[i0][c];
        }
    }
    b->log2_denom =
        static_cast<uint16_t>(chroma ? wp.chroma_log2_weight_denom : wp.luma_log2_weight_denom);
    b->bias = chroma ? s->chroma_wp_bias : s->luma_wp_bias;
}

void weigh_luma_partition(const mb_info* mb, slice_context* s, int entry, int lists, int ox, int oy,
                          int w, int h) {
    wp_block b{};
    partition_params(mb, s, entry, lists, false, &b);
    const dsp_kernels& k = dsp_kernel_table;
    const wp_fn kernel = lists == 3 ? k.wp_luma_bi : k.wp_luma_uni;
    for (int y = oy; y < oy + h; y += 8) {
        for (int x = ox; x < ox + w; x += 8) {
            b.pred = s->pred_buf + 16 * y + x;
            b.pred2 = s->pred_buf2 + 16 * y + x;
            kernel(&b);
        }
    }
}

void weigh_chroma_partition(const mb_info* mb, slice_context* s, int entry, int lists, int ox,
                            int oy, int w, int h) {
    wp_block b{};
    partition_params(mb, s, entry, lists, true, &b);
    const dsp_kernels& k = dsp_kernel_table;
    const wp_fn kernel = lists == 3 ? k.wp_chroma_bi : k.wp_chroma_uni;
    for (int y = oy / 2; y < (oy + h) / 2; y += 4) {
        for (int x = ox / 2; x < (ox + w) / 2; x += 4) {
            b.pred = s->pred_buf + 16 * y + x;
            b.pred2 = s->pred_buf2 + 16 * y + x;
            kernel(&b);
        }
    }
}

}  // namespace

namespace {

template <int N>
void average_block(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride,
                   const uint8_t* b, int32_t b_stride) {
    for (int r = 0; r < N; ++r, dst += dst_stride, a += a_stride, b += b_stride)
        for (int c = 0; c < N; ++c) dst[c] = static_cast<uint8_t>((a[c] + b[c] + 1) >> 1);
}

}  // namespace

void avg_16x16(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride,
               const uint8_t* b, int32_t b_stride) {
    average_block<16>(dst, dst_stride, a, a_stride, b, b_stride);
}

void avg_8x8(uint8_t* dst, int32_t dst_stride, const uint8_t* a, int32_t a_stride, const uint8_t* b,
             int32_t b_stride) {
    average_block<8>(dst, dst_stride, a, a_stride, b, b_stride);
}

void wp_luma_uni(const wp_block* b) {
    uni_block(b->pred, 8, b->weight[0], b->offset[0], b->bias, b->log2_denom);
}

void wp_luma_bi(const wp_block* b) {
    bi_block(b->pred, b->pred2, 8, b->weight[0], b->weight2[0], b->offset[0], b->offset2[0],
             b->log2_denom);
}

void wp_chroma_uni(const wp_block* b) {
    for (int c = 0; c < 2; ++c)
        uni_block(b->pred + 8 * c, 4, b->weight[c], b->offset[c], b->bias, b->log2_denom);
}

void wp_chroma_bi(const wp_block* b) {
    for (int c = 0; c < 2; ++c)
        bi_block(b->pred + 8 * c, b->pred2 + 8 * c, 4, b->weight[c], b->weight2[c], b->offset[c],
                 b->offset2[c], b->log2_denom);
}

void init_weighted_prediction(const pps_record* pps, slice_context* s) {
    pred_weight_record& wp = s->wp;
    s->luma_wp_bias =
        static_cast<int16_t>(wp.luma_log2_weight_denom ? 1 << (wp.luma_log2_weight_denom - 1) : 0);
    s->chroma_wp_bias = static_cast<int16_t>(
        wp.chroma_log2_weight_denom ? 1 << (wp.chroma_log2_weight_denom - 1) : 0);
    const int idc = pps ? pps->weighted_bipred_idc : 0;
    const bool b_slice = s->slice_type == 2;
    if (idc == 2 && b_slice) {
        wp.luma_log2_weight_denom = wp.chroma_log2_weight_denom = 5;
        s->luma_wp_bias = s->chroma_wp_bias = 16;
        for (int i = 0; i < CODEC_MAX_REFS; ++i) {
            for (int c = 0; c < 3; ++c) {
                wp.weight_l0[i][c] = wp.weight_l1[i][c] = 32;
                wp.offset_l0[i][c] = wp.offset_l1[i][c] = 0;
            }
        }
    }
    if (!b_slice || idc == 0) return;
    const int n0 = std::min<int>(s->num_ref_l0, CODEC_MAX_REFS);
    const int n1 = std::min<int>(s->num_ref_l1, CODEC_MAX_REFS);
    for (int i = 0; i < CODEC_MAX_REFS; ++i) {
        s->wp_need_single[0][i] =
            static_cast<uint8_t>((luma_differs(s, wp.weight_l0[i], wp.offset_l0[i]) ? 1 : 0) |
                                 (chroma_differs(s, wp.weight_l0[i], wp.offset_l0[i]) ? 2 : 0));
        s->wp_need_single[1][i] =
            static_cast<uint8_t>((luma_differs(s, wp.weight_l1[i], wp.offset_l1[i]) ? 1 : 0) |
                                 (chroma_differs(s, wp.weight_l1[i], wp.offset_l1[i]) ? 2 : 0));
    }
    for (int i = 0; i < n0; ++i) {
        for (int j = 0; j < n1; ++j) {
            if (idc == 1) {
                for (int c = 0; c < 3; ++c) {
                    s->bipred_weight_l0[i][j][c] = wp.weight_l0[i][c];
                    s->bipred_weight_l1[i][j][c] = wp.weight_l1[j][c];
                }
                continue;
            }
            const codec_picture* p0 = s->ref_list[0] ? s->ref_list[0][i] : nullptr;
            const codec_picture* p1 = s->ref_list[1] ? s->ref_list[1][j] : nullptr;
            const bool long_term = (p0 && p0->ref_marking == 2) || (p1 && p1->ref_marking == 2);
            int w0, w1;
            implicit_pair(s->poc_dist_l0[i], s->poc_dist_l1[j], long_term, &w0, &w1);
            for (int c = 0; c < 3; ++c) {
                s->bipred_weight_l0[i][j][c] = static_cast<int16_t>(w0);
                s->bipred_weight_l1[i][j][c] = static_cast<int16_t>(w1);
            }
        }
    }
    for (int i = 0; i < n0; ++i) {
        for (int j = 0; j < n1; ++j) {
            uint8_t need = 0;
            for (int c = 0; c < 3; ++c) {
                const int def =
                    1 << (c == 0 ? wp.luma_log2_weight_denom : wp.chroma_log2_weight_denom);
                if (((wp.offset_l0[i][c] + wp.offset_l1[j][c] + 1) >> 1) != 0 ||
                    s->bipred_weight_l1[i][j][c] != def || s->bipred_weight_l0[i][j][c] != def)
                    need |= c == 0 ? 1 : 2;
            }
            s->wp_need_pair[i][j] = need;
        }
    }
}

void wp_needed_p(const mb_info* mb, slice_context* s, int32_t* luma, int32_t* chroma) {
    if (s->luma_wp_bias < 0) return;
    *luma = *chroma = 0;
    int entries[4];
    const int n = examined_entries(mb, entries);
    const pred_weight_record& wp = s->wp;
    for (int k = 0; k < n && !(*luma && *chroma); ++k) {
        const int i = weight_index(mb, s, mb->ref_idx_l0[entries[k]]);
        if (i < 0 || i >= CODEC_MAX_REFS) continue;
        if (luma_differs(s, wp.weight_l0[i], wp.offset_l0[i])) *luma = 1;
        if (chroma_differs(s, wp.weight_l0[i], wp.offset_l0[i])) *chroma = 1;
    }
}

void wp_needed_b(const mb_info* mb, slice_context* s, int32_t* luma, int32_t* chroma) {
    // The per-slice tables of init_weighted_prediction answer for each
    // examined entry.
    int entries[4];
    const int n = examined_entries(mb, entries);
    unsigned need = 0;
    for (int k = 0; k < n && need != 3; ++k) {
        const int r0 = mb->ref_idx_l0[entries[k]], r1 = mb->ref_idx_l1[entries[k]];
        const int i0 = weight_index(mb, s, r0), i1 = weight_index(mb, s, r1);
        if (i0 >= CODEC_MAX_REFS || i1 >= CODEC_MAX_REFS) continue;
        if (r1 < 0) {
            if (i0 >= 0) need |= s->wp_need_single[0][i0];
        } else if (r0 < 0) {
            need |= s->wp_need_single[1][i1];
        } else if (implicit_field_mb(mb, s)) {
            int w0, w1;
            implicit_field_pair(s, r0, r1, &w0, &w1);
            if (w0 != 32 || w1 != 32) need = 3;
        } else {
            need |= s->wp_need_pair[i0][i1];
        }
    }
    *luma = need & 1;
    *chroma = (need >> 1) & 1;
}

void weighted_mc_luma_16x16(const mb_info* mb, slice_context* s) {
    mc_predict_luma_with(mb, s, 0, weigh_luma_partition);
}
void weighted_mc_luma_16x8(const mb_info* mb, slice_context* s) {
    mc_predict_luma_with(mb, s, 1, weigh_luma_partition);
}
void weighted_mc_luma_8x16(const mb_info* mb, slice_context* s) {
    mc_predict_luma_with(mb, s, 2, weigh_luma_partition);
}
void weighted_mc_luma_8x8(const mb_info* mb, slice_context* s) {
    mc_predict_luma_with(mb, s, 3, weigh_luma_partition);
}
void weighted_mc_chroma_16x16(const mb_info* mb, slice_context* s) {
    mc_predict_chroma_with(mb, s, 0, weigh_chroma_partition);
}
void weighted_mc_chroma_16x8(const mb_info* mb, slice_context* s) {
    mc_predict_chroma_with(mb, s, 1, weigh_chroma_partition);
}
void weighted_mc_chroma_8x16(const mb_info* mb, slice_context* s) {
    mc_predict_chroma_with(mb, s, 2, weigh_chroma_partition);
}
void weighted_mc_chroma_8x8(const mb_info* mb, slice_context* s) {
    mc_predict_chroma_with(mb, s, 3, weigh_chroma_partition);
}

const weighted_mc_fn weighted_mc_table[8] = {
    weighted_mc_luma_16x16,  weighted_mc_luma_16x8,    weighted_mc_luma_8x16,
    weighted_mc_luma_8x8,    weighted_mc_chroma_16x16, weighted_mc_chroma_16x8,
    weighted_mc_chroma_8x16, weighted_mc_chroma_8x8,
};

namespace {

// One 4x4 luma block (size 4) or 2x2 chroma block (size 2) of list x into
// buf; c is the component (0 luma, 1 Cb, 2 Cr).
void fetch_block(const mb_info* mb, const slice_context* s, int list, int blk, int c,
                 uint8_t* buf) {
    const int8_t* refs = list == 0 ? mb->ref_idx_l0 : mb->ref_idx_l1;
    const packed_mv mv = (list == 0 ? mb->mv_l0 : mb->mv_l1)[blk];
    const int x4 = 4 * (blk & 3), y4 = 4 * (blk >> 2);
    const int r = refs[2 * (y4 / 8) + x4 / 8];
    const codec_picture* ref = s->ref_list[list][r];
    const int x = mv_x(mv) + 4 * (mb->pos_x + x4);
    const int y = mv_y(mv) + 4 * (mb->pos_y + y4);
    const dsp_kernels& k = dsp_kernel_table;
    if (c == 0) {
        k.interp_luma(x, y, 4, 4, ref->y, s->pic_width, s->pic_height, ref->luma_stride, buf, 16);
        return;
    }
    const int dy = (list == 0 ? s->chroma_mv_dy_l0 : s->chroma_mv_dy_l1)[r];
    k.interp_chroma(x, y + dy, 2, 2, c == 1 ? ref->u : ref->v, s->pic_width / 2, s->pic_height / 2,
                    ref->chroma_stride, buf, 16);
}

void direct_wp_component(const mb_info* mb, slice_context* s, int c) {
    const pred_weight_record& wp = s->wp;
    const int d = c == 0 ? wp.luma_log2_weight_denom : wp.chroma_log2_weight_denom;
    const int bias = c == 0 ? s->luma_wp_bias : s->chroma_wp_bias;
    const int size = c == 0 ? 4 : 2;
    for (int blk = 0; blk < 16; ++blk) {
        const int x4 = 4 * (blk & 3), y4 = 4 * (blk >> 2);
        const int e = 2 * (y4 / 8) + x4 / 8;
        const int at = c == 0 ? 16 * y4 + x4 : 16 * (y4 / 2) + x4 / 2 + (c == 2 ? 8 : 0);
        uint8_t* p = s->pred_buf + at;
        const int r0 = mb->ref_idx_l0[e], r1 = mb->ref_idx_l1[e];
        const int i0 = weight_index(mb, s, r0), i1 = weight_index(mb, s, r1);
        if (r0 >= 0) {
            fetch_block(mb, s, 0, blk, c, p);
            if (r1 >= 0) {
                uint8_t* q = s->pred_buf2 + at;
                fetch_block(mb, s, 1, blk, c, q);
                bi_block(p, q, size, s->bipred_weight_l0[i0][i1][c], s->bipred_weight_l1[i0][i1][c],
                         wp.offset_l0[i0][c], wp.offset_l1[i1][c], d);
            } else {
                uni_block(p, size, wp.weight_l0[i0][c], wp.offset_l0[i0][c], bias, d);
            }
        } else {
            fetch_block(mb, s, 1, blk, c, p);
            uni_block(p, size, wp.weight_l1[i1][c], wp.offset_l1[i1][c], bias, d);
        }
    }
}

}  // namespace

void direct_wp_luma(const mb_info* mb, slice_context* s) { direct_wp_component(mb, s, 0); }

void direct_wp_chroma(const mb_info* mb, slice_context* s, int cb) {
    direct_wp_component(mb, s, cb ? 1 : 2);
}

}  // namespace vcodec
