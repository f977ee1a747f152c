#include "video_codec/encoder/error_resilience.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vcodec;

namespace {

class ErState {
  public:
    ErState(int method, int width, int height, int loss, int fast = 3, int full = 10,
            int band = 0) {
        EXPECT_EQ(er_init(&er, 1, width, height, method, full, fast, band, loss), 0);
    }
    ~ErState() { er_free(&er); }
    ErState(const ErState&) = delete;
    ErState& operator=(const ErState&) = delete;
    er_state er;
};

TEST(ErrorResilience, RowPeriodFollowsTheExpectedLoss) {
    const struct {
        int loss, period;
    } cases[] = {{1, 3744}, {10, 368}, {50, 80}, {99, 32}, {0, -16}};
    for (const auto& c : cases) {
        ErState s(2, 64, 64, 5);
        er_set_expected_loss(&s.er, c.loss);
        EXPECT_EQ(s.er.row_period, c.period) << c.loss;
    }
}

TEST(ErrorResilience, SearchBandsOfThreeRowsInANineRowPicture) {
    ErState s(1, 64, 144, 1, 3, 10, 3);
    er_begin_picture(&s.er, 0, 1, 3, 1);
    const struct {
        int y, top, bottom;
    } cases[] = {{0, -8, 48},  {32, -8, 48},  {48, 48, 96},
                 {80, 48, 96}, {96, 96, 152}, {128, 96, 152}};
    for (const auto& c : cases) {
        int left, top, right, bottom;
        ASSERT_EQ(er_get_search_region(&s.er, 16, c.y, &left, &top, &right, &bottom), 1);
        EXPECT_EQ(top, c.top) << c.y;
        EXPECT_EQ(bottom, c.bottom) << c.y;
        EXPECT_EQ(left, -8);
        EXPECT_EQ(right, 64 + 8);
    }
    // Without a band, or without loss, the search is not limited.
    ErState open(1, 64, 144, 1);
    int l, t, r, b;
    EXPECT_EQ(er_get_search_region(&open.er, 0, 0, &l, &t, &r, &b), 0);
    er_begin_picture(&s.er, 0, 0, 3, 1);
    EXPECT_EQ(er_get_search_region(&s.er, 0, 0, &l, &t, &r, &b), 0);
}

TEST(ErrorResilience, PeriodicRowsRefreshEveryRowTwicePerCycle) {
    ErState s(2, 64, 720, 10);
    er_begin_picture(&s.er, 1, 10, 0, 1);  // I picture: phase before the first row
    EXPECT_EQ(s.er.row_phase, -16);
    int refreshed[45] = {};
    for (int pic = 0; pic < 46; ++pic) {
        er_begin_picture(&s.er, 0, 10, 0, 1);
        EXPECT_EQ(s.er.row_phase, 16 * pic);
        for (int row = 0; row < 45; ++row)
            if (er_scheduled_refresh(&s.er, 0, 16 * row)) ++refreshed[row];
    }
    for (int row = 0; row < 45; ++row) EXPECT_EQ(refreshed[row], 2) << row;
    er_begin_picture(&s.er, 0, 10, 0, 1);
    EXPECT_EQ(s.er.row_phase, 0);
}

TEST(ErrorResilience, FastAndFullTermsFallDueOnTheirPeriods) {
    ErState s(1, 64, 64, 1, 3, 10);
    std::vector<int> fast, full;
    for (int pic = 0; pic <= 20; ++pic) {
        er_begin_picture(&s.er, pic % 7 == 0, 1, 0, 1);
        if (s.er.fast_counter >= s.er.fast_period) fast.push_back(pic);
        if (s.er.full_counter >= s.er.full_period) full.push_back(pic);
    }
    EXPECT_EQ(fast, (std::vector<int>{3, 6, 9, 12, 15, 18}));
    EXPECT_EQ(full, (std::vector<int>{10, 20}));
    // Non-reference pictures do not advance the counters.
    const int counter = s.er.fast_counter;
    er_begin_picture(&s.er, 0, 1, 0, 0);
    EXPECT_EQ(s.er.fast_counter, counter);
}

// The full term's sweep reaches every band of rows once a period and each
// row again within a period, whichever way the motion turns it.
TEST(ErrorResilience, SweepReachesEveryRowWithinThePeriod) {
    constexpr int kRows = 23, kPeriod = 10, kPictures = 80;
    const struct {
        const char* name;
        int (*motion)(int picture);  // the sign of the vertical motion: > 0 sweeps up
    } cases[] = {
        {"sweeping down", [](int) { return -1; }},
        {"sweeping up", [](int) { return 1; }},
        {"turning every sweep", [](int n) { return (n / kPeriod) % 2 ? 1 : -1; }},
        {"turning every third picture", [](int n) { return (n / 3) % 2 ? 1 : -1; }},
        {"turning twice a sweep, off its start", [](int n) { return (n + 3) % 7 < 4 ? 1 : -1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErState s(1, 64, 16 * kRows, 1, 0, kPeriod);
        std::vector<int> last(kRows, -1);
        for (int n = 0; n < kPictures; ++n) {
            s.er.vertical_motion = c.motion(n);
            er_begin_picture(&s.er, 0, 1, 0, 1);
            int due = 0;
            for (int row = 0; row < kRows; ++row) {
                if (!er_band_due(&s.er, s.er.full_counter, kPeriod, 16 * row)) continue;
                ++due;
                if (last[size_t(row)] >= 0) {
                    EXPECT_LE(n - last[size_t(row)], kPeriod) << "row " << row << ", picture " << n;
                }
                last[size_t(row)] = n;
            }
            // A picture carries one band, two where the sweep turned.
            EXPECT_LE(due, 2 * ((kRows + kPeriod - 1) / kPeriod)) << "picture " << n;
        }
        // Each row is reached from the first sweep to the last.
        for (int row = 0; row < kRows; ++row)
            EXPECT_GE(last[size_t(row)], kPictures - kPeriod) << "row " << row;
    }
}

// A slice context positioned on one macroblock with its own vectors.
struct MotionMb {
    MotionMb() {
        std::memset(&mb, 0, sizeof mb);
        std::memset(&nb, 0, sizeof nb);
        std::memset(&slice, 0, sizeof slice);
        mb.mv_l0 = vectors;
        slice.cur_nb_ctx = &nb;
    }
    mb_info mb;
    packed_mv vectors[16] = {};
    mb_entropy_info nb;
    slice_context slice;
};

TEST(ErrorResilience, ThresholdsAreLearnedFromEightSampledMacroblocks) {
    for (int sampled : {7, 8}) {
        ErState s(1, 64, 64, 1);
        er_begin_picture(&s.er, 0, 1, 0, 1);
        MotionMb m;
        m.vectors[0] = mv_pack(3, 4);
        for (int i = 0; i < sampled; ++i) er_collect_motion_stats(&s.er, &m.mb, &m.slice);
        er_update_schedule(&s.er);
        if (sampled < 8) {
            EXPECT_EQ(s.er.vector_threshold, 24);
            EXPECT_EQ(s.er.difference_threshold, 32);
            EXPECT_EQ(s.er.thresholds_learned, 0);
        } else {
            // Percentile 0 at 1 % loss: no index exceeds the sample count.
            EXPECT_EQ(s.er.vector_threshold, 255);
            // Percentile 2 of eight samples (T = 8) is not exceeded either.
            EXPECT_EQ(s.er.difference_threshold, 255);
            EXPECT_EQ(s.er.thresholds_learned, 1);
        }
    }
}

// An intra macroblock is a refresh: once coded intra, whether cheaper or
// forced, and whatever motion its inter candidate showed, it is due for no
// further refresh. Marked for the fast term instead, every macroblock of a
// refreshed band was marked again by the band beside it (its vector
// differences are whole vectors there) and a pan stayed intra for good.
TEST(ErrorResilience, IntraMacroblockIsDueForNoFurtherRefresh) {
    struct intra_case {
        const char* name;
        bool (*decide)(er_state*, MotionMb&);
    } cases[] = {
        {"cheaper than inter",
         [](er_state* er, MotionMb& m) {
             return er_decide_intra(er, &m.mb, &m.slice, 0, 101, 100, false);
         }},
        {"forced with big motion",
         [](er_state* er, MotionMb& m) {
             er->big_motion = er->any_motion = 1;  // as the refresh check found
             return er_decide_intra(er, &m.mb, &m.slice, 0, 100, 1000, true);
         }},
        {"cheaper, rate-distortion path",
         [](er_state* er, MotionMb& m) {
             return er_decide_intra_rd(er, &m.mb, &m.slice, 0, 101, 100);
         }},
    };
    for (const intra_case& c : cases) {
        ErState s(1, 64, 64, 1);
        er_begin_picture(&s.er, 0, 1, 0, 1);
        MotionMb m;
        s.er.fast_map[0][0] = 2;
        s.er.full_map[0][0] = 1;
        EXPECT_TRUE(c.decide(&s.er, m)) << c.name;
        EXPECT_EQ(s.er.fast_map[0][0], 0) << c.name;
        EXPECT_EQ(s.er.full_map[0][0], 0) << c.name;
    }
}

// A macroblock moving with its neighbours is no big motion; beside intra
// neighbours, which offer no vector, its vector difference is the whole
// vector, which says nothing about motion unlike its neighbours'.
TEST(ErrorResilience, DifferencesBesideIntraNeighboursAreNoBigMotion) {
    const packed_mv pan = mv_pack(36, 10);
    for (const bool intra_neighbours : {false, true}) {
        ErState s(1, 64, 64, 1);
        er_begin_picture(&s.er, 0, 1, 0, 1);
        s.er.thresholds_learned = 1;
        s.er.vector_threshold = 255;
        s.er.difference_threshold = 32;
        MotionMb m;
        mb_info nbs[4];
        packed_mv nb_vectors[4][16];
        for (int k = 0; k < 4; ++k) {
            std::memset(&nbs[k], 0, sizeof nbs[k]);
            nbs[k].intra = intra_neighbours ? 1 : 0;
            nbs[k].mb_class = intra_neighbours ? 2 : 0;
            std::memset(nbs[k].ref_idx_l0, intra_neighbours ? -1 : 0, sizeof nbs[k].ref_idx_l0);
            for (packed_mv& v : nb_vectors[k]) v = intra_neighbours ? mv_pack(0, 0) : pan;
            nbs[k].mv_l0 = nb_vectors[k];
        }
        m.mb.nb_a = &nbs[0];
        m.mb.nb_b = &nbs[1];
        m.mb.nb_c = &nbs[2];
        m.mb.nb_d = &nbs[3];
        m.slice.unavail_mb = &nbs[3];
        for (packed_mv& v : m.vectors) v = pan;
        er_refresh_check(&s.er, &m.mb, &m.slice, 0);
        EXPECT_FALSE(s.er.big_motion) << (intra_neighbours ? "intra" : "inter") << " neighbours";
        EXPECT_TRUE(s.er.any_motion);
    }
}

TEST(ErrorResilience, RandomMethodRefreshesTheCentreAboutTwiceAsOftenAsTheEdges) {
    ErState s(3, 320, 320, 20);
    er_seed(&s.er, 12345);
    er_begin_picture(&s.er, 0, 20, 0, 1);
    int centre = 0, edge = 0;
    for (int i = 0; i < 20000; ++i) {
        centre += er_scheduled_refresh(&s.er, 160, 160) ? 1 : 0;
        edge += er_scheduled_refresh(&s.er, 0, 160) ? 1 : 0;
    }
    // 20 % at the centre, about half of it at the edge.
    EXPECT_NEAR(centre, 4000, 400);
    EXPECT_NEAR(edge, 2000, 300);
    // The same seed gives the same draws.
    ErState t(3, 320, 320, 20);
    er_seed(&t.er, 12345);
    er_begin_picture(&t.er, 0, 20, 0, 1);
    int again = 0;
    for (int i = 0; i < 20000; ++i) {
        again += er_scheduled_refresh(&t.er, 160, 160) ? 1 : 0;
        er_scheduled_refresh(&t.er, 0, 160);
    }
    EXPECT_EQ(again, centre);
}

TEST(ErrorResilience, SliceHintIsAlwaysZero) {
    ErState s(1, 64, 64, 1);
    int value = 7;
    EXPECT_EQ(er_slice_hint(&s.er, &value), 0);
    EXPECT_EQ(value, 0);
}

TEST(ErrorResilience, WithoutLossDecisionsAreThePlainCostComparison) {
    ErState s(1, 64, 64, 1);
    er_begin_picture(&s.er, 0, 0, 0, 1);
    MotionMb m;
    EXPECT_FALSE(er_decide_intra(&s.er, &m.mb, &m.slice, 0, 100, 100, false));
    EXPECT_TRUE(er_decide_intra(&s.er, &m.mb, &m.slice, 0, 101, 100, false));
    EXPECT_EQ(s.er.fast_map[0][0], 0);
}

TEST(ErrorResilience, BigMotionHoldsTheFastCellSaturated) {
    ErState s(1, 64, 64, 50, 100, 10);
    er_begin_picture(&s.er, 0, 50, 0, 1);
    MotionMb m;
    er_mark_mb(&s.er, &m.mb, true, true, false);
    // hold factor 4 x fast period 100 does not fit a byte.
    EXPECT_EQ(s.er.fast_map[0][0], 255);
    er_mark_mb(&s.er, &m.mb, false, false, false);
    EXPECT_EQ(s.er.fast_map[0][0], 254);
    EXPECT_EQ(s.er.full_map[0][0], 1);
    er_mark_mb(&s.er, &m.mb, false, false, true);
    EXPECT_EQ(s.er.full_map[0][0], 0);
}

}  // namespace
