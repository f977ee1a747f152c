#include "video_codec/encoder/mb_pair_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/motion_search.h"

using namespace vcodec;

namespace {

pixel_cost_fn sad16() { return enc_kernels_portable().sad[SHAPE_16x16]; }

// Writes `total` as a sum of byte values over the 16 samples of a line.
void spread(uint8_t* line, int total) {
    for (int i = 0; i < 16 && total > 0; ++i) {
        line[i] = static_cast<uint8_t>(total > 255 ? 255 : total);
        total -= line[i];
    }
}

// Where the pre-test finds the line below the pair.
enum class Below { in_place, copy, none };

// 33 lines: zero, except line 1 (the two fields differ by c) and line 32 or,
// for the picture's last pair row, line 31 (neighbouring lines of the top
// field differ by d). A copy of line 32 leaves another line in its place,
// as a run beside leaves its reconstruction there.
int pretest(int c, int d, Below below) {
    std::vector<uint8_t> lines(33 * 16, 0);
    std::vector<uint8_t> copy(16, 0);
    spread(&lines[16], c);
    const uint8_t* line_below = &lines[32 * 16];
    if (below == Below::none) {
        // Line 31 stands in for line 32 and also adds to c.
        spread(&lines[31 * 16], d);
        line_below = nullptr;
    } else if (below == Below::copy) {
        spread(copy.data(), d);
        std::fill(lines.begin() + 32 * 16, lines.end(), 200);
        line_below = copy.data();
    } else {
        spread(&lines[32 * 16], d);
    }
    int frame = -1, field = -1;
    const int ret = mbaff_field_pretest(lines.data(), 16, line_below, sad16(), &frame, &field);
    EXPECT_EQ(frame + field, 1);
    EXPECT_EQ(ret, frame);
    return field;
}

TEST(MbPairDecision, PretestThreshold) {
    struct {
        int c, d;
        int field;
    } cases[] = {
        {0, 0, 0},
        {64, 0, 0},
        {65, 0, 1},
        {65, 1, 0},
        {4000, 3935, 1},
        {4000, 3936, 0},
        {4000, 5000, 0},
        {40000, 0, 1},
        // Fields a moving camera set apart by a little more than the lines of
        // one field differ: field pairs code them better.
        {4000, 3000, 1},
        {1200, 1000, 1},
    };
    // The line below read in place or from a copy of it.
    for (const Below below : {Below::in_place, Below::copy})
        for (const auto& t : cases)
            EXPECT_EQ(pretest(t.c, t.d, below), t.field)
                << "c " << t.c << " d " << t.d << " copy " << (below == Below::copy);
}

TEST(MbPairDecision, PretestOnTheLastPairRowReadsNoLineBelow) {
    // With line 31 for line 32, d and c both take line 31's values.
    struct {
        int c, d;
        int field;
    } cases[] = {{4000, 0, 1}, {2000, 900, 1}, {0, 500, 0}};
    for (const auto& t : cases)
        EXPECT_EQ(pretest(t.c, t.d, Below::none), t.field) << t.c << " " << t.d;
}

// A 2x2-pair frame with its records, and a fake structure analysis.
struct MbPairDecide : ::testing::Test {
    static constexpr int kW = 2, kPairRows = 2;
    std::vector<mb_info> frame_mbs = std::vector<mb_info>(kW * 2 * kPairRows);
    std::vector<mb_info> top_mbs = std::vector<mb_info>(kW * kPairRows);
    std::vector<mb_info> bottom_mbs = std::vector<mb_info>(kW * kPairRows);
    std::vector<uint8_t> luma = std::vector<uint8_t>(32 * 64, 0);
    codec_picture pic{};
    slice_context slice{};
    mb_analysis_ctx ctx{};
    me_set* me = static_cast<me_set*>(::operator new(sizeof(me_set)));
    int32_t offsets[16] = {};

    struct calls {
        int32_t field_costs[2] = {100, 100};
        int32_t frame_costs[2] = {100, 100};
        std::vector<int> analysed;  // structures in call order
        int sync_calls = 0, sync_x = -1, sync_y = -1, sync_field = -1;
        const int32_t* offsets_in = nullptr;
    } c;

    MbPairDecide() {
        pic.y = luma.data();
        pic.luma_stride = 32;
        slice.cur_pic = &pic;
        slice.pic_width = 16 * kW;
        slice.frame_height = 32 * kPairRows;
        slice.mb_array = frame_mbs.data();
        slice.mb_array_top_field = top_mbs.data();
        slice.mb_array_bottom_field = bottom_mbs.data();
        slice.slice_type = 1;
        slice.blk_offset = offsets;
        ctx.me = me;
    }
    ~MbPairDecide() override { ::operator delete(me); }

    mbaff_pair_analyses table() {
        mbaff_pair_analyses a{};
        a.user = &c;
        a.sad16 = sad16();
        a.analyse = [](void* u, slice_context* s, mb_analysis_ctx*, int* list_mode, uint32_t,
                       int field, int32_t* top, int32_t* bottom) {
            auto* k = static_cast<calls*>(u);
            k->analysed.push_back(field);
            *list_mode = field;
            const int32_t* costs = field ? k->field_costs : k->frame_costs;
            *top = costs[0];
            *bottom = costs[1];
            // The RD trials point the block offsets at their work buffer.
            static const int32_t work[16] = {};
            s->blk_offset = work;
            return *top + *bottom;
        };
        a.sync_other = [](void* u, slice_context*, mb_analysis_ctx*, int x, int y, int field) {
            auto* k = static_cast<calls*>(u);
            ++k->sync_calls;
            k->sync_x = x;
            k->sync_y = y;
            k->sync_field = field;
        };
        return a;
    }

    // The pair's four records with one flag, -1 when they differ.
    int pair_flag(int px, int pr) {
        const mbaff_pair_records r = mbaff_pair_records_of(&slice, px, pr);
        const int f = r.frame[0]->field_mb;
        for (const mb_info* mb : {r.frame[1], r.field[0], r.field[1]})
            if (mb->field_mb != f) return -1;
        return f;
    }

    // Interlaced motion in pair (px, pr): the fields differ, each field is
    // smooth.
    void weave(int px, int pr) {
        for (int y = 0; y < 32; ++y)
            std::memset(&luma[(32 * pr + y) * 32 + 16 * px], y & 1 ? 200 : 20, 16);
    }
};

TEST_F(MbPairDecide, BothStructuresTheCheaperWinsAndEqualityKeepsFrame) {
    struct {
        int32_t field[2], frame[2];
        int want_field;
        int32_t want_total;
    } cases[] = {
        {{10, 20}, {15, 16}, 1, 30},
        {{15, 16}, {10, 20}, 0, 30},
        {{15, 15}, {10, 20}, 0, 30},  // equal totals
        {{-5, 3}, {0, 0}, 1, -2},
    };
    for (const auto& t : cases) {
        c = {};
        std::memcpy(c.field_costs, t.field, sizeof t.field);
        std::memcpy(c.frame_costs, t.frame, sizeof t.frame);
        int list_mode = 0;
        const int32_t total =
            mbaff_pair_decide_p(&slice, &ctx, &list_mode, PAIR_ANALYSE_BOTH, 1, 1, table());
        EXPECT_EQ(total, t.want_total);
        EXPECT_EQ(pair_flag(1, 1), t.want_field);
        EXPECT_EQ(me->pair_cost[0], (t.want_field ? t.field : t.frame)[0]);
        EXPECT_EQ(me->pair_cost[1], (t.want_field ? t.field : t.frame)[1]);
        // Field first, so the lists end in frame form.
        EXPECT_EQ(c.analysed, (std::vector<int>{1, 0}));
        EXPECT_EQ(list_mode, 0);
        EXPECT_EQ(c.sync_calls, 0);
    }
}

TEST_F(MbPairDecide, PretestPicksOneStructureAndSyncsTheOther) {
    weave(1, 0);
    struct {
        int px, pr;
        int want_field;
        int sync_x, sync_y;
    } cases[] = {
        {1, 0, 1, 16, 0},   // woven: field analysed, frame row of the pair
        {0, 1, 0, 0, 16},   // flat: frame analysed, field row of the pair
        {1, 1, 0, 16, 16},  // flat below a woven pair
    };
    for (const auto& t : cases) {
        c = {};
        c.field_costs[0] = c.field_costs[1] = 1;  // would win if analysed
        int list_mode = 0;
        const int32_t total = mbaff_pair_decide_b(&slice, &ctx, &list_mode, 0, t.px, t.pr, table());
        EXPECT_EQ(c.analysed, std::vector<int>{t.want_field});
        EXPECT_EQ(pair_flag(t.px, t.pr), t.want_field);
        EXPECT_EQ(total, t.want_field ? 2 : 200);
        EXPECT_EQ(c.sync_calls, 1);
        EXPECT_EQ(c.sync_field, t.want_field);
        EXPECT_EQ(c.sync_x, t.sync_x);
        EXPECT_EQ(c.sync_y, t.sync_y);
    }
}

// The encoder's own decision without PAIR_ANALYSE_BOTH: no analysis, the
// pre-test's structure wins (its costs are left to the coding). Asked for
// both structures without an analysis, the equal costs keep frame form.
TEST_F(MbPairDecide, WithoutAnalysisThePretestStructureWins) {
    weave(1, 0);
    struct {
        uint8_t slice_type;
        uint32_t flags;
        int px, pr;
        int want_field, want_syncs;
        int32_t want_total;
    } cases[] = {
        {1, 0, 1, 0, 1, 1, 0},
        {1, 0, 0, 1, 0, 1, 0},
        {2, 0, 1, 0, 1, 1, 0},
        {0, 0, 1, 0, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {1, PAIR_ANALYSE_BOTH, 1, 0, 0, 0, 2 * PAIR_NOT_ANALYSED},
        {0, PAIR_ANALYSE_BOTH, 1, 0, 0, 0, 2 * PAIR_NOT_ANALYSED},
    };
    for (const auto& t : cases) {
        c = {};
        slice.slice_type = t.slice_type;
        mbaff_pair_analyses a = table();
        a.analyse = nullptr;
        int list_mode = 0;
        const int32_t total =
            t.slice_type == 0
                ? mbaff_pair_decide_i(&slice, &ctx, &list_mode, t.flags, t.px, t.pr, a)
            : t.slice_type == 2
                ? mbaff_pair_decide_b(&slice, &ctx, &list_mode, t.flags, t.px, t.pr, a)
                : mbaff_pair_decide_p(&slice, &ctx, &list_mode, t.flags, t.px, t.pr, a);
        EXPECT_EQ(total, t.want_total);
        EXPECT_EQ(pair_flag(t.px, t.pr), t.want_field);
        EXPECT_EQ(c.sync_calls, t.want_syncs);
        if (t.want_syncs) {
            EXPECT_EQ(c.sync_field, t.want_field);
        }
    }
}

TEST_F(MbPairDecide, EntriesOfTheOtherSliceKindChangeNothing) {
    using entry = int32_t (*)(slice_context*, mb_analysis_ctx*, int*, uint32_t, int, int,
                              const mbaff_pair_analyses&);
    struct {
        int slice_type;
        entry fn;
    } cases[] = {
        {0, mbaff_pair_decide_p},
        {0, mbaff_pair_decide_b},
        {1, mbaff_pair_decide_i},
        {2, mbaff_pair_decide_i},
    };
    for (const auto& t : cases) {
        c = {};
        slice.slice_type = static_cast<uint8_t>(t.slice_type);
        for (mb_info& mb : frame_mbs) mb.field_mb = 7;
        me->pair_cost[0] = me->pair_cost[1] = 5;
        int list_mode = 0;
        EXPECT_EQ(t.fn(&slice, &ctx, &list_mode, PAIR_ANALYSE_BOTH, 0, 0, table()),
                  PAIR_NOT_ANALYSED);
        EXPECT_TRUE(c.analysed.empty());
        EXPECT_EQ(frame_mbs[0].field_mb, 7);
        EXPECT_EQ(me->pair_cost[0], 5);
    }
}

TEST_F(MbPairDecide, IntraPairsAndTheRdBlockOffsets) {
    slice.slice_type = 0;
    struct {
        int rd;
        bool offsets_back;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& t : cases) {
        c = {};
        c.field_costs[0] = 140;
        slice.blk_offset = offsets;
        ctx.rd_level_i = t.rd;
        int list_mode = 0;
        EXPECT_EQ(mbaff_pair_decide_i(&slice, &ctx, &list_mode, PAIR_ANALYSE_BOTH, 0, 1, table()),
                  200);
        EXPECT_EQ(pair_flag(0, 1), 0);
        EXPECT_EQ(c.sync_calls, 0);  // intra pairs keep no search records
        EXPECT_EQ(slice.blk_offset == offsets, t.offsets_back);
    }
}

// The other structure's records take the pair's vectors: field analysed
// (lists in field form) fills the frame records of both macroblocks, frame
// analysed fills the top- and bottom-field records; list-1 references come
// after list 0 and take the list-1 vectors.
TEST(MbPairSync, TheOtherStructureTakesThePairVectors) {
    orvh_enc_params p{};
    orvh_enc_default_params(&p);
    p.width = 32;
    p.height = 64;
    p.interlace_mode = 3;
    p.me_subdiv = 1;
    me_set* me = me_init(p, 4, enc_kernels_portable());
    ASSERT_NE(me, nullptr);
    for (auto& bank : me->banks)
        for (auto& group : bank)
            if (group[SHAPE_16x16].storage)
                me_slice_init(26, 64, nullptr, &group[SHAPE_16x16], nullptr);
    const packed_mv v[4] = {mv_pack(1, 2), mv_pack(3, 4), mv_pack(-5, 6), mv_pack(7, -8)};
    std::memcpy(me->pair_mv, v, sizeof v);
    mb_analysis_ctx ctx{};
    ctx.me = me;
    struct {
        int slice_type, nref0, nref1, field_analysed;
        int filled;  // references filled in the other structure
    } cases[] = {
        {1, 4, 0, 1, 2},  // four fields are two frames
        {1, 2, 0, 0, 4},  // two frames are four fields
        {2, 2, 2, 1, 2},  // one frame of each list
        {2, 1, 1, 0, 4},
    };
    for (const auto& t : cases) {
        for (auto& bank : me->banks)
            for (auto& group : bank)
                if (group[SHAPE_16x16].storage)
                    for (int r = 0; r < group[SHAPE_16x16].rows_held; ++r)
                        std::fill_n(group[SHAPE_16x16].rows[r], group[SHAPE_16x16].row_len - 1, 0u);
        slice_context slice{};
        slice.slice_type = static_cast<uint8_t>(t.slice_type);
        slice.num_ref_l0 = static_cast<int8_t>(t.nref0);
        slice.num_ref_l1 = static_cast<int8_t>(t.nref1);
        // Pair column 1, pair row 1: frame row 32, field row 16.
        me_pair_sync_other_structure(&slice, &ctx, 16, t.field_analysed ? 32 : 16,
                                     t.field_analysed);
        const int n0 = t.field_analysed ? t.nref0 / 2 : 2 * t.nref0;
        for (int r = 0; r < 8; ++r) {
            const packed_mv* want = r >= t.filled ? nullptr : &v[r < n0 ? 0 : 2];
            const char* where = t.field_analysed ? "frame" : "field";
            for (int m = 0; m < 2; ++m) {
                me_search_record* rec = t.field_analysed ? &me->banks[0][r][SHAPE_16x16]
                                                         : &me->banks[1 + m][r][SHAPE_16x16];
                if (!rec->storage) continue;
                const int row = t.field_analysed ? 1 + m * rec->rows_per_mb : 1;
                EXPECT_EQ(rec->rows[row][1], want ? want[m] : 0u)
                    << where << " ref " << r << " mb " << m << " case " << t.nref0 << t.nref1;
            }
        }
    }
    me_free(me);
}

}  // namespace
