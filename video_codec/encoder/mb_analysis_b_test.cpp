// The direct candidate of a B macroblock: temporal direct whose co-located
// reference has no index in the current list 0 cannot be formed by a
// decoder, so the analysis must not offer it; otherwise it is priced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "video_codec/common/picture.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/predict_test_util.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/mb_analysis_b_hc.h"
#include "video_codec/encoder/mb_analysis_p_hc.h"

using namespace vcodec;

namespace {

template <int N>
int32_t sad(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
    int32_t sum = 0;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) sum += std::abs(a[y * as + x] - b[y * bs + x]);
    return sum;
}
constexpr auto sad16 = sad<16>;

struct DirectCost : ::testing::Test {
    test_slice s{3, 3};
    mb_info* col_array = nullptr;
    codec_picture* lists[2][CODEC_MAX_REFS] = {};
    mb_info* mb = s.at(1, 1);
    mb_analysis_ctx ctx{};
    alignas(16) uint8_t source[512] = {};

    slice_context* slice() { return s.ctx.get(); }
    mb_info* col() { return &col_array[4]; }

    void SetUp() override {
        dsp_kernels_init(0, &dsp_kernel_table);
        col_array = mb_info_array_alloc(3, 3, slice()->unavail_mb);
        for (int l = 0; l < 2; ++l) {
            for (int r = 0; r < 3; ++r) {
                codec_picture* p = picture_alloc(48, 48, 0);
                std::memset(p->y, 40 + 20 * l, 48 * 48);
                std::memset(p->u, 128, 24 * 24);
                std::memset(p->v, 128, 24 * 24);
                p->ref_marking = 1;
                lists[l][r] = p;
            }
        }
        slice_context* sl = slice();
        sl->ref_list[0] = lists[0];
        sl->ref_list[1] = lists[1];
        sl->num_ref_l0 = sl->num_ref_l1 = 2;
        sl->slice_type = 2;
        sl->pic_width = sl->pic_height = 48;
        sl->col_mb_array = col_array;
        sl->direct_8x8_inference_flag = 1;
        sl->cur_mb = mb;
        for (int i = 0; i < CODEC_MAX_REFS; ++i)
            sl->col_map_p_l0[i] = sl->col_map_b_l0[i] = sl->col_map_b_l1[i] =
                static_cast<int8_t>(i < 2 ? i : -1);
        for (int r = 0; r < 3; ++r) {
            sl->poc_dist_l0[r] = 2 + 2 * r;
            sl->poc_dist_l1[r] = -2 - 2 * r;
        }
        std::memset(source, 50, 256);
        sl->mb_src_buf = source;
        mb->slice_num = 1;
        mb->mb_qp = 26;
        ctx.kernel16 = sad16;
    }
    void TearDown() override {
        aligned_free(col_array);
        for (auto& l : lists)
            for (codec_picture* p : l)
                if (p) picture_free(p, nullptr);
    }
};

TEST_F(DirectCost, ImpossibleTemporalDirectIsNoCandidate) {
    const struct {
        const char* name;  // where the co-located block's reference is
        int spatial;
        int col_shape;  // of the co-located macroblock: 0 one partition, 3 four 8x8 blocks
        int8_t col_l0[4], col_l1[4];
        int col_slice_num;  // odd: a B picture, whose list 1 the maps follow too
        bool possible;
    } cases[] = {
        {"in list 0", 0, 0, {1, 1, 1, 1}, {-1, -1, -1, -1}, 0, true},
        {"not in list 0", 0, 0, {2, 2, 2, 2}, {-1, -1, -1, -1}, 0, false},
        {"one 8x8 block's not in list 0", 0, 3, {0, 0, 0, 3}, {-1, -1, -1, -1}, 0, false},
        {"a B picture's list-1 one not in list 0", 0, 0, {-1, -1, -1, -1}, {2, 2, 2, 2}, 1, false},
        {"spatial direct does without it", 1, 0, {2, 2, 2, 2}, {-1, -1, -1, -1}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        slice_context* sl = slice();
        sl->direct_spatial_mv_pred_flag = static_cast<uint8_t>(c.spatial);
        sl->col_num_ref_l1 = c.col_slice_num & 1 ? 2 : 0;
        mb_info* m = col();
        m->intra = 0;
        m->mb_class = c.col_shape == 3 ? 1 : 0;
        m->part_shape = static_cast<uint8_t>(c.col_shape);
        std::memset(m->sub_shape, 0, 4);
        std::memcpy(m->ref_idx_l0, c.col_l0, 4);
        std::memcpy(m->ref_idx_l1, c.col_l1, 4);
        std::memset(m->mv_l0, 0, MB_VECTORS_BYTES);
        std::memset(m->mv_l1, 0, MB_VECTORS_BYTES);
        m->slice_num = c.col_slice_num;
        mb->direct = 0;

        const int32_t cost = mb_direct_cost(sl, &ctx, 4);
        if (c.possible) {
            // Index 0 of both lists at zero vectors: the average of 40 and 60
            // is the source, so only the mode's bit is left.
            EXPECT_EQ(cost, 4);
            EXPECT_EQ(mb->direct, 1);
        } else {
            EXPECT_EQ(cost, ME_NO_CANDIDATE);
            EXPECT_EQ(mb->direct, 0);
        }
    }
}

// B macroblocks decided from stored block-motion results: whatever the
// decision, its cost is the recount of what it wrote into the record from
// the stored results (the stored cost, or with re-costing the distortion
// plus the vector's cost against its predictor, the reference cost, the
// sub-shape penalty, the pair's distortion, the direct distortion), and the
// vectors it wrote are the stored ones of the references it wrote. Flat
// pictures (list 0 reference r at 40 + 6r, list 1 at 60 + 6r, the source at
// 56 or 80) make every distortion known; with re-costing, zero vectors everywhere
// make every predictor (0, 0).
struct StoredMotion : DirectCost {
    block_motion_field fields[6][SHAPE_COUNT] = {};
    block_motion_field* slots[ME_MAX_REFS][SHAPE_COUNT] = {};
    ~StoredMotion() override {
        for (auto& ref : fields)
            for (auto& f : ref)
                if (f.rows) bm_field_free(f.rows);
    }
    void fill(std::mt19937& rng, int total, bool zero_vectors) {
        const auto uniform = [&rng](int lo, int hi) {
            return std::uniform_int_distribution<int>(lo, hi)(rng);
        };
        std::memset(slots, 0, sizeof slots);
        for (int j = 0; j < total; ++j)
            for (int shape = 0; shape < SHAPE_COUNT; ++shape) {
                // Combined reference 0 always has 16x16 results.
                if ((j || shape) && uniform(0, 4) == 0) continue;
                block_motion_field& f = fields[j][shape];
                const int bw = block_shape_width[shape], bh = block_shape_height[shape];
                if (!f.rows) {
                    f.log2_block_width = bw == 16 ? 4 : bw == 8 ? 3 : 2;
                    f.log2_block_height = bh == 16 ? 4 : bh == 8 ? 3 : 2;
                    f.blocks_across = 48 / bw;
                    f.blocks_down = 48 / bh;
                    f.rows = bm_field_alloc(f.blocks_across, f.blocks_down);
                }
                const int area = bw * bh;
                for (int r = 0; r < f.blocks_down; ++r)
                    for (int c = 0; c < f.blocks_across; ++c) {
                        const int32_t mv_cost = uniform(0, 40);
                        f.rows[r][c] =
                            bm_entry{static_cast<int16_t>(zero_vectors ? 0 : uniform(-64, 64)),
                                     static_cast<int16_t>(zero_vectors ? 0 : uniform(-64, 64)),
                                     mv_cost + uniform(area / 2, 24 * area), mv_cost};
                    }
                slots[j][shape] = &f;
            }
    }
};

TEST_F(StoredMotion, TheWrittenDecisionRecountsToItsCost) {
    const struct {
        bool hc, spatial;
        int refs;  // per list
    } cases[] = {
        {false, false, 1}, {false, true, 1}, {false, false, 2}, {false, true, 2},
        {false, false, 3}, {false, true, 3}, {true, false, 1},  {true, true, 1},
        {true, false, 2},  {true, true, 2},  {true, false, 3},  {true, true, 3},
    };
    slice_context* sl = slice();
    ctx.kernel8 = sad<8>;
    ctx.bm_results = slots;
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 3; ++r) std::memset(lists[l][r]->y, 40 + 20 * l + 6 * r, 48 * 48);
    for (mb_info* m = s.mbs; m < s.mbs + 9; ++m) {
        m->slice_num = 1;
        m->intra = 0;
        m->mb_class = m->part_shape = 0;
        std::memset(m->ref_idx_l0, 0, 4);
        std::memset(m->ref_idx_l1, 0, 4);
        std::memset(m->mv_l0, 0, MB_VECTORS_BYTES);
        std::memset(m->mv_l1, 0, MB_VECTORS_BYTES);
    }
    mb_info* c0 = col();
    std::memset(c0->ref_idx_l0, 0, 4);
    std::memset(c0->ref_idx_l1, -1, 4);
    int outcomes[4] = {};  // direct, one list, a pair, B_8x8
    int sub_shapes[4] = {};
    for (const auto& c : cases) {
        sl->direct_spatial_mv_pred_flag = c.spatial ? 1 : 0;
        sl->num_ref_l0 = sl->num_ref_l1 = static_cast<int8_t>(c.refs);
        const int total = 2 * c.refs;
        std::mt19937 rng(c.refs * 4 + c.hc * 2 + c.spatial);
        for (int trial = 0; trial < 150; ++trial) {
            // Below QP 16 the sub-shape penalties are least.
            const int qp = trial % 2 ? 26 : 14;
            // Far from every prediction, sub-shapes win more often.
            const int src = trial / 2 % 2 ? 80 : 56;
            std::memset(source, src, 256);
            mb->mb_qp = static_cast<uint8_t>(qp);
            const int32_t t = hc_subshape_base(qp);
            const int32_t penalty[4] = {11 * t, 33 * (3 * t + 2), 33 * (3 * t + 2),
                                        55 * (5 * t + 4)};
            const int32_t lambda = mb_mode_lambda(qp);
            const int32_t ref_weight = c.refs > 1 ? lambda : 0;
            const std::string name = std::string(c.hc ? "hc " : "default ") +
                                     (c.spatial ? "spatial " : "temporal ") +
                                     std::to_string(c.refs) + " trial " + std::to_string(trial);
            fill(rng, total, c.hc);
            // A stored vector's cost as the decision counts it.
            const auto stored = [&](const bm_entry& e, int table) -> int64_t {
                return c.hc ? int64_t(e.cost) - e.mv_cost + 2 * hc_mv_cost(table, 0) : e.cost;
            };
            const auto entry = [&](int j, int shape, int x, int y) -> const bm_entry* {
                const block_motion_field* f = slots[j][shape];
                if (!f) return nullptr;
                return &f->rows[y >> f->log2_block_height][x >> f->log2_block_width];
            };
            const auto ref_cost = [&](int r) { return ref_weight * (2 * r + 1); };
            const int32_t cost = c.hc ? b_mb_decide_hc(sl, &ctx) : b_mb_decide(sl, &ctx);

            int64_t recount = 0;
            // The direct prediction averages both lists' reference 0.
            const int32_t direct8 = 64 * (src - 50);
            bool sub_fields = false;
            for (int shape = SHAPE_8x8; shape <= SHAPE_4x4; ++shape)
                sub_fields |= slots[0][shape] != nullptr;
            if (mb->direct) {
                ++outcomes[0];
                EXPECT_EQ(
                    mb->direct_8x8[0] & mb->direct_8x8[1] & mb->direct_8x8[2] & mb->direct_8x8[3],
                    1)
                    << name;
                recount = sub_fields ? 4 * direct8 : 4 * direct8 + lambda;
            } else if (mb->mb_class == 0) {
                // No direct flag may stay behind for later macroblocks' contexts.
                for (int k = 0; k < 4; ++k) EXPECT_EQ(mb->direct_8x8[k], 0) << name;
                const int shape = mb->part_shape;
                const int parts = shape ? 2 : 1, w = shape == 2 ? 8 : 16, h = shape == 1 ? 8 : 16;
                const int table = shape ? HC_MV_16x8 : HC_MV_16x16;
                for (int p = 0; p < parts; ++p) {
                    const int k = p == 0 ? 0 : shape == 1 ? 2 : 1;
                    const int b = p == 0 ? 0 : shape == 1 ? 8 : 2;
                    const int x = 16 + (p && shape == 2 ? 8 : 0),
                              y = 16 + (p && shape == 1 ? 8 : 0);
                    const int r[2] = {mb->ref_idx_l0[k], mb->ref_idx_l1[k]};
                    const bm_entry* e[2] = {};
                    for (int list = 0; list < 2; ++list) {
                        const packed_mv v = (list ? mb->mv_l1 : mb->mv_l0)[b];
                        if (r[list] < 0) {
                            EXPECT_EQ(v, 0) << name;
                            continue;
                        }
                        e[list] = entry(list * c.refs + r[list], shape, x, y);
                        ASSERT_NE(e[list], nullptr) << name;
                        EXPECT_EQ(v, mv_pack(e[list]->mvx, e[list]->mvy)) << name;
                    }
                    ASSERT_TRUE(e[0] || e[1]) << name;
                    if (e[0] && e[1]) {
                        ++outcomes[2];
                        const int pair = 40 + 6 * r[0] + 60 + 6 * r[1];
                        const int64_t d = int64_t(w) * h * std::abs(src - (pair + 1) / 2);
                        // The pair's distortion replaces the first list's.
                        for (int list = 0; list < 2; ++list)
                            recount += ref_cost(r[list]) +
                                       (c.hc ? 2 * hc_mv_cost(table, 0) : e[list]->mv_cost);
                        recount += d;
                    } else {
                        ++outcomes[1];
                        const int list = e[0] ? 0 : 1;
                        recount += stored(*e[list], table) + ref_cost(r[list]);
                    }
                }
            } else {
                ++outcomes[3];
                EXPECT_EQ(mb->part_shape, 3) << name;
                for (int k = 0; k < 4; ++k) {
                    if (mb->direct_8x8[k]) {
                        recount += direct8;
                        continue;
                    }
                    const int list = mb->ref_idx_l0[k] >= 0 ? 0 : 1;
                    const int r = list ? mb->ref_idx_l1[k] : mb->ref_idx_l0[k];
                    EXPECT_EQ((list ? mb->ref_idx_l0 : mb->ref_idx_l1)[k], -1) << name;
                    const int sub = mb->sub_shape[k];
                    ++sub_shapes[sub & 3];
                    const int shape = SHAPE_8x8 + sub;
                    const int table = sub == 0 ? HC_MV_8x8 : sub == 3 ? HC_MV_4x4 : HC_MV_8x4;
                    recount += penalty[sub] + ref_cost(r);
                    const int first = (k & 1) * 2 + (k >> 1) * 8;
                    const int parts[4][4] = {{0}, {0, 4}, {0, 1}, {0, 1, 4, 5}};
                    const int count = sub == 0 ? 1 : sub == 3 ? 4 : 2;
                    for (int i = 0; i < count; ++i) {
                        const int b = first + parts[sub][i];
                        const bm_entry* e =
                            entry(list * c.refs + r, shape, 16 + 4 * (b & 3), 16 + 4 * (b >> 2));
                        ASSERT_NE(e, nullptr) << name;
                        recount += stored(*e, table);
                    }
                    for (int o : {0, 1, 4, 5}) {
                        const int b = first + o;
                        const bm_entry* e =
                            entry(list * c.refs + r, shape, 16 + 4 * (b & 3), 16 + 4 * (b >> 2));
                        EXPECT_EQ((list ? mb->mv_l1 : mb->mv_l0)[b], mv_pack(e->mvx, e->mvy))
                            << name;
                        EXPECT_EQ((list ? mb->mv_l0 : mb->mv_l1)[b], 0) << name;
                    }
                }
            }
            EXPECT_EQ(cost, recount) << name;
        }
    }
    for (int o = 0; o < 4; ++o) {
        EXPECT_GT(outcomes[o], 0) << "outcome " << o;
        EXPECT_GT(sub_shapes[o], 0) << "sub-shape " << o;
    }
}

// The analysis a B slice installs without the rate-distortion decision: the
// searching one for reference pictures and whenever me.flags bit 1 asks for
// it (the checks at open always set it), else the stored-results decision
// chosen by high-compression bit 0x4, behind the intra check with 0x8.
TEST(BAnalysisSelection, EntriesByFlags) {
    const mb_analysis_fn searching2 = mb_analyse_p_search;
    const struct {
        uint32_t hc;
        int32_t me_flags;
        bool reference;
        mb_analysis_fn entry1, entry2;
    } cases[] = {
        {0x0, 3, false, mb_analyse_b, searching2},
        {0x4, 2, false, mb_analyse_b, searching2},
        {0x4, 1, true, mb_analyse_b, searching2},
        {0x0, 1, false, b_mb_decide, b_mb_decide},
        {0x4, 1, false, b_mb_decide_hc, b_mb_decide_hc},
        {0x8, 0, false, mb_analyse_with_intra, b_mb_decide},
        {0xC, 0, false, mb_analyse_with_intra, b_mb_decide_hc},
    };
    for (const auto& c : cases) {
        const b_analysis_entries e =
            enc_select_b_analysis(c.hc, c.me_flags, c.reference, searching2);
        EXPECT_EQ(e.entry1, c.entry1) << c.hc << " " << c.me_flags << " " << c.reference;
        EXPECT_EQ(e.entry2, c.entry2) << c.hc << " " << c.me_flags << " " << c.reference;
    }
}

}  // namespace
