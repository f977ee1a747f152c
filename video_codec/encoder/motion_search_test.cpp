#include "video_codec/encoder/motion_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "video_codec/common/predict/interp.h"

using namespace vcodec;

namespace {

orvh_enc_params params_for(int width, int height, int level, int subdiv) {
    orvh_enc_params p{};
    orvh_enc_default_params(&p);
    p.width = width;
    p.height = height;
    p.level_idc = level;
    p.me_subdiv = subdiv;
    p.interlace_mode = 0;
    return p;
}

struct set_holder {
    me_set* set;
    set_holder(const orvh_enc_params& p, int refs)
        : set(me_init(p, refs, enc_kernels_portable())) {}
    ~set_holder() { me_free(set); }
    me_search_record* rec(int ref, int shape) { return &set->banks[0][ref][shape]; }
};

TEST(MotionSearchSet, RangeLimitFollowsTheLevel) {
    const struct {
        int level, range;
    } cases[] = {{10, 63},  {11, 127}, {12, 127}, {13, 127}, {20, 127}, {21, 255},
                 {22, 255}, {30, 255}, {31, 511}, {32, 511}, {51, 511}, {99, 511}};
    for (const auto& c : cases) {
        set_holder s(params_for(176, 144, c.level, 1), 1);
        ASSERT_NE(s.set, nullptr);
        EXPECT_EQ(s.rec(0, SHAPE_16x16)->range, c.range) << "level " << c.level;
    }
}

TEST(MotionSearchSet, SubdivisionChoosesTheShapes) {
    set_holder only16(params_for(176, 144, 30, 1), 2);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(only16.rec(r, SHAPE_16x16)->enable, 16);
        for (int j = 1; j < SHAPE_COUNT; ++j) EXPECT_EQ(only16.rec(r, j)->enable, 0);
    }
    set_holder all(params_for(176, 144, 30, 0x7F), 1);
    for (int j = 1; j < SHAPE_COUNT; ++j) EXPECT_EQ(all.rec(0, j)->enable, 1);
    EXPECT_EQ(all.rec(0, SHAPE_16x16)->row_len, 13);
    EXPECT_EQ(all.rec(0, SHAPE_4x4)->row_len, 46);
    EXPECT_EQ(all.rec(0, SHAPE_16x16)->max_step_exp, 6);
    EXPECT_EQ(all.rec(0, SHAPE_8x4)->max_step_exp, 2);
    EXPECT_EQ(all.rec(0, SHAPE_4x4)->rows_held, 5);
    // Block s of 8x8 block 3 of the 4x4 shape.
    EXPECT_EQ(all.rec(0, SHAPE_4x4)->blk_x[15], 12);
    EXPECT_EQ(all.rec(0, SHAPE_4x4)->blk_y[14], 12);
    EXPECT_EQ(all.rec(0, SHAPE_8x16)->blk_x[1], 8);
}

TEST(MotionSearchSet, CostTablesAndThresholdsAtQp30) {
    set_holder s(params_for(176, 144, 30, 0x7F), 1);
    me_set* set = s.set;
    me_build_mv_cost_table(set->cost_tables[0], set->cost_tables[1], set->cost_tables[2], -1, 30);
    const uint16_t expected16[] = {7, 21, 35, 35, 49, 49, 49, 49, 63};
    for (int d = 0; d < 9; ++d) EXPECT_EQ(set->cost_tables[0][d], expected16[d]) << d;
    for (int d = 128; d < 256; ++d) ASSERT_EQ(set->cost_tables[0][d], 119);
    EXPECT_EQ(set->cost_tables[1][0], 11);
    EXPECT_EQ(set->cost_tables[2][1], 45);
    // The same QP leaves the tables alone.
    set->cost_tables[0][0] = 1;
    me_build_mv_cost_table(set->cost_tables[0], set->cost_tables[1], set->cost_tables[2], 30, 30);
    EXPECT_EQ(set->cost_tables[0][0], 1);

    const struct {
        int shape, threshold;
    } thresholds[] = {{SHAPE_16x16, 448}, {SHAPE_8x8, 240}, {SHAPE_4x4, 60}, {SHAPE_16x8, 352}};
    for (const auto& t : thresholds) {
        me_slice_init(30, 144, nullptr, s.rec(0, t.shape), nullptr);
        EXPECT_EQ(s.rec(0, t.shape)->threshold, t.threshold) << t.shape;
        EXPECT_EQ(s.rec(0, t.shape)->mb_row_counter, -1);
    }
}

TEST(MotionSearchSet, RowsRotateAtEveryRowStart) {
    set_holder s(params_for(64, 64, 30, 1), 1);
    me_search_record* rec = s.rec(0, SHAPE_16x16);
    me_slice_init(26, 64, nullptr, rec, nullptr);
    me_record_begin_mb(0, 0, rec, 0, 0, 0, 0, 0);
    EXPECT_EQ(rec->mb_row_counter, 0);
    *me_record_mv_slot(rec, 0, 0) = mv_pack(5, -3);
    me_record_begin_mb(16, 0, rec, 0, 0, 0, 0, 0);
    EXPECT_EQ(rec->mb_col, 1);
    me_record_begin_mb(0, 16, rec, 1, 8, 16, 40, 48);
    EXPECT_EQ(rec->mb_row_counter, 1);
    // The row just finished is now the row above.
    EXPECT_EQ(rec->rows[0][0], mv_pack(5, -3));
    EXPECT_EQ(rec->win_left, 8);
    EXPECT_EQ(rec->win_bottom, 48);
    me_record_begin_mb(16, 16, rec, 0, 0, 0, 0, 0);
    EXPECT_EQ(rec->win_left, -8);
    EXPECT_EQ(rec->win_right, 72);
}

orvh_enc_params mbaff_params(int width, int height, int subdiv) {
    orvh_enc_params p = params_for(width, height, 30, subdiv);
    p.interlace_mode = 3;
    return p;
}

TEST(MotionSearchSet, PairRecordsKeepTheColumnForTheBottomAndRotatePerPairRow) {
    // Widths of two pairs and of one pair: a one-pair-wide picture has x 0
    // throughout and still starts a new pair row.
    for (int width : {32, 16}) {
        set_holder s(mbaff_params(width, 64, 1), 1);
        me_search_record* group = s.set->banks[0][0];
        me_search_record* rec = &group[SHAPE_16x16];
        ASSERT_EQ(rec->rows_held, 3);
        me_slice_init(26, 64, nullptr, rec, nullptr);
        const struct {
            int x, y;
            int col, row_base;
        } steps[] = {{0, 0, 0, 0}, {0, 16, 0, 1}, {16, 0, 1, 0}, {16, 16, 1, 1}};
        for (const auto& t : steps) {
            if (t.x >= width) continue;
            me_record_begin_mb_pair(t.x, t.y, rec);
            EXPECT_EQ(rec->mb_col, t.col) << width << " " << t.x << "," << t.y;
            EXPECT_EQ(rec->row_base, t.row_base);
            *me_record_mv_slot(rec, 0, 0) = mv_pack(t.x + 1, t.y + 1);
        }
        const int counter = rec->mb_row_counter;
        // The next pair row sees the bottom macroblocks' vectors above it.
        me_record_begin_mb_pair(0, 32, rec);
        EXPECT_EQ(rec->row_base, 0);
        EXPECT_EQ(rec->mb_row_counter, counter);
        EXPECT_EQ(rec->rows[0][0], mv_pack(1, 17)) << width;
        if (width == 32) {
            EXPECT_EQ(rec->rows[0][1], mv_pack(17, 17));
        }
    }
}

TEST(MotionSearchSet, FillingAMacroblockSetsEveryBlockOfTheEnabledShapes) {
    // 16x16, 8x16, 8x8 and 4x4 on; 16x8, 8x4 and 4x8 off.
    const int subdiv = 1 | (1 << SHAPE_8x16) | (1 << SHAPE_8x8) | (1 << SHAPE_4x4);
    set_holder s(mbaff_params(48, 64, subdiv), 1);
    const packed_mv v = mv_pack(-7, 9);
    struct {
        int bank;
        int x, y;
    } cases[] = {{0, 16, 16}, {0, 32, 0}, {1, 16, 16}, {2, 0, 0}};
    for (const auto& t : cases) {
        me_search_record* group = s.set->banks[t.bank][0];
        for (int j = 0; j < SHAPE_COUNT; ++j)
            if (group[j].storage) me_slice_init(26, 64, nullptr, &group[j], nullptr);
        if (t.bank == 0)
            me_fill_mb_vectors_pair(group, t.x, t.y, v);
        else
            me_fill_mb_vectors(group, t.x, t.y, v);
        for (int j = 0; j < SHAPE_COUNT; ++j) {
            me_search_record* rec = &group[j];
            if (!rec->enable) continue;
            // Macroblock shapes: partitions of block 0; sub-shapes: of each 8x8.
            for (int k = 0; k < (rec->mb_level ? 1 : 4); ++k)
                for (int b = 0; b < rec->partitions; ++b)
                    EXPECT_EQ(*me_record_mv_slot(rec, k, b), v)
                        << "bank " << t.bank << " shape " << j << " block " << k << "," << b;
            EXPECT_EQ(rec->row_base, t.bank == 0 && (t.y & 16) ? rec->rows_per_mb : 0);
        }
    }
}

// A synthetic cost landscape: the planes point into a large unread buffer,
// each quarter-sample phase in its own megabyte, so the kernel can tell the
// candidate vector from the address it is given.
struct landscape {
    static constexpr int kStride = 1024;
    static constexpr size_t kPhaseBytes = size_t{1} << 19;
    static landscape* current;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(17 * kPhaseBytes);
    ref_planes planes{};
    std::function<int(int, int)> cost;  // distortion of vector (x, y)
    std::vector<std::pair<int, int>> visited;
    int bx = 0, by = 0;

    landscape() {
        planes.stride = kStride;
        for (int p = 0; p < 16; ++p) {
            planes.pairs[p].base = buffer.data() + p * kPhaseBytes + 256 * kStride + 256;
            planes.pairs[p].delta = p == 0 ? 0 : 1;
        }
        current = this;
    }
    ~landscape() { current = nullptr; }
    static int32_t kernel(const uint8_t*, int32_t, const uint8_t* ref0, const uint8_t*, int32_t) {
        landscape* l = current;
        const size_t off = static_cast<size_t>(ref0 - l->buffer.data());
        const int p = static_cast<int>(off / kPhaseBytes);
        const int in_phase = static_cast<int>(off % kPhaseBytes);
        const int row = in_phase / kStride - 256, col = in_phase % kStride - 256;
        const int x = 4 * (col - l->bx) + (p & 3), y = 4 * (row - l->by) + (p >> 2);
        l->visited.emplace_back(x, y);
        return l->cost(x, y);
    }
    void attach(me_search_record* rec, int x, int y) {
        rec->planes = &planes;
        rec->plain = kernel;
        rec->averaging = kernel;
        bx = x;
        by = y;
    }
};
landscape* landscape::current = nullptr;

struct search_fixture {
    set_holder s{params_for(640, 480, 30, 0x7F), 1};
    uint8_t source[384] = {};
    landscape land;
    me_search_record* prepare(int shape, int mb_x, int mb_y) {
        me_set* set = s.set;
        me_build_mv_cost_table(set->cost_tables[0], set->cost_tables[1], set->cost_tables[2], -1,
                               30);
        me_search_record* rec = s.rec(0, shape);
        me_slice_init(30, 480, nullptr, rec, source);
        for (int y = 0; y <= mb_y; y += 16) me_record_begin_mb(0, y, rec, 0, 0, 0, 0, 0);
        if (mb_x) me_record_begin_mb(mb_x, mb_y, rec, 0, 0, 0, 0, 0);
        land.attach(rec, mb_x, mb_y);
        return rec;
    }
};

TEST(MotionSearchBlock, FailedRoundsStepTheExponentDownByTwo) {
    search_fixture f;
    me_search_record* rec = f.prepare(SHAPE_16x16, 320, 160);
    f.land.cost = [](int, int) { return 5000; };
    int32_t cost = 0, mv_cost = 0;
    packed_mv* slot = nullptr;
    EXPECT_EQ(me_search_block(rec, 0, 0, 0, 0, &cost, &mv_cost, &slot, 0), 5014);
    EXPECT_EQ(mv_cost, 14);
    EXPECT_EQ(*slot, 0u);
    // The start, then four cross positions at 64, 16, 4 and 1 quarter samples.
    ASSERT_EQ(f.land.visited.size(), 17u);
    const int steps[] = {64, 16, 4, 1};
    for (int r = 0; r < 4; ++r)
        for (int d = 0; d < 4; ++d) {
            const auto v = f.land.visited[1 + 4 * r + d];
            EXPECT_EQ(std::abs(v.first) + std::abs(v.second), steps[r]) << r << " " << d;
        }
}

TEST(MotionSearchBlock, CheapCandidateSkipsThePatternAndTiesKeepTheFirst) {
    search_fixture f;
    me_search_record* rec = f.prepare(SHAPE_16x16, 320, 64);
    // Start (8, 0) and predictor (0, 0) cost the same in total.
    f.land.cost = [](int x, int y) {
        if (x == 8 && y == 0) return 100;
        if (x == 0 && y == 0) return 100 + 63 - 7;
        return 3000;
    };
    int32_t cost = 0;
    me_search_block(rec, 0, 0, mv_pack(8, 0), 0, &cost, nullptr, nullptr, 0);
    EXPECT_EQ(cost, 100 + 63 + 7);
    EXPECT_EQ(me_record_mv_at(rec, 0, 0), mv_pack(8, 0));
    EXPECT_EQ(f.land.visited.size(), 2u);  // below the threshold of 448: no pattern
}

// The stream codes a vector as its difference to the predictor, in the first
// macroblock row of a slice as in any other: a vector that follows the motion
// around it must cost there what it costs in the rows below.
TEST(MotionSearchBlock, FirstRowWeighsVectorsAgainstThePredictor) {
    const packed_mv pred = mv_pack(24, 8);
    int32_t found_cost[2] = {}, found_mv_cost[2] = {};
    const int rows[2] = {0, 64};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("macroblock row at y " + std::to_string(rows[i]));
        search_fixture f;
        me_search_record* rec = f.prepare(SHAPE_16x16, 320, rows[i]);
        // The predicted vector fits a little worse than (0, 0), far less than
        // the bits of a 24 by 8 quarter-sample difference.
        f.land.cost = [](int x, int y) {
            if (x == 0 && y == 0) return 1000;
            if (x == 24 && y == 8) return 1010;
            return 3000;
        };
        me_search_block(rec, 0, 0, 0, pred, &found_cost[i], &found_mv_cost[i], nullptr, 0);
        EXPECT_EQ(me_record_mv_at(rec, 0, 0), pred);
    }
    EXPECT_EQ(found_cost[0], found_cost[1]);
    EXPECT_EQ(found_mv_cost[0], found_mv_cost[1]);
}

TEST(MotionSearchBlock, StartIsClampedIntoTheWindowAndNeverRepeated) {
    search_fixture f;
    me_search_record* rec = f.prepare(SHAPE_16x16, 0, 64);
    f.land.cost = [](int, int) { return 10; };
    // Left edge: x may go down to -8 samples, -32 quarter samples.
    me_search_block(rec, 0, 0, mv_pack(-100, 0), mv_pack(-32, 0), nullptr, nullptr, nullptr, 0);
    ASSERT_FALSE(f.land.visited.empty());
    EXPECT_EQ(f.land.visited[0], std::make_pair(-32, 0));
    EXPECT_EQ(me_record_mv_at(rec, 0, 0), mv_pack(-32, 0));
    for (size_t i = 1; i < f.land.visited.size(); ++i)
        EXPECT_NE(f.land.visited[i], std::make_pair(-32, 0));
}

TEST(MotionSearchBlock, ConvexLandscapeIsWalkedToItsMinimumWithinTheRange) {
    search_fixture f;
    me_search_record* rec = f.prepare(SHAPE_16x16, 320, 160);
    // The minimum lies beyond the level's range of 255: the search stops at it.
    for (const auto& target :
         {std::make_pair(-143, 0), std::make_pair(0, 90), std::make_pair(400, 0)}) {
        f.land.cost = [target](int x, int y) {
            return 4000 + 40 * (std::abs(x - target.first) + std::abs(y - target.second));
        };
        me_search_block(rec, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0);
        const packed_mv found = me_record_mv_at(rec, 0, 0);
        EXPECT_EQ(mv_x(found), std::min(target.first, 255));
        EXPECT_EQ(mv_y(found), target.second);
    }
}

TEST(MotionSearchBlock, WeightedCostIsScaledAndNeverNegative) {
    search_fixture f;
    me_search_record* rec = f.prepare(SHAPE_16x16, 320, 64);
    f.land.cost = [](int x, int y) { return x == 0 && y == 0 ? 200 : 3000; };
    rec->weighting = 1;
    rec->log2_denom = 1;
    rec->weight = 3;
    EXPECT_EQ(me_search_block(rec, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0), (3 * 214 + 1) >> 1);
    rec->weight = -5;
    int32_t cost = -1;
    EXPECT_EQ(me_search_block(rec, 0, 0, 0, 0, &cost, nullptr, nullptr, 0), 0);
    EXPECT_EQ(cost, 0);
}

// A smooth texture, so that the costs fall steadily toward the true vector.
std::vector<uint8_t> smooth_texture(int w, int h) {
    std::vector<uint8_t> pic(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pic[y * w + x] = uint8_t(128 + 50 * std::sin(x / 9.0 + 0.3) + 40 * std::cos(y / 11.0) +
                                     25 * std::sin((x + 2 * y) / 13.0));
    return pic;
}

TEST(MotionSearchBlock, FindsKnownQuarterSampleShiftsOnRealPlanes) {
    const int w = 320, h = 240;
    const std::vector<uint8_t> ref = smooth_texture(w, h);
    ref_planes planes;
    ref_planes_reset(&planes);
    ASSERT_EQ(ref_planes_alloc(&planes, w, h, 1, 1), 0);
    ref_planes_update(ref.data(), w, h, w, &planes, 2);
    for (const auto level : {10, 20}) {
        set_holder s(params_for(w, h, level, 1), 1);
        me_set* set = s.set;
        me_build_mv_cost_table(set->cost_tables[0], set->cost_tables[1], set->cost_tables[2], -1,
                               26);
        const int range = me_level_range(level);
        for (const auto& v : {std::make_pair(5, -3), std::make_pair(-range, 22),
                              std::make_pair(41, range), std::make_pair(-18, -30)}) {
            uint8_t source[256];
            me_search_record* rec = s.rec(0, SHAPE_16x16);
            me_slice_init(26, h, &planes, rec, source);
            int found = 0, interior = 0;
            for (int y = 0; y < h; y += 16)
                for (int x = 0; x < w; x += 16) {
                    me_record_begin_mb(x, y, rec, 0, 0, 0, 0, 0);
                    const bool inside = 4 * x + v.first >= 0 && 4 * y + v.second >= 0 &&
                                        4 * (x + 16) + v.first <= 4 * w &&
                                        4 * (y + 16) + v.second <= 4 * h;
                    interp_luma(4 * x + v.first, 4 * y + v.second, 16, 16, ref.data(), w, h, w,
                                source, 16);
                    me_search_block(rec, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0);
                    if (!inside || y == 0) continue;
                    ++interior;
                    if (me_record_mv_at(rec, 0, 0) == mv_pack(v.first, v.second)) ++found;
                }
            EXPECT_EQ(found, interior)
                << "level " << level << " vector " << v.first << "," << v.second;
        }
    }
    ref_planes_free(&planes);
}

TEST(MotionSearchBlock, FetchedPredictionFollowsThePhase) {
    const int w = 64, h = 64;
    const std::vector<uint8_t> ref = smooth_texture(w, h);
    ref_planes planes;
    ref_planes_reset(&planes);
    ASSERT_EQ(ref_planes_alloc(&planes, w, h, 1, 1), 0);
    ref_planes_update(ref.data(), w, h, w, &planes, 2);
    set_holder s(params_for(w, h, 30, 0x7F), 1);
    for (int shape : {SHAPE_16x16, SHAPE_8x4, SHAPE_4x4})
        for (const auto& v :
             {std::make_pair(64, 64), std::make_pair(67, 70), std::make_pair(82, 93)}) {
            me_search_record* rec = s.rec(0, shape);
            rec->planes = &planes;
            uint8_t out[256] = {}, expect[256] = {};
            me_fetch_prediction(rec, v.first, v.second, out);
            interp_luma(v.first, v.second, rec->bw, rec->bh, ref.data(), w, h, w, expect, 16);
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c)
                    ASSERT_EQ(out[16 * r + c], expect[16 * r + c]) << shape << " " << r << "," << c;
        }
    ref_planes_free(&planes);
}

}  // namespace

namespace {

// A frame pre-analysis at a reduction of 4 (s = 2) with `count` pictures
// analysed; record i links to record i - 1.
struct chain_fixture {
    preanalysis_state st{};
    chain_fixture(int w, int h, const std::function<std::vector<uint8_t>(int)>& picture,
                  int count) {
        EXPECT_EQ(pa_create(&st, 2, 0, 1, 3, 0, w, h, 1), 0);
        for (int n = 0; n < count; ++n) {
            const std::vector<uint8_t> pic = picture(n);
            EXPECT_EQ(pa_analyse_picture(&st, pic.data(), w, 0), n);
        }
    }
    ~chain_fixture() { pa_free(&st); }
    bm_entry& at(int record, int row, int column) {
        return st.records[record].parts[0].field[row][column];
    }
    std::pair<int, int> chain(int cur, int ref, int column, int row, int* status = nullptr) {
        int32_t x = 7, y = 7;
        const int r = coarse_motion_chain(&st, {cur, -1}, {ref, -1}, column, row, &x, &y);
        if (status) *status = r;
        return {x, y};
    }
};

}  // namespace

TEST(CoarseMotionChain, SumsVectorsRoundedToBlocksAndClampsThePosition) {
    chain_fixture f(
        128, 96, [](int) { return std::vector<uint8_t>(128 * 96, 90); }, 3);
    // A reference that directly follows: the entry at the block, rounded
    // down to whole 8-sample blocks.
    f.at(1, 1, 1) = bm_entry{-5, 11, 0, 0};
    EXPECT_EQ(f.chain(1, 0, 1, 1), std::make_pair(-8, 8));
    // Two steps: the first leads off the field's left edge (column -1), so
    // the second reads column 0, not the border entry.
    f.at(2, 1, 2) = bm_entry{-20, 3, 0, 0};
    f.at(1, 1, 0) = bm_entry{9, -9, 0, 0};
    f.at(1, 1, -1) = bm_entry{80, 80, 0, 0};
    EXPECT_EQ(f.chain(2, 0, 2, 1), std::make_pair(-24 + 8, -16));
    // A start position beyond the field is clamped as well (4 x 3 blocks).
    f.at(1, 2, 3) = bm_entry{16, 0, 0, 0};
    EXPECT_EQ(f.chain(1, 0, 99, 99), std::make_pair(16, 0));
    // The current picture itself: no step.
    EXPECT_EQ(f.chain(2, 2, 1, 1), std::make_pair(0, 0));
    // A reference the chain never reaches (newer, or out of the ring).
    int status = 0;
    EXPECT_EQ(f.chain(0, 2, 1, 1, &status), std::make_pair(0, 0));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(f.chain(1, 7, 1, 1, &status), std::make_pair(0, 0));
    EXPECT_EQ(status, -1);
    int32_t x = 0, y = 0;
    EXPECT_EQ(coarse_motion_chain(nullptr, {1, -1}, {0, -1}, 0, 0, &x, &y), -1);
}

TEST(CoarseMotionChain, FollowsAPanThroughTheRealPreAnalysis) {
    // The content moves right by 32 samples per picture: 8 reduced samples,
    // one block.
    const int w = 256, h = 128;
    // Features larger than the engine's blocks, so its pattern search is not
    // led astray by repeats.
    std::vector<uint8_t> wide(size_t(w + 128) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w + 128; ++x)
            wide[y * (w + 128) + x] = uint8_t(128 + 60 * std::sin(x / 23.0 + y / 31.0) +
                                              50 * std::cos(y / 19.0 - x / 47.0));
    chain_fixture f(
        w, h,
        [&](int n) {
            std::vector<uint8_t> pic(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) pic[y * w + x] = wide[y * (w + 128) + x + 64 - 32 * n];
            return pic;
        },
        3);
    // The right part, where the pattern search of the engine (which starts
    // at the top left, where the content is new) has settled on the pan.
    for (int row = 1; row < h / 32 - 1; ++row)
        for (int column = 5; column < w / 32; ++column) {
            EXPECT_EQ(f.chain(1, 0, column, row), std::make_pair(-8, 0)) << row << "," << column;
            EXPECT_EQ(f.chain(2, 0, column, row), std::make_pair(-16, 0)) << row << "," << column;
        }
}

// A picture width that is not a multiple of 16 is coded in whole
// macroblocks: the stored-vector rows cover every one (and the border).
TEST(MotionSearchSet, RowsCoverTheCodedWidth) {
    set_holder s(params_for(100, 100, 30, 0x7F), 1);
    EXPECT_EQ(s.rec(0, SHAPE_16x16)->row_len, 112 / 16 + 2);
    EXPECT_EQ(s.rec(0, SHAPE_4x4)->row_len, 112 / 4 + 2);
}
