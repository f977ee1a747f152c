// The temporal input denoiser: its soft-threshold tables, the block-edge
// tests and filters of its prediction, and whole picture sequences (an
// unchanged picture stays unchanged, noise on a still scene goes down without
// the scene drifting, a moving scene is followed).
#include "video_codec/encoder/denoiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace vcodec;

namespace {

TEST(DenoiserTables, SoftThresholdPoints) {
    struct point {
        int level;
        bool strong;
        int d, expected;
    };
    int16_t strong[511], mild[511];
    for (const point& p : std::vector<point>{
             // Level 4 (points 16, 32, 48): full pull below 16, half-way
             // from 16 to 31, fading to nothing at 48.
             {4, true, 0, 0},
             {4, true, 1, 1},
             {4, true, 16, 8},
             {4, true, 25, 13},
             {4, true, 31, 16},
             {4, true, 48, 0},
             {4, true, 100, 0},
             {4, true, 20, 10},
             {4, true, -20, -10},
             // Level 1 mild (b' 9, c' 18).
             {1, false, 8, 4},
             {1, false, 19, 0},
             {1, false, -8, -4},
         }) {
        dn_build_tables(dn_level_settings(p.level), strong, mild);
        EXPECT_EQ((p.strong ? strong : mild)[255 + p.d], p.expected)
            << p.level << " " << p.strong << " " << p.d;
    }
    // Every table is antisymmetric and never pulls past the prediction.
    for (int level = 1; level <= 6; ++level) {
        dn_build_tables(dn_level_settings(level), strong, mild);
        for (int d = 0; d <= 255; ++d)
            for (const int16_t* t : {strong, mild}) {
                EXPECT_EQ(t[255 - d], -t[255 + d]) << level << " " << d;
                EXPECT_GE(t[255 + d], 0) << level << " " << d;
                EXPECT_LE(t[255 + d], d) << level << " " << d;
            }
    }
}

TEST(DenoiserEdges, PredictionEdgesSharperThanTheSourceAreArtefacts) {
    // Flat source 100; prediction 100 left of the edge and `right` right of it.
    struct edge_case {
        int right, a;
        bool artefact;
    };
    for (const edge_case& c : std::vector<edge_case>{
             {130, 720, true}, {112, 288, true}, {108, 192, true}, {105, 120, false}}) {
        std::vector<uint8_t> pred(16 * 8, 100), src(16 * 8, 100);
        for (int j = 0; j < 8; ++j)
            for (int i = 8; i < 16; ++i) pred[j * 16 + i] = uint8_t(c.right);
        int32_t m[3];
        dn_edge_metrics_v(pred.data(), 16, src.data(), 16, 8, m);
        EXPECT_EQ(m[0], c.a) << c.right;
        EXPECT_EQ(m[1], 0);
        EXPECT_EQ(m[2], 0);
        EXPECT_EQ(dn_edge_is_artefact(m[0], m[1], m[2]) != 0, c.artefact) << c.right;
    }
    struct metric_case {
        int a, b, c;
        bool artefact;
    };
    for (const metric_case& c : std::vector<metric_case>{{179, 0, 0, false},
                                                         {400, 150, 150, true},
                                                         {399, 150, 150, false},
                                                         {700, 254, 254, true},
                                                         {700, 256, 0, false},
                                                         {700, 0, 256, false},
                                                         {255, 119, 99, true},
                                                         {255, 120, 99, false}})
        EXPECT_EQ(dn_edge_is_artefact(c.a, c.b, c.c) != 0, c.artefact) << c.a << " " << c.b;
}

TEST(DenoiserEdges, SmoothingFilters) {
    uint8_t line[8] = {100, 100, 100, 100, 130, 130, 130, 130};
    dn_smooth_strong(line + 4, 1);
    // A ramp between the outer samples.
    const uint8_t ramp[8] = {103, 107, 110, 113, 115, 119, 123, 126};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(line[i], ramp[i]) << i;
    uint8_t column[4 * 3] = {100, 0, 0, 100, 0, 0, 140, 0, 0, 140, 0, 0};
    dn_smooth_mild(column + 6, 3);  // every third byte: a column
    EXPECT_EQ(column[0], 102);
    EXPECT_EQ(column[3], 108);
    EXPECT_EQ(column[6], 130);
    EXPECT_EQ(column[9], 138);
}

// A textured still scene, optionally shifted right by `shift` samples.
struct scene {
    int w, h;
    std::vector<uint8_t> y, u, v;
    scene(int w_, int h_, int shift = 0) : w(w_), h(h_) {
        y.resize(size_t(w) * h);
        u.resize(size_t(w) * h / 4);
        v.resize(size_t(w) * h / 4);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                y[size_t(r) * w + x] =
                    uint8_t(128 + 60 * std::sin((x - shift) / 7.0) * std::cos(r / 9.0));
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w / 2; ++x) {
                u[size_t(r) * w / 2 + x] = uint8_t(110 + ((x - shift / 2) & 31));
                v[size_t(r) * w / 2 + x] = uint8_t(140 + (r & 15));
            }
    }
    void process(dn_state* dn) { dn_process_picture(dn, y.data(), u.data(), v.data(), w, w / 2); }
};

double mse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * double(a[i] - b[i]);
    return s / double(a.size());
}

double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += double(a[i]) - b[i];
    return s / double(a.size());
}

TEST(DenoiserPictures, UnchangedPicturesStayUnchangedAtEveryLevel) {
    for (int level = 1; level <= 6; ++level)
        for (int fields : {0, 1}) {
            dn_state* dn = dn_create(level - 1, 64, 48, fields, 1, 1);
            ASSERT_NE(dn, nullptr);
            const scene clean(64, 48);
            for (int n = 0; n < 4; ++n) {
                scene s = clean;
                s.process(dn);
                EXPECT_EQ(s.y, clean.y) << level << " " << fields << " " << n;
                EXPECT_EQ(s.u, clean.u) << level << " " << fields << " " << n;
                EXPECT_EQ(s.v, clean.v) << level << " " << fields << " " << n;
            }
            dn_free(dn);
        }
}

TEST(DenoiserPictures, NoiseOnAStillSceneGoesDownWithoutDrift) {
    constexpr int w = 96, h = 64, pictures = 300;
    const scene clean(w, h);
    struct level_case {
        int level;
        int skip_luma, skip_chroma;
        double gain;  // the filtered luma's error is at most this share of the input's
    };
    for (const level_case& c : std::vector<level_case>{
             {1, 0, 0, 0.8}, {2, 0, 0, 0.6}, {3, 0, 0, 0.6}, {4, 0, 0, 0.6}, {2, 1, 1, 1.0}}) {
        dn_state* dn = dn_create(c.level - 1, w, h, 0, !c.skip_luma, !c.skip_chroma);
        ASSERT_NE(dn, nullptr);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 4.0);
        double in_error = 0, out_error = 0, early = 0, bias = 0;
        for (int n = 0; n < pictures; ++n) {
            scene s = clean;
            for (uint8_t& p : s.y) p = uint8_t(std::clamp(p + std::lround(noise(rng)), 0l, 255l));
            const scene noisy = s;
            s.process(dn);
            if (c.skip_luma && c.skip_chroma) {
                EXPECT_EQ(s.y, noisy.y);
                continue;
            }
            if (n < 10) continue;
            const double e = mse(s.y, clean.y);
            in_error += mse(noisy.y, clean.y);
            out_error += e;
            if (n < 40) early = std::max(early, e);
            // No drift: late pictures are no further from the scene than the
            // early ones were.
            if (n >= pictures - 30) {
                EXPECT_LE(e, early * 1.2 + 0.5) << c.level << " picture " << n;
                bias = std::max(bias, std::fabs(mean_difference(s.y, clean.y)));
            }
        }
        if (!(c.skip_luma && c.skip_chroma)) {
            EXPECT_LT(out_error, in_error * c.gain) << c.level;
            EXPECT_LT(bias, 0.5) << c.level;
        }
        dn_free(dn);
    }
}

TEST(DenoiserPictures, MovingSceneIsFollowedNotSmeared) {
    constexpr int w = 96, h = 64;
    dn_state* dn = dn_create(1, w, h, 0, 1, 1);
    ASSERT_NE(dn, nullptr);
    for (int n = 0; n < 12; ++n) {
        const scene clean(w, h, 3 * n), before(w, h, 3 * n - 3);
        scene s = clean;
        s.process(dn);
        // Whole-sample motion is matched (only the edge the scene enters
        // from has no match): far from the error of an unmoved prediction.
        EXPECT_LT(mse(s.y, clean.y), 0.02 * mse(before.y, clean.y)) << n;
    }
    dn_free(dn);
}

TEST(DenoiserCreate, RefusesSizesItCannotFilter) {
    for (const auto& [w, h] :
         std::vector<std::pair<int, int>>{{8, 64}, {64, 8}, {72, 64}, {64, 40}})
        EXPECT_EQ(dn_create(1, w, h, 0, 1, 1), nullptr) << w << "x" << h;
    dn_state* dn = dn_create(1, 64, 48, 1, 1, 1);  // fields of 24 lines
    EXPECT_NE(dn, nullptr);
    dn_free(dn);
    dn_free(nullptr);
}

}  // namespace
