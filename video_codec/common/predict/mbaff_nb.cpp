#include "video_codec/common/predict/mbaff_nb.h"

#include "video_codec/common/cabac_tables.h"

namespace vcodec {

namespace {

inline int width_mbs(const slice_context* s) { return s->pic_width >> 4; }

mbaff_nb none(const slice_context* s) { return {s->unavail_mb, 0, -1, 0, 0, 0}; }

bool in_bottom_field_array(const slice_context* s, const mb_info* mb) {
    const mb_info* b = s->mb_array_bottom_field;
    if (b == nullptr || mb < b) return false;
    const int pairs = width_mbs(s) * (s->frame_height >> 5);
    return mb < b + pairs;
}

inline packed_mv scale_mvd(packed_mv v, int cur_field, int nb_field) {
    if (cur_field == nb_field) return v;
    const int y = mv_y(v);
    const int scaled = cur_field ? y / 2 : (y > 16383 ? 32767 : (y < -16383 ? -32767 : 2 * y));
    return mv_pack(mv_x(v), scaled);
}

inline uint32_t copy_bit(uint32_t dst, int dst_bit, uint32_t src, int src_bit) {
    return (dst & ~(1u << dst_bit)) | (((src >> src_bit) & 1u) << dst_bit);
}

// The left entry of an MB whose left pair is of the other kind: each 4x4
// row (and chroma row) takes the values of the block that clause 6.4.12.2
// names for it. a is the MB beside the first row; the other rows lie in the
// same left pair, so only their MB and row within it are worked out here.
void map_left(const mbaff_entries& m, const mbaff_place& p, const mbaff_nb& a, mb_entropy_info& l) {
    const mb_entropy_info* const pair[2] = {mbaff_entry_of(m, a.pr, 0, a.px),
                                            mbaff_entry_of(m, a.pr, 1, a.px)};
    // Index and row in the left pair of row yn of the current MB (max_h 16
    // for luma, 8 for chroma).
    auto left_of = [&](int yn, int max_h, int* y) {
        const int line = p.field ? 2 * yn + p.bottom : max_h * p.bottom + yn;
        const int index = a.field ? (line & 1) : (line >= max_h ? 1 : 0);
        *y = a.field ? line >> 1 : line - max_h * index;
        return index;
    };
    l.cbf_bits = pair[a.index]->cbf_bits;  // the DC bits come from A itself
    for (int r = 0; r < 4; ++r) {
        int y;
        const mb_entropy_info* src = pair[left_of(4 * r, 16, &y)];
        const int from = 4 * (y >> 2) + 3, to = 4 * r + 3;
        l.total_coeff[to] = src->total_coeff[from];
        l.intra_modes[to] = src->intra_modes[from];
        l.cbf_bits =
            copy_bit(l.cbf_bits, CABAC_CBF_LUMA + to, src->cbf_bits, CABAC_CBF_LUMA + from);
        for (int list = 0; list < 2; ++list)
            l.mvd[list][to] = scale_mvd(src->mvd[list][from], p.field, a.field);
    }
    for (int r = 0; r < 2; ++r) {
        int y;
        const mb_entropy_info* src = pair[left_of(4 * r, 8, &y)];
        for (int c = 0; c < 2; ++c) {
            const int from = 2 * (y >> 2) + 1, to = 2 * r + 1;
            l.total_coeff[16 + 4 * c + to] = src->total_coeff[16 + 4 * c + from];
            l.cbf_bits = copy_bit(l.cbf_bits, CABAC_CBF_CHROMA_AC + 4 * c + to, src->cbf_bits,
                                  CABAC_CBF_CHROMA_AC + 4 * c + from);
        }
    }
}

}  // namespace

mbaff_place mbaff_place_of(const slice_context* s, const mb_info* mb) {
    if (mb == s->mbaff_cur_of) return *s->mbaff_cur_place;
    mbaff_place p;
    p.px = static_cast<int16_t>(mb->pos_x >> 4);
    p.field = mb->field_mb;
    if (mb->field_mb) {
        p.pr = static_cast<int16_t>(mb->pos_y >> 4);
        p.bottom = in_bottom_field_array(s, mb) ? 1 : 0;
    } else {
        p.pr = static_cast<int16_t>(mb->pos_y >> 5);
        p.bottom = static_cast<uint8_t>((mb->pos_y >> 4) & 1);
    }
    return p;
}

int mbaff_field_flag_inc(const slice_context* s, int px, int pr) {
    const int w = s->pic_width >> 4;
    int inc = 0;
    if (px > 0) {
        const mb_info* a = &s->mb_array[2 * pr * w + px - 1];
        inc += a->slice_num == s->slice_num && a->field_mb ? 1 : 0;
    }
    if (pr > 0) {
        const mb_info* b = &s->mb_array[2 * (pr - 1) * w + px];
        inc += b->slice_num == s->slice_num && b->field_mb ? 1 : 0;
    }
    return inc;
}

namespace {

// A pair by its top frame record (null when the pair is not available) and
// its place in the field MB arrays.
struct pair_ref {
    const mb_info* top;
    int32_t at;
};

// The MB of pair (qx, qr) that holds frame line `line` of the pair.
[[gnu::always_inline]] inline mbaff_nb in_pair(const slice_context* s, pair_ref pair, int qx,
                                               int qr, int line, int max_h) {
    const mb_info* const top = pair.top;
    if (top == nullptr) return none(s);
    mbaff_nb n;
    n.px = static_cast<int16_t>(qx);
    n.pr = static_cast<int16_t>(qr);
    n.field = top->field_mb;
    if (n.field) {
        n.index = static_cast<int8_t>(line & 1);
        n.y = static_cast<int8_t>(line >> 1);
    } else {
        n.index = static_cast<int8_t>(line >= max_h ? 1 : 0);
        n.y = static_cast<int8_t>(line - max_h * n.index);
    }
    // The records of a frame pair lie a row of MBs apart.
    n.mb = n.field ? &(n.index ? s->mb_array_bottom_field : s->mb_array_top_field)[pair.at]
                   : const_cast<mb_info*>(top) + n.index * width_mbs(s);
    return n;
}

// Pair (qx, qr) when it is in the picture and in slice `slice_num`, else a
// null top record.
inline pair_ref pair_in_slice(const slice_context* s, int qx, int qr, int slice_num) {
    const int w = width_mbs(s);
    if (qx < 0 || qx >= w || qr < 0 || slice_num < 0) return {nullptr, 0};
    const int32_t at = qr * w + qx;
    const mb_info* top = &s->mb_array[2 * qr * w + qx];
    return {top->slice_num == slice_num ? top : nullptr, at};
}

// The body of mbaff_locate, inlined where the location is a constant.
[[gnu::always_inline]] inline mbaff_nb locate(const slice_context* s, const mbaff_place& p,
                                              const mb_info* cur, int xn, int yn, int max_h) {
    // Beside the MB to the right only the row above is ever decoded.
    if (xn >= max_h && yn >= 0) return none(s);
    const int qx = p.px + (xn < 0 ? -1 : (xn >= max_h ? 1 : 0));
    // The line as a frame line of the current pair (2 x max_h lines).
    int line = p.field ? 2 * yn + p.bottom : max_h * p.bottom + yn;
    int qr = p.pr;
    if (line < 0) {
        --qr;
        line += 2 * max_h;
    } else if (qx > p.px) {
        return none(s);  // the pair to the right: not decoded yet
    }
    return in_pair(s, pair_in_slice(s, qx, qr, cur->slice_num), qx, qr, line, max_h);
}

}  // namespace

mbaff_nb mbaff_locate(const slice_context* s, const mbaff_place& p, const mb_info* cur, int xn,
                      int yn, int max_h) {
    return locate(s, p, cur, xn, yn, max_h);
}

namespace {

// Motion of a neighbour of the other kind, converted to the kind of the
// current MB (a field MB when to_field).
inline void convert_kind(mbaff_motion& m, bool to_field) {
    if (m.ref < 0) return;
    if (to_field) {
        m.mv = mv_pack(mv_x(m.mv), mv_y(m.mv) / 2);
        m.ref *= 2;
    } else {
        m.mv = mv_pack(mv_x(m.mv), mv_y(m.mv) * 2);
        m.ref >>= 1;
    }
}

// The motion of list `list` at column xn of neighbour n, converted to the
// kind of the MB at p.
mbaff_motion motion_in(const mbaff_nb& n, const mbaff_place& p, int list, int xn) {
    if (n.index < 0) return {false, -1, 0};
    const int bx = (xn & 15) >> 2, by = n.y >> 2;
    const int entry = 2 * (by >> 1) + (bx >> 1);
    mbaff_motion m{true, (list == 0 ? n.mb->ref_idx_l0 : n.mb->ref_idx_l1)[entry],
                   (list == 0 ? n.mb->mv_l0 : n.mb->mv_l1)[4 * by + bx]};
    if (n.field != p.field) convert_kind(m, p.field != 0);
    return m;
}

// motion_in for both lists at once: the block is found once.
inline void motion_in_both(const mbaff_nb& n, const mbaff_place& p, int xn, mbaff_motion& l0,
                           mbaff_motion& l1) {
    if (n.index < 0) {
        l0 = l1 = {false, -1, 0};
        return;
    }
    const int bx = (xn & 15) >> 2, by = n.y >> 2;
    const int entry = 2 * (by >> 1) + (bx >> 1), block = 4 * by + bx;
    l0 = {true, n.mb->ref_idx_l0[entry], n.mb->mv_l0[block]};
    l1 = {true, n.mb->ref_idx_l1[entry], n.mb->mv_l1[block]};
    if (n.field != p.field) {
        convert_kind(l0, p.field != 0);
        convert_kind(l1, p.field != 0);
    }
}

}  // namespace

mbaff_motion mbaff_motion_at(const slice_context* s, const mbaff_place& p, const mb_info* cur,
                             int list, int xn, int yn) {
    // A, B, C and D of the MB being decoded were located when it began.
    if (cur == s->mbaff_cur_of && (yn == -1 || (yn == 0 && xn < 0))) {
        const int n = yn == 0 ? 0 : (xn < 0 ? 3 : (xn < 16 ? 1 : 2));
        return motion_in(s->mbaff_cur_nb[n], p, list, xn);
    }
    return motion_in(mbaff_locate(s, p, cur, xn, yn, 16), p, list, xn);
}

void mbaff_direct_nb(const mb_info* mb, const slice_context* s, mbaff_motion nb[2][4]) {
    static constexpr int kAt[4][2] = {{-1, 0}, {0, -1}, {16, -1}, {-1, -1}};
    if (mb == s->mbaff_cur_of) {
        // Written out, so that each neighbour's column is a constant.
        const mbaff_place& p = *s->mbaff_cur_place;
        const mbaff_nb* at = s->mbaff_cur_nb;
        motion_in_both(at[0], p, kAt[0][0], nb[0][0], nb[1][0]);
        motion_in_both(at[1], p, kAt[1][0], nb[0][1], nb[1][1]);
        motion_in_both(at[2], p, kAt[2][0], nb[0][2], nb[1][2]);
        motion_in_both(at[3], p, kAt[3][0], nb[0][3], nb[1][3]);
        return;
    }
    const mbaff_place p = mbaff_place_of(s, mb);
    for (int n = 0; n < 4; ++n) {
        const mbaff_nb where = mbaff_locate(s, p, mb, kAt[n][0], kAt[n][1], 16);
        motion_in_both(where, p, kAt[n][0], nb[0][n], nb[1][n]);
    }
}

namespace {

// The pairs around pair (px, pr) that its MBs may take neighbours from, by
// their top frame records (null: not available to an MB of slice
// `slice_num`).
struct pair_around {
    pair_ref own;
    pair_ref left;
    pair_ref above;
    pair_ref above_right;
    pair_ref above_left;
};

pair_around pairs_around(const slice_context* s, int px, int pr, int slice_num) {
    return {pair_in_slice(s, px, pr, slice_num), pair_in_slice(s, px - 1, pr, slice_num),
            pair_in_slice(s, px, pr - 1, slice_num), pair_in_slice(s, px + 1, pr - 1, slice_num),
            pair_in_slice(s, px - 1, pr - 1, slice_num)};
}

// mbaff_find_links for one kind of pair and one MB of it: the lines of the
// neighbours are then constants, and their pairs those of `around`.
template <int field, int index>
void find_links_of(const slice_context* s, mbaff_entries& m, int px, int pr,
                   const pair_around& around, mbaff_links& k) {
    const mbaff_place p{static_cast<int16_t>(px), static_cast<int16_t>(pr),
                        static_cast<uint8_t>(field), static_cast<uint8_t>(index)};
    k.place = p;
    // A at row 0, B, C and D at row -1, as frame lines of this pair; a
    // negative line lies in the pair row above (32 lines up).
    constexpr int kLineA = field ? index : 16 * index;
    constexpr int kLineAbove = field ? index - 2 : 16 * index - 1;
    k.at[0] = in_pair(s, around.left, px - 1, pr, kLineA, 16);
    if constexpr (kLineAbove < 0) {
        k.at[1] = in_pair(s, around.above, px, pr - 1, kLineAbove + 32, 16);
        k.at[2] = in_pair(s, around.above_right, px + 1, pr - 1, kLineAbove + 32, 16);
        k.at[3] = in_pair(s, around.above_left, px - 1, pr - 1, kLineAbove + 32, 16);
    } else {
        // The bottom frame MB: its own pair's top MB above, nothing decoded
        // to the above right.
        k.at[1] = in_pair(s, around.own, px, pr, kLineAbove, 16);
        k.at[2] = none(s);
        k.at[3] = in_pair(s, around.left, px - 1, pr, kLineAbove, 16);
    }
    const mbaff_nb& a = k.at[0];
    const mbaff_nb& b = k.at[1];
    if (a.index < 0) {
        k.left = s->unavail_nb_ctx;
    } else if (a.field == field) {
        k.left = mbaff_entry_of(m, a.pr, index, a.px);
    } else {
        map_left(m, p, a, m.left[field][index]);
        k.left = &m.left[field][index];
    }
    k.left_pair[0] = a.index < 0 ? nullptr : mbaff_entry_of(m, a.pr, 0, a.px);
    k.left_pair[1] = a.index < 0 ? nullptr : mbaff_entry_of(m, a.pr, 1, a.px);
    if (b.index < 0) {
        k.top = s->unavail_nb_ctx;
    } else {
        mb_entropy_info* above = mbaff_entry_of(m, b.pr, b.index, b.px);
        if (b.field != field && s->slice_type != 0 && s->pps->entropy_coding_mode_flag) {
            // Another pair's entry, complete before this pair began.
            mb_entropy_info& scaled = m.above[field][index];
            scaled = *above;
            for (int list = 0; list < 2; ++list)
                for (int j = 12; j < 16; ++j)
                    scaled.mvd[list][j] = scale_mvd(above->mvd[list][j], field, b.field);
            above = &scaled;
        }
        k.top = above;
    }
    k.valid = true;
}

}  // namespace

void mbaff_find_links(const slice_context* s, mbaff_entries& m, int px, int pr, int index,
                      int field, mbaff_links& k) {
    const pair_around around =
        pairs_around(s, px, pr, mbaff_record(s, px, pr, index, field)->slice_num);
    if (field)
        (index ? find_links_of<1, 1> : find_links_of<1, 0>)(s, m, px, pr, around, k);
    else
        (index ? find_links_of<0, 1> : find_links_of<0, 0>)(s, m, px, pr, around, k);
}

void mbaff_find_pair_links(const slice_context* s, mbaff_entries& m, int px, int pr, int field,
                           mbaff_links k[2]) {
    const pair_around around =
        pairs_around(s, px, pr, mbaff_record(s, px, pr, 0, field)->slice_num);
    if (field) {
        find_links_of<1, 0>(s, m, px, pr, around, k[0]);
        find_links_of<1, 1>(s, m, px, pr, around, k[1]);
    } else {
        find_links_of<0, 0>(s, m, px, pr, around, k[0]);
        find_links_of<0, 1>(s, m, px, pr, around, k[1]);
    }
}

mbaff_block8 mbaff_block8_at(const slice_context* s, const mbaff_place& p, int xn, int yn) {
    // The row of A and the row above (B) were located when the MB began.
    const bool linked =
        s->cur_mb == s->mbaff_cur_of && (yn == -1 ? xn >= 0 && xn < 16 : yn == 0 && xn < 0);
    const mbaff_nb n =
        linked ? s->mbaff_cur_nb[yn == 0 ? 0 : 1] : mbaff_locate(s, p, s->cur_mb, xn, yn, 16);
    return {n.mb, 2 * (n.y >> 3) + ((xn & 15) >> 3), n.index >= 0, n.field != 0};
}

}  // namespace vcodec
