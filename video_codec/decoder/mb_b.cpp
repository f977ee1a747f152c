// Macroblock layer of B slices (H.264 clause 7.3.5): B_Skip and
// B_Direct_16x16 by direct prediction, the one- and two-partition types and
// B_8x8 with its sub-macroblocks, direct ones included.
#include <cstring>

#include "video_codec/common/predict/direct.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/decoder/mb.h"

namespace vcodec {

namespace {

enum { kL0 = 1, kL1 = 2, kBi = 3 };

// Prediction use of partitions 0 and 1 by B mb_type 1..21 (Table 7-14).
constexpr uint8_t kPartUse[22][2] = {
    {0, 0},     {kL0, 0},   {kL1, 0},   {kBi, 0},   {kL0, kL0}, {kL0, kL0}, {kL1, kL1}, {kL1, kL1},
    {kL0, kL1}, {kL0, kL1}, {kL1, kL0}, {kL1, kL0}, {kL0, kBi}, {kL0, kBi}, {kL1, kBi}, {kL1, kBi},
    {kBi, kL0}, {kBi, kL0}, {kBi, kL1}, {kBi, kL1}, {kBi, kBi}, {kBi, kBi},
};

// sub_mb_type 0..12 (Table 7-18): prediction use (0 direct) and shape.
constexpr uint8_t kSubUse[13] = {0, kL0, kL1, kBi, kL0, kL0, kL1, kL1, kBi, kBi, kL0, kL1, kBi};
constexpr uint8_t kSubShape[13] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3};

// Sub-partitions of a shape: count, first-block offsets, width and height.
constexpr uint8_t kSubCount[4] = {1, 2, 2, 4};
constexpr uint8_t kSubOffset[4][4] = {{0}, {0, 4}, {0, 1}, {0, 1, 4, 5}};
constexpr uint8_t kSubW[4] = {2, 2, 1, 1};
constexpr uint8_t kSubH[4] = {2, 1, 2, 1};

inline bit_reader* reader_of(slice_context* s) { return mb_decoder_of(s)->br; }

void fill_rect(packed_mv* dst, int k, int w, int h, packed_mv v) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[k + 4 * y + x] = v;
}

int8_t* refs_of(mb_info* mb, int list) { return list == 0 ? mb->ref_idx_l0 : mb->ref_idx_l1; }
packed_mv* mvs_of(mb_info* mb, int list) { return list == 0 ? mb->mv_l0 : mb->mv_l1; }

bool reference_present(const slice_context* s, int list, int ref) {
    const int count = list == 0 ? s->num_ref_l0 : s->num_ref_l1;
    return ref >= 0 && ref < count && s->ref_list[list] != nullptr &&
           s->ref_list[list][ref] != nullptr;
}

// A reference index of a partition that uses the list: read unless the list
// holds one entry; a missing picture stops the MB.
int read_ref(slice_context* s, int list, int entry) {
    const int count = list == 0 ? s->num_ref_l0 : s->num_ref_l1;
    const int ref = count < 2 ? 0 : mb_decoder_of(s)->readers.read_ref_idx(s, 4 * list + entry);
    if (!reference_present(s, list, ref)) reader_of(s)->status = MB_ERR_REF_IDX;
    return ref;
}

// Every reference index a direct derivation wrote names a picture.
bool direct_refs_present(const mb_info* mb, const slice_context* s, int k) {
    for (int list = 0; list < 2; ++list) {
        const int r = (list == 0 ? mb->ref_idx_l0 : mb->ref_idx_l1)[k];
        if (r >= 0 && !reference_present(s, list, r)) return false;
    }
    return true;
}

// B_Skip and B_Direct_16x16.
void decode_mb_b_direct(int code, mb_info* mb, slice_context* s) {
    mb_entropy_info* nb = s->cur_nb_ctx;
    mb->intra = 0;
    mb->sub_shape[0] = mb->sub_shape[1] = mb->sub_shape[2] = mb->sub_shape[3] = 0;
    std::memset(nb->mvd, 0, sizeof nb->mvd);
    if (!reference_present(s, 0, 0) || !reference_present(s, 1, 0)) {
        reader_of(s)->status = MB_ERR_PREDICTION;
        return;
    }
    direct_colocated_mb(mb, s);
    int direct_ok;
    s->error = 0;
    direct_mv_16x16(mb, s, &direct_ok);
    // Spatial direct gives one index per list: the first entry answers for all.
    const bool one_per_list =
        one_ref_in_all_blocks(mb->ref_idx_l0) && one_ref_in_all_blocks(mb->ref_idx_l1);
    for (int k = 0; k < (one_per_list ? 1 : 4); ++k) {
        if (!direct_refs_present(mb, s, k)) s->error = MB_ERR_PREDICTION;
    }
    if (s->error != 0) {
        reader_of(s)->status = MB_ERR_PREDICTION;
        return;
    }
    if (code == -255) {
        mb->skip = 1;
        mb->mb_qp = static_cast<uint8_t>(s->qp);
        mb->cbp = 0;
        mb->coded_bits = 0;
        return;
    }
    mb->skip = 0;
    read_cbp_and_qp(mb, s, s->direct_8x8_inference_flag != 0);
}

// The direct sub-macroblocks of a B_8x8 MB (direct_8x8 set per block).
void b_8x8_direct_blocks(mb_info* mb, slice_context* s) {
    if (!reference_present(s, 0, 0) || !reference_present(s, 1, 0)) {
        reader_of(s)->status = MB_ERR_PREDICTION;
        return;
    }
    direct_colocated_mb(mb, s);
    s->error = 0;
    direct_spatial_pred pred;
    if (s->direct_spatial_mv_pred_flag) direct_spatial_ref_mvp(mb, s, &pred);
    for (int k = 0; k < 4; ++k) {
        if (!mb->direct_8x8[k]) continue;
        if (s->direct_spatial_mv_pred_flag) {
            mb->ref_idx_l0[k] = static_cast<int8_t>(pred.ref[0]);
            mb->ref_idx_l1[k] = static_cast<int8_t>(pred.ref[1]);
            direct_spatial_mv_8x8(mb, k, s, pred);
        } else {
            int use_l1, no_motion, ok = 1;
            direct_temporal_ref_8x8(mb, k, s, &use_l1, &no_motion, &ok);
            direct_temporal_mv_8x8(mb, k, no_motion, s, use_l1);
        }
        if (!direct_refs_present(mb, s, k)) s->error = MB_ERR_PREDICTION;
    }
    if (s->error != 0) reader_of(s)->status = MB_ERR_PREDICTION;
}

}  // namespace

void decode_mb_b(int code, mb_info* mb, slice_context* s) {
    if (code == 22) {
        decode_mb_b_8x8(mb, s);
    } else if (code >= 1) {
        decode_mb_b_partitions(code, mb, s);
        if (reader_of(s)->status != 0) return;
        mb->skip = 0;
        read_cbp_and_qp(mb, s, true);
    } else if (code == 0 || code == -255) {
        decode_mb_b_direct(code, mb, s);
    } else {
        reader_of(s)->status = MB_ERR_MB_TYPE;
    }
}

void decode_mb_b_partitions(int code, mb_info* mb, slice_context* s) {
    mb_decoder* md = mb_decoder_of(s);
    mb_entropy_info* nb = s->cur_nb_ctx;
    mb->mb_class = 0;
    mb->intra = 0;
    mb->skip = 0;
    const int shape = code <= 3 ? 0 : ((code & 1) ? 2 : 1);
    mb->part_shape = static_cast<uint8_t>(shape);
    const int parts = shape == 0 ? 1 : 2;
    static constexpr uint8_t kEntry[3][2] = {{0, 0}, {0, 2}, {0, 1}};
    for (int list = 0; list < 2; ++list) {
        int8_t refs[2] = {-1, -1};
        for (int p = 0; p < parts; ++p) {
            if (kPartUse[code][p] & (1 << list))
                refs[p] = static_cast<int8_t>(read_ref(s, list, kEntry[shape][p]));
        }
        int8_t* dst = refs_of(mb, list);
        if (shape == 0) {
            std::memset(dst, refs[0], 4);
        } else if (shape == 1) {
            dst[0] = dst[1] = refs[0];
            dst[2] = dst[3] = refs[1];
        } else {
            dst[0] = dst[2] = refs[0];
            dst[1] = dst[3] = refs[1];
        }
    }
    if (reader_of(s)->status != 0) return;
    for (int list = 0; list < 2; ++list) {
        packed_mv* mvs = mvs_of(mb, list);
        for (int p = 0; p < parts; ++p) {
            int k = 0, w = 4, h = 4;
            if (shape == 1) k = 8 * p, h = 2;
            if (shape == 2) k = 2 * p, w = 2;
            if (!(kPartUse[code][p] & (1 << list))) {
                fill_rect(mvs, k, w, h, zero_mv);
                fill_rect(nb->mvd[list], k, w, h, zero_mv);
                continue;
            }
            int16_t d[2];
            md->readers.read_mvd(s, d, k & 3, k >> 2, list == 0 ? 1 : 0);
            const packed_mv pred = list == 0 ? mv_pred_l0(shape, w, p == 0 ? 1 : 0, mb, s)
                                             : mv_pred_l1(shape, w, p == 0 ? 1 : 0, mb, s);
            fill_rect(mvs, k, w, h, mv_pack(mv_x(pred) + d[0], mv_y(pred) + d[1]));
            fill_rect(nb->mvd[list], k, w, h, mv_pack(d[0], d[1]));
        }
    }
}

void decode_mb_b_8x8(mb_info* mb, slice_context* s) {
    mb_decoder* md = mb_decoder_of(s);
    bit_reader* br = reader_of(s);
    mb_entropy_info* nb = s->cur_nb_ctx;
    mb->mb_class = 1;
    mb->part_shape = 3;
    mb->intra = 0;
    mb->skip = 0;
    int types[4];
    bool any_direct = false;
    for (int i = 0; i < 4; ++i) {
        types[i] = md->readers.read_sub_mb_type(s);
        if (br->status != 0) return;
        if (types[i] < 0 || types[i] > 12) {
            br->status = MB_ERR_MB_TYPE;
            return;
        }
        mb->direct_8x8[i] = types[i] == 0 ? 1 : 0;
        mb->sub_shape[i] = kSubShape[types[i]];
        any_direct = any_direct || types[i] == 0;
    }
    if (any_direct) {
        b_8x8_direct_blocks(mb, s);
        if (br->status != 0) return;
    }
    for (int list = 0; list < 2; ++list) {
        int8_t* refs = refs_of(mb, list);
        for (int i = 0; i < 4; ++i) {
            if (types[i] == 0) continue;
            refs[i] = (kSubUse[types[i]] & (1 << list)) ? static_cast<int8_t>(read_ref(s, list, i))
                                                        : int8_t{-1};
        }
    }
    if (br->status != 0) return;
    const mb_info* nbs[6];
    mv_pred_nb_mbs(mb, s, nbs);
    for (int list = 0; list < 2; ++list) {
        packed_mv* mvs = mvs_of(mb, list);
        for (int i = 0; i < 4; ++i) {
            const int first = quadrant_first_block[i];
            if (types[i] == 0 || !(kSubUse[types[i]] & (1 << list))) {
                if (types[i] != 0) fill_rect(mvs, first, 2, 2, zero_mv);
                fill_rect(nb->mvd[list], first, 2, 2, zero_mv);
                continue;
            }
            const int shape = mb->sub_shape[i];
            for (int j = 0; j < kSubCount[shape]; ++j) {
                const int k = first + kSubOffset[shape][j];
                int16_t d[2];
                md->readers.read_mvd(s, d, k & 3, k >> 2, list == 0 ? 1 : 0);
                const packed_mv pred = list == 0
                                           ? mv_pred_median_l0(k, kSubW[shape], i, mb, nbs, s)
                                           : mv_pred_median_l1(k, kSubW[shape], i, mb, nbs, s);
                fill_rect(mvs, k, kSubW[shape], kSubH[shape],
                          mv_pack(mv_x(pred) + d[0], mv_y(pred) + d[1]));
                fill_rect(nb->mvd[list], k, kSubW[shape], kSubH[shape], mv_pack(d[0], d[1]));
            }
        }
    }
    // The 8x8 transform needs every sub-macroblock of 8x8 samples or more;
    // direct ones only under direct_8x8_inference_flag.
    bool large = true;
    for (int i = 0; i < 4; ++i) {
        if (types[i] == 0 ? !s->direct_8x8_inference_flag : kSubShape[types[i]] != 0) large = false;
    }
    read_cbp_and_qp(mb, s, large);
}

}  // namespace vcodec
