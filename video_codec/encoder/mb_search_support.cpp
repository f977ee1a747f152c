#include "video_codec/encoder/mb_search_support.h"

#include <algorithm>

#include "video_codec/encoder/bit_writer.h"
#include "video_codec/encoder/mb_analysis.h"

namespace vcodec {

static_assert(MB_CODER_REFS == ME_MAX_REFS, "one coding-context entry per search record");

namespace {

// ref_idx of a list with `count` active references: not coded for one,
// te(v) of range 1 (one bit) for two, ue(v) beyond. `entries` starts at
// entry -1.
void fill_ref_bits(uint8_t* entries, int count) {
    uint8_t* bits = entries + 1;
    bits[-1] = 0;
    if (count <= 1) {
        bits[0] = 0;
        return;
    }
    for (int r = 0; r < std::min(count, MB_CODER_REFS); ++r)
        bits[r] = static_cast<uint8_t>(count == 2 ? 1 : bw_ue_length(static_cast<uint32_t>(r)));
}

// Neighbour `nb` when it lies in the current macroblock's slice, else null.
const mb_info* same_slice(const mb_info* mb, const mb_info* nb) {
    return nb && mb_slice_num(nb) == mb->slice_num ? nb : nullptr;
}

// The slot from neighbour `nb`'s 4x4 block `block` and 8x8 block `ref8`;
// empty when there is no neighbour.
mv_neighbour_slot slot_of(const mb_info* nb, int block, int ref8) {
    if (!nb) return {0, -1, 0, -1};
    return {nb->mv_l0[block], nb->ref_idx_l0[ref8], nb->mv_l1[block], nb->ref_idx_l1[ref8]};
}

}  // namespace

void slice_init_ref_maps(const slice_context* slice, enc_mb_coder* coder) {
    // Works on the entries themselves: the analysis without a decision
    // leaves the tables' pointers unset but still reads the penalties.
    enc_mb_bit_tables* t = &coder->bits;
    coder->penalty_qp = -1;
    t->qp_delta_bits = static_cast<uint8_t>(bw_se_length(0));
    fill_ref_bits(t->ref_bits_l0_entries, slice->num_ref_l0);
    fill_ref_bits(t->ref_bits_l1_entries, slice->num_ref_l1);
}

void me_build_ref_penalties(int cnt0, int cnt1, enc_mb_coder* coder, int qp) {
    const int32_t weight = mb_mode_lambda(qp);
    const int counts[2] = {cnt0, cnt1};
    for (int list = 0, first = 0; list < 2; first += counts[list], ++list) {
        const int32_t w = counts[list] > 1 ? weight : 0;
        for (int r = 0; r < counts[list] && first + r < MB_CODER_REFS; ++r)
            coder->ref_penalty[first + r] = (2 * r + 1) * w;
    }
}

void me_ref_penalties_for(enc_mb_coder* coder, int cnt0, int cnt1, int qp) {
    if (coder->penalty_qp == qp && coder->penalty_refs[0] == cnt0 && coder->penalty_refs[1] == cnt1)
        return;
    me_build_ref_penalties(cnt0, cnt1, coder, qp);
    coder->penalty_qp = qp;
    coder->penalty_refs[0] = cnt0;
    coder->penalty_refs[1] = cnt1;
}

void me_seed_best16_mv(enc_mb_coder* coder, int cnt0, int cnt1, packed_mv v0, packed_mv v1) {
    const int total = std::min(cnt0 + cnt1, MB_CODER_REFS);
    for (int j = 0; j < total; ++j) coder->best16_mv[j] = j < cnt0 ? v0 : v1;
}

void mb_gather_mv_neighbours(const mb_info* mb, enc_mb_coder* coder) {
    mv_neighbour_slot* s = coder->mv_neighbours;
    const mb_info* left = same_slice(mb, mb->nb_a);
    const mb_info* top = same_slice(mb, mb->nb_b);
    const mb_info* top_right = same_slice(mb, mb->nb_c);
    const mb_info* top_left = same_slice(mb, mb->nb_d);
    coder->nb_count = top ? 2 : 1;
    s[0] = slot_of(left, 11, 3);
    s[1] = slot_of(left, 3, 1);
    s[2] = slot_of(top, 12, 2);
    s[3] = slot_of(top, 14, 3);
    if (top_right) {
        s[4] = s[5] = slot_of(top_right, 12, 2);
        return;
    }
    s[4] = slot_of(top_left, 15, 3);
    if (!top_left) --coder->nb_count;
    s[5] = slot_of(top, 13, 2);
}

void me_store_direct_mv(const slice_context* slice, me_search_record (*recs)[SHAPE_COUNT], int cnt0,
                        int cnt1, packed_mv v0, packed_mv v1) {
    const mb_info* mb = slice->cur_mb;
    const int total = std::min(cnt0 + cnt1, MB_CODER_REFS);
    for (int j = 0; j < total; ++j)
        for (int shape : {SHAPE_16x16, SHAPE_16x8, SHAPE_8x16}) {
            me_search_record* rec = &recs[j][shape];
            if (!rec->enable || !rec->planes) continue;
            mb_begin_search_record(slice, rec, mb->pos_x, mb->pos_y, 0, 0, 0, 0, 0);
            me_fill_begun_mb(rec, j < cnt0 ? v0 : v1);
        }
}

}  // namespace vcodec
