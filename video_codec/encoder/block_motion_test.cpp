#include "video_codec/encoder/block_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "video_codec/common/predict/interp.h"

using namespace vcodec;

namespace {

// A smooth texture: costs fall steadily toward the true vector, so a
// predictive search can walk to it.
std::vector<uint8_t> smooth_texture(int w, int h) {
    std::vector<uint8_t> pic(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pic[y * w + x] = uint8_t(128 + 50 * std::sin(x / 9.0 + 0.3) + 40 * std::cos(y / 11.0) +
                                     25 * std::sin((x + 2 * y) / 13.0));
    return pic;
}

// The reference moved by (dx, dy) quarter samples: block (x, y) of the result
// is predicted exactly by vector (dx, dy).
std::vector<uint8_t> shifted(const std::vector<uint8_t>& ref, int w, int h, int dx, int dy) {
    std::vector<uint8_t> out(ref.size());
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4)
            interp_luma(4 * x + dx, 4 * y + dy, 4, 4, ref.data(), w, h, w, &out[y * w + x], w);
    return out;
}

struct planes_holder {
    ref_planes rec;
    planes_holder(const std::vector<uint8_t>& pic, int w, int h, int level = 1) {
        ref_planes_reset(&rec);
        EXPECT_EQ(ref_planes_alloc(&rec, w, h, level, 1), 0);
        ref_planes_update(pic.data(), w, h, w, &rec, 2);
    }
    ~planes_holder() { ref_planes_free(&rec); }
};

struct slot_holder {
    bm_shape_record slot[SHAPE_COUNT];
    slot_holder(int w, int h, int pel, int subdiv, int range = 16) {
        EXPECT_EQ(bm_slot_create(slot, w, h, 0, pel, subdiv, range), 0);
    }
    ~slot_holder() { bm_slot_destroy(slot); }
};

TEST(BlockMotion, FindsWholeHalfAndQuarterShiftsForEveryInteriorBlock) {
    const int w = 112, h = 96;
    const std::vector<uint8_t> ref = smooth_texture(w, h);
    planes_holder planes(ref, w, h);
    struct shift_case {
        int pel, dx, dy;  // pel resolution; shift in quarter samples
    } cases[] = {{0, 8, -4}, {0, -12, 4}, {1, 6, 2}, {1, -2, -10}, {2, -3, 5}, {2, 7, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pel " << c.pel << " shift " << c.dx << "," << c.dy);
        const std::vector<uint8_t> cur = shifted(ref, w, h, c.dx, c.dy);
        slot_holder s(w, h, c.pel, 0x9);  // 16x16 and 8x8
        ASSERT_NE(s.slot[SHAPE_16x16].object, nullptr);
        ASSERT_NE(s.slot[SHAPE_8x8].object, nullptr);
        ASSERT_EQ(s.slot[SHAPE_16x8].object, nullptr);
        bm_slot_search(s.slot, cur.data(), w, &planes.rec, 0);
        for (int shape : {SHAPE_16x16, SHAPE_8x8}) {
            const block_motion_field* f = s.slot[shape].object;
            for (int r = 1; r + 1 < f->blocks_down; ++r)
                for (int col = 1; col + 1 < f->blocks_across; ++col) {
                    const bm_entry& e = f->rows[r][col];
                    EXPECT_EQ(e.mvx, c.dx) << "shape " << shape << " block " << col << "," << r;
                    EXPECT_EQ(e.mvy, c.dy) << "shape " << shape << " block " << col << "," << r;
                    EXPECT_EQ(e.cost, 0);
                }
        }
    }
}

TEST(BlockMotion, PlanesWithoutHalfSamplesLimitTheSearchToWholeSamples) {
    const int w = 112, h = 96;
    const std::vector<uint8_t> ref = smooth_texture(w, h);
    planes_holder planes(ref, w, h, 0);  // as after a failed half-plane allocation
    ASSERT_EQ(planes.rec.level, 0);
    for (auto [dx, dy] : {std::pair{8, -4}, {-3, 5}}) {
        const std::vector<uint8_t> cur = shifted(ref, w, h, dx, dy);
        slot_holder s(w, h, 2, 0x1);
        bm_slot_search(s.slot, cur.data(), w, &planes.rec, 0);
        const block_motion_field* f = s.slot[SHAPE_16x16].object;
        for (int r = 0; r < f->blocks_down; ++r)
            for (int c = 0; c < f->blocks_across; ++c) {
                EXPECT_EQ(f->rows[r][c].mvx & 3, 0);
                EXPECT_EQ(f->rows[r][c].mvy & 3, 0);
            }
        if (dx == 8) {
            EXPECT_EQ(f->rows[2][3].mvx, 8);
            EXPECT_EQ(f->rows[2][3].mvy, -4);
        }
    }
}

// One 16x16 shape object over a 96x64 picture, searched once so that its
// evaluator state is set; the tests below then drive the evaluator directly.
struct evaluator_fixture {
    static constexpr int w = 96, h = 64;
    std::vector<uint8_t> ref = smooth_texture(w, h);
    std::vector<uint8_t> cur = shifted(ref, w, h, 5, -3);
    planes_holder planes{ref, w, h};
    bm_shape_record record;
    block_motion_field* f = nullptr;

    evaluator_fixture(int mode, int qp) {
        record = bm_template_init()[SHAPE_16x16];
        record.subsample_mode = mode;
        EXPECT_EQ(bm_shape_create(&record, w, h, 0, 255), 0);
        f = record.object;
        f->end_row = 0;  // prepare the evaluator without searching
        bm_shape_search(&record, nullptr, cur.data(), w, &planes.rec, qp);
        bm_field_reset(f);
        at_block(0, 0);
    }
    ~evaluator_fixture() { bm_shape_destroy(&record); }
    void at_block(int col, int row) {
        f->block_x = int16_t(col * 16);
        f->block_y = int16_t(row * 16);
        f->current = &f->rows[row][col];
        f->pred_x = f->pred_y = 0;
        f->window_x_low = std::max(f->x_min, f->block_x - f->search_range);
        f->window_x_high = std::min(f->x_max, f->block_x + f->search_range);
        f->window_y_low = std::max(f->y_min, f->block_y - f->search_range);
        f->window_y_high = std::min(f->y_max, f->block_y + f->search_range);
    }
    void clear_entry() { *f->current = bm_entry{0, 0, kBmUnsearchedCost, 0}; }
};

TEST(BlockMotion, CornerBlockReachesEightSamplesOutsideAndNoFurther) {
    evaluator_fixture fx(0, 0);
    fx.f->evaluate(fx.f, -8, -8);
    EXPECT_LT(fx.f->current->cost, kBmUnsearchedCost);
    for (auto [x, y] : {std::pair{-9, 0}, {0, -9}, {-9, -9}}) {
        fx.clear_entry();
        fx.f->evaluate(fx.f, x, y);
        EXPECT_EQ(fx.f->current->cost, kBmUnsearchedCost) << x << "," << y;
    }
}

TEST(BlockMotion, QuarterCandidateMinusOneMinusOneCostsPhase15AgainstTheInterpolation) {
    evaluator_fixture fx(2, 0);
    fx.at_block(2, 1);
    fx.f->evaluate(fx.f, -1, -1);
    uint8_t pred[256];
    interp_luma(4 * 32 - 1, 4 * 16 - 1, 16, 16, fx.ref.data(), fx.w, fx.h, fx.w, pred, 16);
    EXPECT_EQ(fx.f->current->cost, sad_16x16(&fx.cur[16 * fx.w + 32], fx.w, pred, 16));
    EXPECT_NE(fx.planes.rec.pairs[15].delta, 0u);
}

TEST(BlockMotion, WholeSampleVectorCostIndexIsCappedAt255) {
    const int qp = 32;  // m = (32 * 8) >> 5 = 8
    evaluator_fixture fx(0, qp);
    fx.f->evaluate(fx.f, 64, 0);
    EXPECT_EQ(fx.f->current->mv_cost, 8 * 17 + 8);  // table[255] + table[0]
    fx.clear_entry();
    fx.f->evaluate(fx.f, 3, 0);  // index 12: 4-bit magnitude, 9 bits
    EXPECT_EQ(fx.f->current->mv_cost, 8 * 9 + 8);
}

TEST(BlockMotion, EqualCostNeverReplaces) {
    const int w = 64, h = 48;
    std::vector<uint8_t> flat(size_t(w) * h, 90);
    planes_holder planes(flat, w, h);
    bm_shape_record record = bm_template_init()[SHAPE_8x8];
    record.subsample_mode = 2;
    ASSERT_EQ(bm_shape_create(&record, w, h, 0, 255), 0);
    block_motion_field* f = record.object;
    f->end_row = 0;
    bm_shape_search(&record, nullptr, flat.data(), w, &planes.rec, 0);
    bm_field_reset(f);
    f->current = &f->rows[1][1];
    f->block_x = f->block_y = 8;
    f->window_x_low = f->window_y_low = -8;
    f->window_x_high = f->window_y_high = 40;
    f->evaluate(f, 2, 1);
    f->evaluate(f, 0, 0);
    f->evaluate(f, -3, 2);
    EXPECT_EQ(f->current->mvx, 2);
    EXPECT_EQ(f->current->mvy, 1);
    EXPECT_EQ(f->current->cost, 0);
    bm_shape_destroy(&record);
}

TEST(BlockMotion, ChildFieldsAreSeededFromTheParentBorderIncluded) {
    const int w = 64, h = 32;
    std::vector<uint8_t> pic = smooth_texture(w, h);
    planes_holder planes(pic, w, h);
    slot_holder s(w, h, 2, 0x18);  // 8x8 and 8x4
    block_motion_field* parent = s.slot[SHAPE_8x8].object;
    block_motion_field* child = s.slot[SHAPE_8x4].object;
    ASSERT_TRUE(parent && child);
    for (int r = -1; r <= parent->blocks_down; ++r)
        for (int c = -1; c <= parent->blocks_across; ++c)
            parent->rows[r][c] = bm_entry{int16_t(c), int16_t(100 + r), 5, 1};
    child->end_row = 0;  // seeding only
    bm_shape_search(&s.slot[SHAPE_8x4], &s.slot[SHAPE_8x8], pic.data(), w, &planes.rec, 20);
    for (int r = -1; r <= child->blocks_down; ++r)
        for (int c = -1; c <= child->blocks_across; ++c) {
            const bm_entry& e = child->rows[r][c];
            const int pr = r >> 1;
            EXPECT_EQ(e.mvx, c);
            EXPECT_EQ(e.mvy, 100 + pr) << r;
            EXPECT_EQ(e.cost, kBmUnsearchedCost);
            EXPECT_EQ(e.mv_cost, 0);
        }
    EXPECT_EQ(child->rows[-1][0].mvy, 99);  // the border row maps to the parent's border row
}

TEST(BlockMotion, HalfSampleVectorsBecomeQuarterSamples) {
    const int w = 32, h = 32;
    slot_holder s(w, h, 1, 0x1);
    block_motion_field* f = s.slot[SHAPE_16x16].object;
    f->rows[0][1] = bm_entry{3, -1, 0, 0};
    f->rows[-1][-1] = bm_entry{-2, 5, 0, 0};
    bm_field_to_quarter(&s.slot[SHAPE_16x16]);
    EXPECT_EQ(f->rows[0][1].mvx, 6);
    EXPECT_EQ(f->rows[0][1].mvy, -2);
    EXPECT_EQ(f->rows[-1][-1].mvx, -4);
    EXPECT_EQ(f->rows[-1][-1].mvy, 10);
}

TEST(BlockMotion, SlotSetUpFollowsSubdivAndRange) {
    slot_holder only16(64, 64, 2, 1, 24);
    EXPECT_NE(only16.slot[SHAPE_16x16].object, nullptr);
    EXPECT_EQ(only16.slot[SHAPE_16x16].step_base, 24);
    for (int s = 1; s < SHAPE_COUNT; ++s) {
        EXPECT_EQ(only16.slot[s].object, nullptr) << s;
        EXPECT_EQ(only16.slot[s].step_base, 0) << s;
    }
    const bm_shape_record* t = bm_template_init();
    EXPECT_EQ(t[SHAPE_4x4].cost_weight, 16);
    EXPECT_EQ(t[SHAPE_COUNT + SHAPE_4x4].cost_weight, 48);
    EXPECT_EQ(t[SHAPE_8x4].parent, SHAPE_8x8);
    EXPECT_EQ(t[SHAPE_COUNT + SHAPE_8x8].distortion, &satd_8x8);
    EXPECT_EQ(t[SHAPE_8x8].two_plane, &sad_8x8_bi);
    EXPECT_STREQ(bm_search_algorithms[0].name, "Original NBMA(one pass)");
    EXPECT_STREQ(bm_search_algorithms[1].name, "Full Search");

    uint16_t table[256];
    bm_mv_cost_table(table, 3);
    EXPECT_EQ(table[0], 3);
    EXPECT_EQ(table[1], 9);
    EXPECT_EQ(table[2], 15);
    EXPECT_EQ(table[3], 15);
    EXPECT_EQ(table[255], 51);
}

// ---- Search algorithms, driven by a recording evaluator ----

struct candidate {
    int bx, by, x, y, px, py;
};

struct recording_search {
    block_motion_field f{};
    std::vector<candidate> seen;
    std::function<int(int bx, int by, int x, int y)> cost;

    recording_search(int across, int down) {
        f.rows = bm_field_alloc(across, down);
        f.log2_block_width = f.log2_block_height = 3;
        f.blocks_across = across;
        f.blocks_down = down;
        f.end_column = int16_t(across);
        f.end_row = int16_t(down);
        f.x_min = f.y_min = -1000;
        f.x_max = f.y_max = 1000;
        f.search_range = 1000;
        f.priv = this;
        f.evaluate = [](block_motion_field* o, int32_t x, int32_t y) {
            auto* self = static_cast<recording_search*>(o->priv);
            self->seen.push_back({o->block_x / 8, o->block_y / 8, x, y, o->pred_x, o->pred_y});
            const int total = self->cost(o->block_x / 8, o->block_y / 8, x, y);
            if (total < o->current->cost) *o->current = bm_entry{int16_t(x), int16_t(y), total, 0};
        };
        bm_field_reset(&f);
    }
    ~recording_search() { bm_field_free(f.rows); }
    std::vector<std::pair<int, int>> tried_at(int bx, int by) const {
        std::vector<std::pair<int, int>> v;
        for (const auto& c : seen)
            if (c.bx == bx && c.by == by) v.push_back({c.x, c.y});
        return v;
    }
};

using pairs = std::vector<std::pair<int, int>>;

TEST(BlockMotionSearch, NbmaTriesEachDistinctCandidateOnceInOrder) {
    recording_search s(2, 3);
    // Each block's previous vector is the only cheap one; no refinement.
    std::map<std::pair<int, int>, std::pair<int, int>> previous = {
        {{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}, {{0, 1}, {3, 0}},
        {{1, 1}, {4, 0}}, {{0, 2}, {5, 0}}, {{1, 2}, {6, 0}}};
    for (auto& [block, v] : previous) {
        s.f.rows[block.second][block.first].mvx = int16_t(v.first);
        s.f.rows[block.second][block.first].mvy = int16_t(v.second);
    }
    s.cost = [&](int bx, int by, int x, int y) {
        return previous[{bx, by}] == std::pair{x, y} ? 0 : 100;
    };
    s.f.refine_threshold = 1000;
    bm_nbma_search(&s.f);
    // First column of row 2: the above-left vector is the one held over from
    // the end of row 1 (row 0's last block); the left one is zero (skipped).
    EXPECT_EQ(s.tried_at(0, 2), (pairs{{0, 0}, {5, 0}, {2, 0}, {3, 0}, {4, 0}}));
    // Last column: above-right is zero (skipped).
    EXPECT_EQ(s.tried_at(1, 2), (pairs{{0, 0}, {6, 0}, {3, 0}, {5, 0}, {4, 0}}));
    for (const auto& c : s.seen)
        if (c.bx == 1 && c.by == 2) {
            EXPECT_EQ(c.px, 4);  // median of L 5, A 4, AR 0
        }
    // First row: nothing above.
    EXPECT_EQ(s.tried_at(1, 0), (pairs{{0, 0}, {2, 0}, {1, 0}}));
}

TEST(BlockMotionSearch, NbmaEqualNeighboursAreTriedOnce) {
    recording_search s(3, 2);
    s.f.rows[0][1].mvx = 3, s.f.rows[0][1].mvy = 1;
    s.f.rows[0][2].mvx = 3, s.f.rows[0][2].mvy = 1;
    s.f.rows[1][0].mvx = 3, s.f.rows[1][0].mvy = 1;
    s.cost = [](int, int, int x, int y) { return x == 3 && y == 1 ? 0 : 100; };
    s.f.refine_threshold = 1000;
    bm_nbma_search(&s.f);
    // Block (1, 1): previous and above-left zero, L = A = AR = (3, 1).
    EXPECT_EQ(s.tried_at(1, 1), (pairs{{0, 0}, {3, 1}}));
    // A block whose previous vector and neighbours are all zero: one evaluation.
    EXPECT_EQ(s.tried_at(0, 0), (pairs{{0, 0}}));
}

TEST(BlockMotionSearch, NbmaRefinementStepsFromTheCostOverThreshold) {
    struct step_case {
        int cost_at_zero, first_step;
    } cases[] = {{160, 8}, {200, 16}, {120, 4}, {64, 0}};  // T = 64, initial step 16
    for (const auto& c : cases) {
        recording_search s(1, 1);
        s.f.refine_threshold = 64;
        s.f.refine_step = 16;
        s.cost = [&](int, int, int x, int y) { return c.cost_at_zero + std::abs(x) + std::abs(y); };
        bm_nbma_search(&s.f);
        const pairs tried = s.tried_at(0, 0);
        if (c.first_step == 0) {
            EXPECT_EQ(tried, (pairs{{0, 0}}));
            continue;
        }
        ASSERT_GE(tried.size(), 5u);
        EXPECT_EQ(tried[1], std::pair(-c.first_step, 0)) << c.cost_at_zero;
        EXPECT_EQ(tried[4], std::pair(0, -c.first_step)) << c.cost_at_zero;
        EXPECT_EQ(tried.back(), std::pair(0, -1));  // the last step is 1
    }
}

TEST(BlockMotionSearch, NbmaRefinementWalksToTheMinimum) {
    recording_search s(1, 1);
    s.f.refine_threshold = 1;
    s.f.refine_step = 16;
    s.cost = [](int, int, int x, int y) {
        return 500 + 3 * std::abs(x - 13) + 2 * std::abs(y + 21);
    };
    bm_nbma_search(&s.f);
    EXPECT_EQ(s.f.rows[0][0].mvx, 13);
    EXPECT_EQ(s.f.rows[0][0].mvy, -21);
}

TEST(BlockMotionSearch, FullSearchOrderRingByRing) {
    recording_search s(1, 1);
    s.f.refine_step = 2;
    s.cost = [](int, int, int, int) { return 7; };
    bm_full_search(&s.f);
    const pairs tried = s.tried_at(0, 0);
    ASSERT_EQ(tried.size(), 25u);
    EXPECT_EQ(
        pairs(tried.begin(), tried.begin() + 9),
        (pairs{{0, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}}));
    EXPECT_EQ(tried[9], std::pair(2, 2));
    EXPECT_EQ(tried[24], std::pair(2, 1));
    EXPECT_EQ(s.f.rows[0][0].mvx, 0);  // equal costs: the first candidate stays

    recording_search none(1, 1);
    none.f.refine_step = 0;
    none.cost = s.cost;
    bm_full_search(&none.f);
    EXPECT_EQ(none.tried_at(0, 0), (pairs{{0, 0}}));
}

TEST(BlockMotionSearch, ManyColumnsDoNotOverrunTheLineBuffer) {
    recording_search s(700, 2);
    s.cost = [](int bx, int, int x, int) { return x == bx % 5 ? 0 : 50; };
    for (int c = 0; c < 700; ++c) s.f.rows[0][c].mvx = int16_t(c % 5);
    s.f.refine_threshold = 1000;
    bm_nbma_search(&s.f);
    EXPECT_EQ(s.f.rows[0][699].mvx, 699 % 5);
    EXPECT_EQ(s.f.rows[1][699].mvx, 699 % 5);  // found through the neighbours above
}

}  // namespace
