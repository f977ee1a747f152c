// In-loop deblocking of MBAFF frames (H.264 clause 8.7 with MbaffFrameFlag
// 1). Pairs are filtered in raster order, the top MB of a pair before its
// bottom MB, each MB's vertical edges before its horizontal ones. A frame MB
// is filtered in the frame, a field MB in its field (lines two apart). Edges
// between a frame pair and a field pair are mixed: a left one is filtered in
// two halves against the two MBs of the left pair, the top edge of a frame
// MB under a field pair once against each field, and their strengths never
// compare motion.
#include <cstdlib>
#include <cstring>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/deblock/deblock_internal.h"
#include "video_codec/common/deblock/deblock_tables.h"
#include "video_codec/common/deblock/x86/bs_motion_sse2.h"
#include "video_codec/common/picture.h"

namespace vcodec {

namespace {

inline int clip51(int x) { return x < 0 ? 0 : (x > 51 ? 51 : x); }

// What the strengths of a picture's MBs are computed from.
struct mbaff_ctx {
    const slice_context* slice;
    const slice_filter_rec* recs;
    int32_t num_recs;
    int32_t single_rec;
    const int32_t* ids[2][2];  // by B slice and list; null for list 1 of P slices
    uint8_t chroma_qp[2][52];  // Cb and Cr QP by luma QP
    int w;                     // pairs per row
};

// indexA and indexB by average QP for one slice record: worked out once per
// record instead of twice per edge and plane.
struct filter_index_table {
    const slice_filter_rec* rec = nullptr;
    uint8_t a[52];
    uint8_t b[52];
};

const filter_index_table& index_table_of(filter_index_table& t, const slice_filter_rec* rec) {
    if (t.rec != rec) {
        t.rec = rec;
        for (int qp = 0; qp < 52; ++qp) {
            t.a[qp] = (uint8_t)clip51(qp + rec->filter_offset_a);
            t.b[qp] = (uint8_t)clip51(qp + rec->filter_offset_b);
        }
    }
    return t;
}

// One MB as the filter sees it: its kind and parity (the bottom MB of its
// pair).
struct mb_view {
    const mb_info* mb;
    int field;
    int bottom;
};

mb_view view_of(const mbaff_ctx& c, int px, int pr, int index, int field) {
    const slice_context* s = c.slice;
    const mb_info* m =
        field ? &(index ? s->mb_array_bottom_field : s->mb_array_top_field)[pr * c.w + px]
              : &s->mb_array[(2 * pr + index) * c.w + px];
    return {m, field, index};
}

// The MB's QP per plane: luma, Cb, Cr.
struct plane_qps {
    int qp[3];
};

plane_qps qps_of(const mbaff_ctx& c, const mb_info* m) {
    const int q = m->mb_qp, k = clip51(q);
    return {{q, c.chroma_qp[0][k], c.chroma_qp[1][k]}};
}

const slice_filter_rec* rec_of(const mbaff_ctx& c, int slice_num) {
    if (slice_num < 0 || c.recs == nullptr) return nullptr;
    if (c.single_rec) return &c.recs[0];
    const int i = slice_num >> 1;
    return i < c.num_recs ? &c.recs[i] : nullptr;
}

// The picture a reference index of an MB names: frame ids for frame MBs,
// field ids (2 x frame id + parity) for field MBs, whose index 2k + 1 is the
// other parity of frame k. -1 for none.
int32_t ref_id(const mbaff_ctx& c, const mb_view& v, int list, int ref) {
    const int32_t* table = c.ids[v.mb->slice_num & 1][list];
    // A negative index turns into a large one here and is refused with the
    // out-of-range ones.
    const unsigned frame = (unsigned)(v.field ? ref >> 1 : ref);
    if (table == nullptr || frame >= (unsigned)CODEC_MAX_REFS) return -1;
    const int32_t id = table[frame];
    return v.field ? 2 * id + (v.bottom ^ (ref & 1)) : id;
}

block_motion motion_of(const mbaff_ctx& c, const mb_view& v, int blk) {
    const int b8 = (blk >> 3) * 2 + ((blk & 3) >> 1);
    block_motion r;
    r.id[0] = ref_id(c, v, 0, v.mb->ref_idx_l0[b8]);
    r.id[1] = ref_id(c, v, 1, v.mb->ref_idx_l1[b8]);
    r.mv[0] = r.id[0] >= 0 ? v.mb->mv_l0[blk] : 0;
    r.mv[1] = r.id[1] >= 0 ? v.mb->mv_l1[blk] : 0;
    return r;
}

// The block motion of an MB, worked out once for all its edges. With one
// motion for all 16 blocks (skipped and 16x16 MBs, mostly) only block 0's
// is stored.
struct mb_motion {
    bool uniform;
    block_motion blk[16];
    const block_motion& at(int i) const { return blk[uniform ? 0 : i]; }
};

// The motion of all 16 blocks of an MB: its references looked up once per
// 8x8 block, not once for every segment a block borders.
void motion_of_mb(const mbaff_ctx& c, const mb_view& v, block_motion out[16]) {
    int32_t id0[4], id1[4];
    for (int b8 = 0; b8 < 4; ++b8) {
        id0[b8] = ref_id(c, v, 0, v.mb->ref_idx_l0[b8]);
        id1[b8] = ref_id(c, v, 1, v.mb->ref_idx_l1[b8]);
    }
    for (int blk = 0; blk < 16; ++blk) {
        const int b8 = (blk >> 3) * 2 + ((blk & 3) >> 1);
        block_motion& r = out[blk];
        r.id[0] = id0[b8];
        r.id[1] = id1[b8];
        r.mv[0] = r.id[0] >= 0 ? v.mb->mv_l0[blk] : 0;
        r.mv[1] = r.id[1] >= 0 ? v.mb->mv_l1[blk] : 0;
    }
}

inline int coded(const mb_info* m, int blk) { return (int)((m->coded_bits >> blk) & 1); }

// Whether all 16 blocks of a non-intra MB carry one motion: one reference
// index per list over its 8x8 blocks and one vector per list that names a
// picture. Its inner edges then depend on coefficients alone. `first`
// receives block 0's motion.
bool uniform_motion(const mbaff_ctx& c, const mb_view& v, block_motion* first) {
    const mb_info* m = v.mb;
    if (!one_ref_in_all_blocks(m->ref_idx_l0) || !one_ref_in_all_blocks(m->ref_idx_l1))
        return false;
    *first = motion_of(c, v, 0);
    auto one_vector = [](const packed_mv* mv) {
        return one_vector_with_neighbours_sse2(mv, nullptr, nullptr);
    };
    return (first->id[0] < 0 || one_vector(m->mv_l0)) && (first->id[1] < 0 || one_vector(m->mv_l1));
}

// The motion of a non-intra MB with blocks without coefficients (only those
// are ever compared); nothing is worked out for other MBs.
void motion_of_view(const mbaff_ctx& c, const mb_view& v, mb_motion* out) {
    out->uniform = false;
    if (v.mb->intra || (v.mb->coded_bits & 0xffffu) == 0xffffu) return;
    out->uniform = uniform_motion(c, v, &out->blk[0]);
    if (!out->uniform) motion_of_mb(c, v, out->blk);
}

// One bit per segment to one byte of 2 per segment.
constexpr uint32_t kTwos[16] = {
    0x00000000, 0x00000002, 0x00000200, 0x00000202, 0x00020000, 0x00020002, 0x00020200, 0x00020202,
    0x02000000, 0x02000002, 0x02000200, 0x02000202, 0x02020000, 0x02020002, 0x02020200, 0x02020202};

// Segment j of an edge has bit j: whether block b + j * step of the MB has
// coefficients (step 1 along a row, 4 down a column).
inline uint32_t coded_segments(const mb_info* m, int b, int step) {
    const uint32_t x = m->coded_bits >> b;
    // Bits 0, 4, 8 and 12 land in bits 12 to 15 of the product, apart from
    // every other partial product.
    return step == 1 ? x & 0xfu : (((x & 0x1111u) * 0x1248u) >> 12) & 0xfu;
}

constexpr bs_word BS_WORD_3 = 0x03030303u;

// bS of the four segments of an edge between two non-intra MBs of the same
// kind (or inside one), block bp + j * step of p against bq + j * step of q,
// whose motion pm / qm holds: 2 beside coefficients, else 1 where the
// motion differs.
inline bs_word motion_edge(const mb_view& p, const mb_motion& pm, int bp, const mb_view& q,
                           const mb_motion& qm, int bq, int step) {
    const uint32_t coded = coded_segments(p.mb, bp, step) | coded_segments(q.mb, bq, step);
    bs_word w = kTwos[coded];
    if (coded == 0xfu) return w;
    if (pm.uniform && qm.uniform) {
        // One comparison stands for every segment without coefficients.
        if (motion_differs(pm.blk[0], qm.blk[0], q.field)) w |= kTwos[~coded & 0xfu] >> 1;
        return w;
    }
    for (int j = 0; j < 4; ++j) {
        if (coded >> j & 1) continue;
        if (motion_differs(pm.at(bp + j * step), qm.at(bq + j * step), q.field))
            w |= (bs_word)1 << (8 * j);
    }
    return w;
}

// bS of an edge between MBs of the same kind: `intra_bs` where either side
// is intra, otherwise from coefficients and motion (qm: q's motion).
// known: p's motion when it was worked out as an MB of its own, else null.
bs_word same_kind_edge(const mbaff_ctx& c, const mb_view& p, int bp, const mb_view& q,
                       const mb_motion& qm, int bq, int step, int intra_bs,
                       const mb_motion* known) {
    if (p.mb->intra || q.mb->intra) return (bs_word)intra_bs * 0x01010101u;
    if (known != nullptr) return motion_edge(p, *known, bp, q, qm, bq, step);
    const uint32_t coded = coded_segments(p.mb, bp, step) | coded_segments(q.mb, bq, step);
    if (coded == 0xfu) return kTwos[coded];
    // p's motion: one, or that of the blocks along the edge alone.
    mb_motion pm;
    pm.uniform = uniform_motion(c, p, &pm.blk[0]);
    if (!pm.uniform) {
        for (int j = 0; j < 4; ++j) pm.blk[bp + j * step] = motion_of(c, p, bp + j * step);
    }
    return motion_edge(p, pm, bp, q, qm, bq, step);
}

// A segment of a mixed edge: no motion is compared.
inline int mixed_bs(const mb_info* p, int bp, const mb_info* q, int bq, int intra_bs) {
    if (p->intra || q->intra) return intra_bs;
    return coded(p, bp) || coded(q, bq) ? 2 : 1;
}

inline bs_word word_of(const int b[4]) {
    return (bs_word)b[0] | (bs_word)b[1] << 8 | (bs_word)b[2] << 16 | (bs_word)b[3] << 24;
}

inline void put_pair(uint8_t* out, int qp_avg, const filter_index_table& t) {
    if ((unsigned)qp_avg < 52u) {
        out[0] = t.a[qp_avg];
        out[1] = t.b[qp_avg];
    } else {
        out[0] = (uint8_t)clip51(qp_avg + t.rec->filter_offset_a);
        out[1] = (uint8_t)clip51(qp_avg + t.rec->filter_offset_b);
    }
}

// The same pair in all three slots of a six-byte index set.
inline void put_pairs(uint8_t* out, int qp_avg, const filter_index_table& r) {
    for (int slot = 0; slot < 6; slot += 2) put_pair(out + slot, qp_avg, r);
}

// Edges of one MB and their filter indices.
struct mb_edges {
    bs_word v[4];     // vertical edges (v[0] unused when the left edge is mixed)
    bs_word h[4];     // horizontal edges (h[0] unused when the top edge is doubled)
    bs_word half[2];  // mixed left edge: against the left pair's MB 0 and MB 1
    bs_word top2[2];  // doubled top edge: against the top and the bottom field MB above
    bool mixed_left;
    bool double_top;
    deblock_indices idx[3];  // left, inner, top pairs per plane
    // Per plane and half (field): one (indexA, indexB) pair repeated in all
    // three slots, since the table's filters may read a neighbouring slot.
    uint8_t half_idx[3][2][6];
    uint8_t top2_idx[3][2][6];
};

struct plane_set {
    uint8_t* pix[3];
    int32_t pitch[3];
};

// The left MB edge of plane c (mixed halves or bS 4), then cleared in v.
void filter_left_edge(const mb_edges& e, const plane_set& p, int c, const int32_t frame_stride[2],
                      int field, bs_word v[4]) {
    const deblock_filters& f = deblock_filter_table;
    const bool luma = c == 0;
    uint8_t* pix = p.pix[c];
    const int32_t pitch = p.pitch[c];
    if (e.mixed_left) {
        // Frame MB: even and odd lines; field MB: its upper and lower half.
        const int32_t fs = frame_stride[luma ? 0 : 1];
        const int lines = luma ? 8 : 4;
        for (int k = 0; k < 2; ++k) {
            uint8_t* start = field ? pix + k * lines * pitch : pix + k * fs;
            const int32_t step = 2 * fs;
            const uint8_t* hp = e.half_idx[c][k];
            if (e.half[k] == BS_WORD_STRONG) {
                (luma ? f.luma_vert_strong_half : f.chroma_vert_strong_half)(start, step, hp);
            } else if (e.half[k] != 0) {
                (luma ? f.luma_vert_normal_half : f.chroma_vert_normal_half)(start, step, hp,
                                                                             &e.half[k]);
            }
        }
        v[0] = 0;
    } else if (v[0] == BS_WORD_STRONG) {
        (luma ? f.luma_vert_strong : f.chroma_vert_strong)(pix, pitch,
                                                           e.idx[c].pair + index_a_left);
        v[0] = 0;
    }
}

// The top MB edge of plane c (once per field above, or bS 4), then cleared
// in h.
void filter_top_edge(const mb_edges& e, const plane_set& p, int c, const int32_t frame_stride[2],
                     bs_word h[4]) {
    const deblock_filters& f = deblock_filter_table;
    const bool luma = c == 0;
    uint8_t* pix = p.pix[c];
    if (e.double_top) {
        const int32_t fs = frame_stride[luma ? 0 : 1];
        for (int k = 0; k < 2; ++k) {
            const bs_word one[4] = {e.top2[k], 0, 0, 0};
            (luma ? f.luma_horz_normal : f.chroma_horz_normal)(pix + k * fs, 2 * fs,
                                                               e.top2_idx[c][k] + index_a_top, one);
        }
        h[0] = 0;
    } else if (h[0] == BS_WORD_STRONG) {
        (luma ? f.luma_horz_strong : f.chroma_horz_strong)(pix, p.pitch[c],
                                                           e.idx[c].pair + index_a_top);
        h[0] = 0;
    }
}

inline bool any_edge(const bs_word w[4]) { return (w[0] | w[1] | w[2] | w[3]) != 0; }

void filter_mb(const mb_edges& e, const plane_set& p, const int32_t frame_stride[2], int field) {
    const deblock_filters& f = deblock_filter_table;
    bs_word v[4], h[4];
    std::memcpy(v, e.v, sizeof v);
    std::memcpy(h, e.h, sizeof h);
    filter_left_edge(e, p, 0, frame_stride, field, v);
    if (any_edge(v)) f.luma_vert_normal(p.pix[0], p.pitch[0], e.idx[0].pair + index_a_left, v);
    filter_top_edge(e, p, 0, frame_stride, h);
    if (any_edge(h)) f.luma_horz_normal(p.pix[0], p.pitch[0], e.idx[0].pair + index_a_top, h);

    // Chroma edges lie on luma edges 0 and 2.
    const bs_word chroma_v[4] = {e.v[0], e.v[2], 0, 0}, chroma_h[4] = {e.h[0], e.h[2], 0, 0};
    if (std::memcmp(e.idx[1].pair, e.idx[2].pair, sizeof e.idx[1].pair) == 0) {
        // Cb and Cr share their indices (mostly): their normal edges in one
        // call each way. Each plane still sees its vertical edges first.
        bs_word cb_v[4], cr_v[4], cb_h[4], cr_h[4];
        std::memcpy(cb_v, chroma_v, sizeof cb_v);
        std::memcpy(cr_v, chroma_v, sizeof cr_v);
        std::memcpy(cb_h, chroma_h, sizeof cb_h);
        std::memcpy(cr_h, chroma_h, sizeof cr_h);
        filter_left_edge(e, p, 1, frame_stride, field, cb_v);
        filter_left_edge(e, p, 2, frame_stride, field, cr_v);
        // Both planes cleared the same left edge.
        if (any_edge(cb_v))
            f.chroma_vert_normal_pair(p.pix[1], p.pix[2], p.pitch[1], e.idx[1].pair + index_a_left,
                                      cb_v);
        filter_top_edge(e, p, 1, frame_stride, cb_h);
        filter_top_edge(e, p, 2, frame_stride, cr_h);
        if (any_edge(cb_h))
            f.chroma_horz_normal_pair(p.pix[1], p.pix[2], p.pitch[1], e.idx[1].pair + index_a_top,
                                      cb_h);
        return;
    }
    for (int c = 1; c < 3; ++c) {
        std::memcpy(v, chroma_v, sizeof v);
        std::memcpy(h, chroma_h, sizeof h);
        filter_left_edge(e, p, c, frame_stride, field, v);
        if (any_edge(v))
            f.chroma_vert_normal(p.pix[c], p.pitch[c], e.idx[c].pair + index_a_left, v);
        filter_top_edge(e, p, c, frame_stride, h);
        if (any_edge(h)) f.chroma_horz_normal(p.pix[c], p.pitch[c], e.idx[c].pair + index_a_top, h);
    }
}

// Strengths and indices of MB q (index `index` of pair (px, pr)); false when
// it has nothing to filter. qm receives q's block motion and *motion_known
// whether it was worked out (false for an MB that is not filtered);
// left_motion and top_motion hold the same of the MB of that index in the
// pair to the left and of the top MB of this pair when they were worked
// out, else null; above_kept what the pair row above kept of the pair
// above (null: nothing). One form per pair kind and MB of the pair, whose
// branches on them then fold away.
template <int field, int index>
bool edges_of(const mbaff_ctx& c, int px, int pr, mb_edges* e, mb_motion* qm,
              const mb_motion* left_motion, const mb_motion* top_motion,
              const mbaff_kept_motion* above_kept, filter_index_table* tables, bool* motion_known) {
    const slice_context* s = c.slice;
    const mb_info* pair_top = &s->mb_array[2 * pr * c.w + px];
    const mb_view q = view_of(c, px, pr, index, field);
    const slice_filter_rec* rec = rec_of(c, q.mb->slice_num);
    *motion_known = false;
    if (rec == nullptr || rec->disable_deblocking_filter_idc == 1) return false;
    const bool across_slices = rec->disable_deblocking_filter_idc != 2;
    e->mixed_left = e->double_top = false;
    // Motion is compared only between blocks without coefficients.
    motion_of_view(c, q, qm);
    *motion_known = true;
    // Which MB edges are filtered: those towards MBs filtered too, of the
    // same slice where the slice asks so. The bottom frame MB of a pair
    // always has its top MB above it.
    const mb_info* left_top = px > 0 ? pair_top - 1 : nullptr;
    const bool left_avail = left_top != nullptr && left_top->slice_num >= 0 &&
                            (across_slices || left_top->slice_num == q.mb->slice_num);
    const bool own_pair = !field && index == 1;
    const mb_info* above_top = pr > 0 ? pair_top - 2 * c.w : nullptr;
    const bool top_avail = own_pair || (above_top != nullptr && above_top->slice_num >= 0 &&
                                        (across_slices || above_top->slice_num == q.mb->slice_num));
    // The motion of the MB of this kind above, from the row above when it
    // kept it: a single motion, or none known (then worked out where needed).
    mb_motion above_motion;
    const mb_motion* above_known = nullptr;
    if (!own_pair && above_kept != nullptr) {
        const mbaff_kept_motion& k = above_kept[field ? index : 1];
        if (k.known) {
            above_motion.uniform = k.uniform != 0;
            above_motion.blk[0] = k.first;
            above_known = &above_motion;
        }
    }

    // An MB of one motion without coefficients, beside MBs of its own kind
    // that carry the same motion without coefficients along the edges they
    // share, has bS 0 on every edge: most MBs of still or evenly moving
    // areas are done here.
    if (!q.mb->intra && (q.mb->coded_bits & 0xffffu) == 0 && qm->uniform) {
        auto continues = [&](const mb_view& p, uint32_t edge_blocks, const mb_motion* known) {
            if (p.mb->intra || (p.mb->coded_bits & edge_blocks) != 0) return false;
            if (known != nullptr) return known->uniform && same_motion(known->blk[0], qm->blk[0]);
            block_motion first;
            return uniform_motion(c, p, &first) && same_motion(first, qm->blk[0]);
        };
        constexpr uint32_t kRightColumn = 0x8888u, kBottomRow = 0xf000u;
        bool quiet = true;
        if (left_avail) {
            quiet = left_top->field_mb == field &&
                    continues(view_of(c, px - 1, pr, index, field), kRightColumn, left_motion);
        }
        if (quiet && top_avail) {
            // Frame MB: the bottom frame MB above (or the top MB of its own
            // pair); field MB: the field MB of its parity above.
            quiet = own_pair ? continues(view_of(c, px, pr, 0, 0), kBottomRow, top_motion)
                             : above_top->field_mb == field &&
                                   continues(view_of(c, px, pr - 1, field ? index : 1, field),
                                             kBottomRow, above_known);
        }
        if (quiet) return false;
    }

    // The MBs across the left and the top edge (both MBs of the left pair
    // for a mixed left edge, both fields above for a doubled top edge).
    const mb_info* left_p = nullptr;
    const mb_info* top_p = nullptr;
    const mb_info* half_p[2] = {};
    const mb_info* top2_p[2] = {};

    // Left edge.
    e->v[0] = 0;
    if (left_avail) {
        const int lfield = left_top->field_mb;
        if (lfield == field) {
            const mb_view p = view_of(c, px - 1, pr, index, field);
            e->v[0] = same_kind_edge(c, p, 3, q, *qm, 0, 4, 4, left_motion);
            left_p = p.mb;
        } else {
            e->mixed_left = true;
            for (int k = 0; k < 2; ++k) {
                const mb_view p = view_of(c, px - 1, pr, k, lfield);
                int b[4];
                for (int j = 0; j < 4; ++j) {
                    // Frame MB: line 4j + k against row j / 2 + 2 x bottom of the
                    // left field MB; field MB: lines of half k against the
                    // left frame MB's row j.
                    const int qrow = field ? 2 * k + (j >> 1) : j;
                    const int prow = field ? j : (j >> 1) + 2 * index;
                    b[j] = mixed_bs(p.mb, 4 * prow + 3, q.mb, 4 * qrow, 4);
                }
                e->half[k] = word_of(b);
                half_p[k] = p.mb;
            }
        }
    }

    // Inner vertical edges. In an MB of one motion, bS 2 beside coefficients
    // and 0 elsewhere: nibble k - 1 of these masks holds the segments of
    // edge k with coefficients on either side.
    const mb_view& m = q;
    const bool t8 = m.mb->transform_8x8 != 0;
    const uint32_t coded = m.mb->coded_bits & 0xffffu;
    const uint32_t coded_t = transposed(coded);
    const uint32_t inner_v = coded_t | coded_t >> 4, inner_h = coded | coded >> 4;
    for (int k = 1; k < 4; ++k) {
        e->v[k] = 0;
        if (t8 && (k & 1)) continue;
        e->v[k] = m.mb->intra   ? BS_WORD_3
                  : qm->uniform ? kTwos[(inner_v >> (4 * (k - 1))) & 0xfu]
                                : motion_edge(m, *qm, k - 1, m, *qm, k, 4);
    }

    // Top edge.
    e->h[0] = 0;
    if (top_avail) {
        if (own_pair) {
            const mb_view p = view_of(c, px, pr, 0, 0);
            e->h[0] = same_kind_edge(c, p, 12, q, *qm, 0, 1, 4, top_motion);
            top_p = p.mb;
        } else {
            const int afield = above_top->field_mb;
            if (!field && afield) {
                // A frame MB under a field pair: once against each field.
                e->double_top = true;
                for (int k = 0; k < 2; ++k) {
                    const mb_view p = view_of(c, px, pr - 1, k, 1);
                    int b[4];
                    for (int j = 0; j < 4; ++j) b[j] = mixed_bs(p.mb, 12 + j, q.mb, j, 3);
                    e->top2[k] = word_of(b);
                    top2_p[k] = p.mb;
                }
            } else {
                // Frame MB under a frame pair: its bottom MB. Field MB: the
                // field MB of its parity above, or the bottom frame MB of a
                // frame pair above.
                const mb_view p = field && afield ? view_of(c, px, pr - 1, index, 1)
                                                  : view_of(c, px, pr - 1, 1, 0);
                if (field && !afield) {
                    int b[4];
                    for (int j = 0; j < 4; ++j) b[j] = mixed_bs(p.mb, 12 + j, q.mb, j, 3);
                    e->h[0] = word_of(b);
                } else {
                    // Only a single motion kept stands for all the blocks.
                    const mb_motion* known =
                        above_known != nullptr && above_known->uniform ? above_known : nullptr;
                    e->h[0] = same_kind_edge(c, p, 12, q, *qm, 0, 1, field ? 3 : 4, known);
                }
                top_p = p.mb;
            }
        }
    }

    // Inner horizontal edges.
    for (int k = 1; k < 4; ++k) {
        e->h[k] = 0;
        if (t8 && (k & 1)) continue;
        e->h[k] = m.mb->intra   ? BS_WORD_3
                  : qm->uniform ? kTwos[(inner_h >> (4 * (k - 1))) & 0xfu]
                                : motion_edge(m, *qm, 4 * (k - 1), m, *qm, 4 * k, 1);
    }

    // Mixed edges are never bS 0; an MB whose edges are all bS 0 (still or
    // evenly moving areas) needs neither indices nor a filter call.
    if (!e->mixed_left && !e->double_top &&
        (e->v[0] | e->v[1] | e->v[2] | e->v[3] | e->h[0] | e->h[1] | e->h[2] | e->h[3]) == 0)
        return false;

    const filter_index_table& indices = index_table_of(*tables, rec);
    const plane_qps qq = qps_of(c, q.mb);
    // Average QPs with each neighbour, all worked out before the first index
    // is stored (a byte store would otherwise have them read again).
    auto averages = [&](const mb_info* p) {
        plane_qps a{};
        if (p == nullptr) return a;
        a = qps_of(c, p);
        for (int pl = 0; pl < 3; ++pl) a.qp[pl] = (a.qp[pl] + qq.qp[pl] + 1) >> 1;
        return a;
    };
    const plane_qps left_avg = averages(left_p), top_avg = averages(top_p);
    const plane_qps half_avg[2] = {averages(half_p[0]), averages(half_p[1])};
    const plane_qps top2_avg[2] = {averages(top2_p[0]), averages(top2_p[1])};
    for (int pl = 0; pl < 3; ++pl) {
        uint8_t* pair = e->idx[pl].pair;
        put_pair(&pair[index_a_inner], qq.qp[pl], indices);
        std::memset(&pair[index_a_left], 0, 2);
        std::memset(&pair[index_a_top], 0, 2);
        if (left_p) put_pair(&pair[index_a_left], left_avg.qp[pl], indices);
        if (top_p) put_pair(&pair[index_a_top], top_avg.qp[pl], indices);
        for (int k = 0; k < 2; ++k) {
            if (half_p[k]) put_pairs(e->half_idx[pl][k], half_avg[k].qp[pl], indices);
            if (top2_p[k]) put_pairs(e->top2_idx[pl][k], top2_avg[k].qp[pl], indices);
        }
    }
    return true;
}

}  // namespace

int deblock_mbaff_rows(deblock_context* dctx, const slice_context* slice,
                       const slice_filter_rec* recs, int32_t num_recs, int32_t first_row,
                       int32_t rows, int32_t single_rec) {
    if (rows < 1) return CODEC_OK;
    if (!dctx || !slice || !recs || num_recs < 1 || !slice->cur_pic || !slice->mb_array ||
        !slice->mb_array_top_field || !slice->mb_array_bottom_field)
        return DEBLOCK_ERR_ARGS;
    const codec_picture* pic = slice->cur_pic;
    const int w = slice->pic_width >> 4;
    const int pair_rows = slice->frame_height >> 5;
    if (w < 1 || first_row < 0 || (int64_t)first_row + rows > pair_rows || !pic->y) {
        return DEBLOCK_ERR_ARGS;
    }
    mbaff_ctx c{};
    c.slice = slice;
    c.recs = recs;
    c.num_recs = num_recs;
    c.single_rec = single_rec;
    c.ids[0][0] = pic->ref_ids_p;
    c.ids[0][1] = nullptr;
    c.ids[1][0] = pic->ref_ids_l0;
    c.ids[1][1] = pic->ref_ids_l1;
    const int cb_offset = slice->pps ? slice->pps->chroma_qp_index_offset : 0;
    const int cr_offset = slice->pps ? slice->pps->second_chroma_qp_index_offset : 0;
    for (int q = 0; q < 52; ++q) {
        c.chroma_qp[0][q] = (uint8_t)qpc_table[clip51(q + cb_offset)];
        c.chroma_qp[1][q] = (uint8_t)qpc_table[clip51(q + cr_offset)];
    }
    c.w = w;
    const int32_t ys = pic->luma_stride, cs = pic->chroma_stride;
    int32_t strides[2] = {ys, cs};
    mb_edges e;
    filter_index_table tables;
    // Block motion of the MBs of the previous and the current pair, by
    // index; a left MB of the same kind and the top frame MB of a pair are
    // then not worked out again.
    mb_motion motion[2][2];
    bool known[2][2];
    // The pair row above kept its motion when it was the last one filtered
    // here, of this picture.
    mbaff_kept_motion* const kept = w <= dctx->max_mbs_per_row ? dctx->mbaff_kept : nullptr;
    bool above_kept = kept != nullptr && dctx->mbaff_kept_pic == pic &&
                      dctx->mbaff_kept_mbs == slice->mb_array &&
                      dctx->mbaff_kept_row == first_row - 1;
    for (int pr = first_row; pr < first_row + rows; ++pr) {
        known[0][0] = known[0][1] = known[1][0] = known[1][1] = false;
        for (int px = 0; px < w; ++px) {
            const int field = slice->mb_array[2 * pr * w + px].field_mb;
            const int cur = px & 1, prev = cur ^ 1;
            for (int index = 0; index < 2; ++index) {
                const mb_motion* left = known[prev][index] ? &motion[prev][index] : nullptr;
                const mb_motion* top = index == 1 && known[cur][0] ? &motion[cur][0] : nullptr;
                auto* const edges = field ? (index ? edges_of<1, 1> : edges_of<1, 0>)
                                          : (index ? edges_of<0, 1> : edges_of<0, 0>);
                const bool filtered =
                    edges(c, px, pr, &e, &motion[cur][index], left, top,
                          above_kept ? &kept[2 * px] : nullptr, &tables, &known[cur][index]);
                if (kept != nullptr && index == 1) {
                    // The pair above is no longer asked for: keep this one's.
                    for (int k = 0; k < 2; ++k) {
                        mbaff_kept_motion& out = kept[2 * px + k];
                        out.known = known[cur][k];
                        out.uniform = known[cur][k] && motion[cur][k].uniform;
                        if (out.uniform) out.first = motion[cur][k].blk[0];
                    }
                }
                if (!filtered) continue;
                plane_set p;
                const int yline = field ? 32 * pr + index : 32 * pr + 16 * index;
                const int cline = field ? 16 * pr + index : 16 * pr + 8 * index;
                p.pix[0] = pic->y + (ptrdiff_t)yline * ys + 16 * px;
                p.pix[1] = pic->u + (ptrdiff_t)cline * cs + 8 * px;
                p.pix[2] = pic->v + (ptrdiff_t)cline * cs + 8 * px;
                p.pitch[0] = field ? 2 * ys : ys;
                p.pitch[1] = p.pitch[2] = field ? 2 * cs : cs;
                filter_mb(e, p, strides, field);
            }
        }
        above_kept = kept != nullptr;
    }
    if (kept != nullptr) {
        dctx->mbaff_kept_pic = pic;
        dctx->mbaff_kept_mbs = slice->mb_array;
        dctx->mbaff_kept_row = first_row + rows - 1;
    }
    return CODEC_OK;
}

}  // namespace vcodec
