// MBAFF frames: the edges between a frame pair and a field pair, against
// the clause's line equations applied to the lines and MBs each edge pairs.
// Every MB is flat (a field MB flat in its field), so only those edges move
// samples.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/deblock/deblock_ref_test_util.h"
#include "video_codec/common/deblock/deblock_tables.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"

using namespace vcodec;

namespace {

struct plane_ref {
    uint8_t* pix;
    int stride;
};

// A frame of W x PR MB pairs with its frame and field MB records.
struct pair_scene {
    int W, PR;
    mb_info unavail{};
    mb_info* frame_mbs;
    mb_info* field_mbs[2];
    codec_picture* pic;
    pps_record pps{};
    std::unique_ptr<slice_context> slice = std::make_unique<slice_context>();
    slice_filter_rec rec{};

    pair_scene(int w, int pr) : W(w), PR(pr) {
        frame_mbs = mb_info_array_alloc(2 * PR, W, &unavail);
        field_mbs[0] = mb_info_array_alloc(PR, W, &unavail);
        field_mbs[1] = mb_info_array_alloc(PR, W, &unavail);
        pic = picture_alloc(16 * W, 32 * PR, 0);
        std::memset(slice.get(), 0, sizeof(slice_context));
        slice->pic_width = (int16_t)(16 * W);
        slice->pic_height = (int16_t)(32 * PR);
        slice->frame_height = (int16_t)(32 * PR);
        slice->pps = &pps;
        slice->cur_pic = pic;
        slice->mb_array = frame_mbs;
        slice->mb_array_top_field = field_mbs[0];
        slice->mb_array_bottom_field = field_mbs[1];
        for (int i = 0; i < CODEC_MAX_REFS; ++i) pic->ref_ids_p[i] = i;
        rec.filter_offset_a = 2;
        rec.filter_offset_b = 4;
    }
    ~pair_scene() {
        picture_free(pic, nullptr);
        aligned_free(frame_mbs);
        aligned_free(field_mbs[0]);
        aligned_free(field_mbs[1]);
    }
    pair_scene(const pair_scene&) = delete;
    pair_scene& operator=(const pair_scene&) = delete;

    plane_ref plane(int c) const {
        if (c == 0) return {pic->y, pic->luma_stride};
        return {c == 1 ? pic->u : pic->v, pic->chroma_stride};
    }

    // Pair (px, pr) of one kind: MB i has QP qp[i] and sample value v[i] (in
    // the upper/lower half of a frame pair, in the top/bottom field of a
    // field pair); inter MBs use reference 0 with a zero vector and have no
    // coefficients.
    void set_pair(int px, int pr, bool field, const int qp[2], const int v[2], bool intra) {
        for (int i = 0; i < 2; ++i) {
            mb_info* kinds[2] = {&frame_mbs[(2 * pr + i) * W + px], &field_mbs[i][pr * W + px]};
            for (mb_info* m : kinds) {
                m->field_mb = field;
                m->slice_num = 0;
                m->intra = intra;
                m->mb_qp = (uint8_t)qp[i];
                // Intra MBs filter their inner edges too; with the 8x8
                // transform none of those touches what a pair edge writes.
                m->transform_8x8 = intra;
                std::memset(m->ref_idx_l0, intra ? -1 : 0, sizeof m->ref_idx_l0);
                std::memset(m->ref_idx_l1, -1, sizeof m->ref_idx_l1);
            }
        }
        for (int c = 0; c < 3; ++c) {
            const plane_ref p = plane(c);
            const int size = c == 0 ? 16 : 8;
            for (int y = 0; y < 2 * size; ++y) {
                const int i = field ? y & 1 : y / size;
                std::memset(p.pix + (size_t)(2 * size * pr + y) * p.stride + size * px, v[i], size);
            }
        }
    }

    // Puts back samples taken by samples().
    void restore(const std::vector<uint8_t>& s) const {
        size_t at = 0;
        for (int c = 0; c < 3; ++c) {
            const plane_ref p = plane(c);
            const size_t n = (size_t)(c == 0 ? 32 * PR : 16 * PR) * p.stride;
            std::memcpy(p.pix, s.data() + at, n);
            at += n;
        }
    }

    std::vector<uint8_t> samples() const {
        std::vector<uint8_t> s;
        for (int c = 0; c < 3; ++c) {
            const plane_ref p = plane(c);
            const int rows = c == 0 ? 32 * PR : 16 * PR;
            s.insert(s.end(), p.pix, p.pix + (size_t)rows * p.stride);
        }
        return s;
    }
};

int clip51(int x) { return x < 0 ? 0 : (x > 51 ? 51 : x); }

// Filters one line of plane c across an edge: q_i at q + i * step, p_i at
// p - i * step, the MBs' QPs averaged as the clause does per plane.
void reference_line(uint8_t* p, uint8_t* q, int step, int c, int bs, int qp_p, int qp_q,
                    const slice_filter_rec& rec) {
    uint8_t* ps[4];
    uint8_t* qs[4];
    for (int i = 0; i < 4; ++i) {
        const int ii = c > 0 && i > 1 ? 0 : i;  // chroma reads p0, p1, q0, q1 only
        ps[i] = p - ii * step;
        qs[i] = q + ii * step;
    }
    if (c > 0) qp_p = qpc_table[qp_p], qp_q = qpc_table[qp_q];
    const int avg = (qp_p + qp_q + 1) >> 1;
    ref8_7::filter_line(ps, qs, c > 0, bs, clip51(avg + rec.filter_offset_a),
                        clip51(avg + rec.filter_offset_b));
}

struct mixed_case {
    const char* name;
    bool vertical_layout;  // pairs above each other, else side by side
    bool first_field;      // the upper or left pair is the field pair
    bool intra;
};

class DeblockMbaffMixed : public ::testing::TestWithParam<mixed_case> {};

TEST_P(DeblockMbaffMixed, EdgeFollowsTheLineEquationsOfThePairedMbs) {
    const mixed_case& mc = GetParam();
    const int W = mc.vertical_layout ? 1 : 2, PR = mc.vertical_layout ? 2 : 1;
    pair_scene sc(W, PR);
    // Far apart QPs, so that pairing a line with the wrong MB changes what is
    // filtered and how much.
    const int qp_first[2] = {30, 47}, v_first[2] = {60, 92};
    const int qp_second[2] = {44, 36}, v_second[2] = {80, 70};
    const int second_px = mc.vertical_layout ? 0 : 1, second_pr = mc.vertical_layout ? 1 : 0;
    // A frame pair is flat across its two MBs (they differ in QP only), so
    // that its inner pair edge moves nothing.
    const int flat_first[2] = {v_first[1], v_first[1]}, flat_second[2] = {v_second[0], v_second[0]};
    sc.set_pair(0, 0, mc.first_field, qp_first, mc.first_field ? v_first : flat_first, mc.intra);
    sc.set_pair(second_px, second_pr, !mc.first_field, qp_second,
                mc.first_field ? flat_second : v_second, mc.intra);

    // The expected picture: the mixed edge alone, line by line.
    const std::vector<uint8_t> before = sc.samples();
    for (int c = 0; c < 3; ++c) {
        const plane_ref p = sc.plane(c);
        const int size = c == 0 ? 16 : 8;
        for (int line = 0; line < 2 * size; ++line) {
            for (int x = 0; x < size; ++x) {
                // Which MB of each pair holds this line (of the second pair),
                // and where its samples lie.
                const int parity = line & 1;
                const int first_mb =
                    mc.first_field ? parity : (mc.vertical_layout ? 1 : line / size);
                const int second_mb = mc.first_field ? line / size : parity;
                if (mc.vertical_layout) {
                    // Field lines across the pair boundary: line `line` of the
                    // lower pair against the line of its parity above it.
                    if (line >= 2) continue;  // once per field, from its first line
                    const int bs = mc.intra ? 3 : 1;
                    uint8_t* q = p.pix + (size_t)(2 * size + line) * p.stride + x;
                    reference_line(q - 2 * p.stride, q, 2 * p.stride, c, bs, qp_first[first_mb],
                                   qp_second[second_mb], sc.rec);
                } else {
                    const int bs = mc.intra ? 4 : 1;
                    if (x > 0) continue;
                    uint8_t* q = p.pix + (size_t)line * p.stride + size;
                    reference_line(q - 1, q, 1, c, bs, qp_first[first_mb], qp_second[second_mb],
                                   sc.rec);
                }
            }
        }
    }
    // What the pair edge writes and no later edge changes: three samples
    // each side in luma, one in chroma, on both fields' lines of a top edge;
    // the left pair's side of a left edge (the right pair's horizontal edges
    // then filter its side again).
    auto reach = [&]() {
        std::vector<uint8_t> r;
        for (int c = 0; c < 3; ++c) {
            const plane_ref p = sc.plane(c);
            const int size = c == 0 ? 16 : 8, side = c == 0 ? 3 : 1;
            for (int y = 0; y < 2 * size * PR; ++y)
                for (int x = 0; x < size * W; ++x) {
                    const bool in = mc.vertical_layout
                                        ? y >= 2 * size - 2 * side && y < 2 * size + 2 * side
                                        : x >= size - side && x < size;
                    if (in) r.push_back(p.pix[(size_t)y * p.stride + x]);
                }
        }
        return r;
    };
    const std::vector<uint8_t> want = sc.samples(), want_reach = reach();
    ASSERT_NE(want, before) << "the case filters nothing";
    // Back to the unfiltered picture, then the filter under test.
    sc.restore(before);
    deblock_context ctx{};
    ASSERT_EQ(deblock_open(&ctx, 16 * W), 0);
    ASSERT_EQ(deblock_mbaff_rows(&ctx, sc.slice.get(), &sc.rec, 1, 0, PR, 1), 0);
    deblock_close(&ctx);
    EXPECT_EQ(reach(), want_reach);
    // Inter MBs without coefficients filter nothing else.
    if (!mc.intra) {
        EXPECT_EQ(sc.samples(), want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, DeblockMbaffMixed,
    ::testing::Values(mixed_case{"FieldPairAboveFramePairIntra", true, true, true},
                      mixed_case{"FieldPairAboveFramePairInter", true, true, false},
                      mixed_case{"FramePairAboveFieldPairIntra", true, false, true},
                      mixed_case{"FramePairAboveFieldPairInter", true, false, false},
                      mixed_case{"FieldPairLeftOfFramePairIntra", false, true, true},
                      mixed_case{"FieldPairLeftOfFramePairInter", false, true, false},
                      mixed_case{"FramePairLeftOfFieldPairIntra", false, false, true},
                      mixed_case{"FramePairLeftOfFieldPairInter", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeblockMbaffRows, RefusesRowsOutsideThePicture) {
    pair_scene sc(1, 2);
    deblock_context ctx{};
    ASSERT_EQ(deblock_open(&ctx, 16), 0);
    EXPECT_EQ(deblock_mbaff_rows(&ctx, sc.slice.get(), &sc.rec, 1, 1, 2, 1), DEBLOCK_ERR_ARGS);
    EXPECT_EQ(deblock_mbaff_rows(&ctx, sc.slice.get(), &sc.rec, 1, -1, 1, 1), DEBLOCK_ERR_ARGS);
    EXPECT_EQ(deblock_mbaff_rows(&ctx, sc.slice.get(), &sc.rec, 1, 0, 0, 1), 0);
    deblock_close(&ctx);
}

// Random side information of one kind of pair everywhere: a picture of
// frame pairs only must filter as the frame picture of the same MBs (taken
// in the order of MBAFF addresses), one of field pairs only as its two
// fields filtered as field pictures. Strengths
// of edges between pairs of one kind (motion, references, coefficients,
// intra MBs, the 8x8 transform) are then checked against the filter of
// pictures without MBAFF.
struct same_kind_case {
    const char* name;
    bool field;
    bool b_slice;
    uint32_t seed;
    bool shared_motion;  // most MBs of one motion out of two, as in still or panning areas
};

void PrintTo(const same_kind_case& c, std::ostream* os) { *os << c.name; }

class DeblockMbaffSameKind : public ::testing::TestWithParam<same_kind_case> {};

// Side information drawn close to the thresholds: vectors a few quarter
// samples apart, two or four references, sparse coefficients, some intra MBs
// and MBs of one motion (skipped and 16x16 ones).
void randomise_mb(mb_info* m, std::mt19937& rng, bool b_slice, int num_refs, bool shared_motion) {
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    m->slice_num = b_slice ? 1 : 0;
    m->intra = pick(shared_motion ? 16 : 8) == 0;
    m->mb_qp = (uint8_t)(24 + pick(16));
    m->transform_8x8 = pick(3) == 0;
    m->coded_bits = pick(shared_motion ? 2 : 3) == 0 ? 0 : (rng() & rng() & 0xffffu);
    const bool one_motion = shared_motion ? pick(8) != 0 : pick(2) == 0;
    // Shared motion: reference 0 of each list, mostly.
    auto ref = [&](int n) { return shared_motion && pick(4) != 0 ? 0 : pick(n); };
    for (int b8 = 0; b8 < 4; ++b8) {
        const int src = one_motion ? 0 : b8;
        if (src != b8) {
            m->ref_idx_l0[b8] = m->ref_idx_l0[0];
            m->ref_idx_l1[b8] = m->ref_idx_l1[0];
            continue;
        }
        m->ref_idx_l0[b8] = (int8_t)(m->intra ? -1 : ref(num_refs));
        m->ref_idx_l1[b8] = (int8_t)(m->intra || !b_slice ? -1 : ref(num_refs + 1) - 1);
        if (b_slice && !m->intra && pick(4) == 0) m->ref_idx_l0[b8] = -1;
        if (m->ref_idx_l0[b8] < 0 && m->ref_idx_l1[b8] < 0 && !m->intra) m->ref_idx_l0[b8] = 0;
    }
    const packed_mv base0 =
        shared_motion ? mv_pack(4 * pick(2), 0) : mv_pack(pick(9) - 4, pick(9) - 4);
    const packed_mv base1 = shared_motion ? mv_pack(0, pick(2)) : mv_pack(pick(9) - 4, pick(9) - 4);
    for (int blk = 0; blk < 16; ++blk) {
        const bool same = one_motion || pick(2) == 0;
        m->mv_l0[blk] = same ? base0 : mv_pack(pick(11) - 5, pick(11) - 5);
        m->mv_l1[blk] = same ? base1 : mv_pack(pick(11) - 5, pick(11) - 5);
    }
}

TEST_P(DeblockMbaffSameKind, FiltersAsThePictureWithoutMbaff) {
    const same_kind_case& sk = GetParam();
    const int W = 11, PR = 6;
    pair_scene sc(W, PR);
    std::mt19937 rng(sk.seed);
    for (int i = 0; i < CODEC_MAX_REFS; ++i) {
        sc.pic->ref_ids_p[i] = 3 * i + 1;
        sc.pic->ref_ids_l0[i] = 5 * i + 2;
        // List 1 names list 0's first two pictures in reverse order.
        sc.pic->ref_ids_l1[i] = i < 2 ? 5 * (1 - i) + 2 : 100 + i;
    }
    // Frame MBs carry the pair kind and the slice for both kinds of pairs.
    for (int i = 0; i < 2 * PR * W; ++i) {
        sc.frame_mbs[i].field_mb = sk.field;
        randomise_mb(&sc.frame_mbs[i], rng, sk.b_slice, 2, sk.shared_motion);
    }
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < PR * W; ++i) {
            sc.field_mbs[f][i].field_mb = sk.field;
            randomise_mb(&sc.field_mbs[f][i], rng, sk.b_slice, 4, sk.shared_motion);
        }
    for (int c = 0; c < 3; ++c) {
        const plane_ref p = sc.plane(c);
        const int rows = c == 0 ? 32 * PR : 16 * PR, cols = c == 0 ? 16 * W : 8 * W;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                p.pix[(size_t)y * p.stride + x] = (uint8_t)(120 + rng() % 9);
    }
    const std::vector<uint8_t> before = sc.samples();

    deblock_context ctx{};
    ASSERT_EQ(deblock_open(&ctx, 16 * W), 0);
    // The expected picture from the filter of pictures without MBAFF.
    if (!sk.field) {
        // MB by MB in the order of MBAFF addresses: the top MB of a pair,
        // then its bottom MB, then the next pair.
        sc.rec.field_pic_flag = 0;
        for (int pr = 0; pr < PR; ++pr)
            for (int px = 0; px < W; ++px)
                for (int index = 0; index < 2; ++index)
                    ASSERT_EQ(deblock_mb_range(&ctx, sc.slice.get(), &sc.rec, 1,
                                               (2 * pr + index) * W + px, 1, 1),
                              0);
    } else {
        for (int parity = 0; parity < 2; ++parity) {
            codec_picture view = *sc.pic;
            view.ref_ids_p = &view.ref_id_store[0][1];
            view.ref_ids_l0 = &view.ref_id_store[1][1];
            view.ref_ids_l1 = &view.ref_id_store[2][1];
            // Field index k names parity k & 1 (the field's own first) of
            // frame k >> 1.
            for (int k = 0; k < CODEC_MAX_REFS; ++k) {
                const int frame = k >> 1, own = parity ^ (k & 1);
                view.ref_ids_p[k] = 2 * sc.pic->ref_ids_p[frame] + own;
                view.ref_ids_l0[k] = 2 * sc.pic->ref_ids_l0[frame] + own;
                view.ref_ids_l1[k] = 2 * sc.pic->ref_ids_l1[frame] + own;
            }
            view.y += parity * sc.pic->luma_stride;
            view.u += parity * sc.pic->chroma_stride;
            view.v += parity * sc.pic->chroma_stride;
            view.luma_stride *= 2;
            view.chroma_stride *= 2;
            auto field_slice = std::make_unique<slice_context>();
            std::memcpy((void*)field_slice.get(), sc.slice.get(), sizeof(slice_context));
            field_slice->cur_pic = &view;
            field_slice->mb_array = sc.field_mbs[parity];
            field_slice->pic_height = (int16_t)(16 * PR);
            slice_filter_rec rec = sc.rec;
            rec.field_pic_flag = 1;
            ASSERT_EQ(deblock_frame(&ctx, field_slice.get(), &rec, 1, 1), 0);
        }
    }
    const std::vector<uint8_t> want = sc.samples();
    ASSERT_NE(want, before) << "the case filters nothing";
    sc.restore(before);
    sc.rec.field_pic_flag = 0;
    // The first two rows in one call, the others one by one as the decoder
    // filters them while the slice goes on: each row compares with the motion
    // the row above kept, in the same call or the one before.
    ASSERT_EQ(deblock_mbaff_rows(&ctx, sc.slice.get(), &sc.rec, 1, 0, 2, 1), 0);
    for (int pr = 2; pr < PR; ++pr)
        ASSERT_EQ(deblock_mbaff_rows(&ctx, sc.slice.get(), &sc.rec, 1, pr, 1, 1), 0);
    deblock_close(&ctx);
    const std::vector<uint8_t> got = sc.samples();
    size_t first_diff = 0;
    while (first_diff < got.size() && got[first_diff] == want[first_diff]) ++first_diff;
    EXPECT_EQ(first_diff, got.size())
        << "first differing sample (planes in a row, stride " << sc.pic->luma_stride << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DeblockMbaffSameKind,
    ::testing::Values(same_kind_case{"FramePairsP1", false, false, 1, false},
                      same_kind_case{"FramePairsP2", false, false, 2, false},
                      same_kind_case{"FramePairsB1", false, true, 3, false},
                      same_kind_case{"FramePairsB2", false, true, 4, false},
                      same_kind_case{"FieldPairsP1", true, false, 5, false},
                      same_kind_case{"FieldPairsP2", true, false, 6, false},
                      same_kind_case{"FieldPairsB1", true, true, 7, false},
                      same_kind_case{"FieldPairsB2", true, true, 8, false},
                      same_kind_case{"FramePairsSharedMotionP", false, false, 9, true},
                      same_kind_case{"FramePairsSharedMotionB", false, true, 10, true},
                      same_kind_case{"FieldPairsSharedMotionP", true, false, 11, true},
                      same_kind_case{"FieldPairsSharedMotionB", true, true, 12, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
