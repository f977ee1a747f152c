#include "video_codec/encoder/ratecontrol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

using namespace vcodec;

namespace {

rc_params vbr_params(int32_t kbps, int32_t fps) {
    rc_params p{};
    p.type = 1;
    p.kbps = kbps;
    p.qp_intra = 30;
    p.qp_modulation = 1;
    p.scene_detect = 70;
    p.qp_delta_p = 4;
    p.qp_delta_b = 4;
    p.auto_qp = 1;
    p.vbr_delay_ms = 500;
    p.frame_rate_x10000 = fps * 10000;
    p.mb_update = 11;
    return p;
}

struct rc_holder {
    rc_ops ops{};
    rc_holder(const rc_params& p, int w = 176, int h = 144, const preanalysis_state* pa = nullptr,
              int keyframes = 300, int interlace = 0) {
        EXPECT_EQ(rc_create(&ops, pa, p, w, h, interlace, keyframes, 0), 0);
    }
    ~rc_holder() {
        if (ops.state) ops.destroy(ops.state);
    }
    rc_state* st() { return ops.state; }
};

TEST(RateControlModel, QpFromBitsAndCorrection) {
    struct bits_case {
        int32_t bits, qp;
    } cases[] = {{15, 43},  {16, 42},  {17, 41},  {19, 40},  {26, 37},  {99, 25},    {100, 24},
                 {269, 17}, {270, 16}, {308, 16}, {309, 15}, {526, 10}, {100000, 10}};
    for (const auto& c : cases) EXPECT_EQ(rc_qp_from_bits(c.bits), c.qp) << c.bits;
    EXPECT_EQ(rc_qp_correction(100, -8), (-8 * 16 + 64) >> 7);
    EXPECT_EQ(rc_qp_correction(1000, 128), (128 * 4 + 64) >> 7);
    EXPECT_EQ(rc_qp_correction(250, -180), (-180 * 9 + 64) >> 7);
    EXPECT_EQ(clamp_qp(3), 12);
    EXPECT_EQ(clamp_qp(60), 51);
}

TEST(RateControlModel, ConfigurationClampsRatesAndKeyFrameIntervals) {
    struct rate_case {
        int32_t kbps, expected;
    } rates[] = {{2, 4}, {200000, 120000}, {500, 500}};
    for (const auto& r : rates) {
        rc_holder rc(vbr_params(r.kbps, 15));
        EXPECT_EQ(rc.st()->bitrate, r.expected);
    }
    rc_holder k300(vbr_params(500, 15), 176, 144, nullptr, 300);
    for (int keyframes : {0, 500, -3}) {
        rc_holder rc(vbr_params(500, 15), 176, 144, nullptr, keyframes);
        EXPECT_EQ(rc.st()->model.p_share, k300.st()->model.p_share) << keyframes;
        EXPECT_EQ(rc.st()->model.window, k300.st()->model.window) << keyframes;
    }
    EXPECT_EQ(k300.st()->model.p_share, 2048 - 7);  // I share (300 + 2047) / 300 = 7
    EXPECT_EQ(k300.st()->model.window, 15);         // the rounded frame rate
    EXPECT_EQ(k300.st()->model.p_weight, 512);
    EXPECT_EQ(k300.st()->model.budget, 500 * 12500 / 1500);
}

TEST(RateControlModel, AutoQpStartsFromTheModelWithATwentyWideWindow) {
    rc_holder rc(vbr_params(100, 15));
    rc_state* st = rc.st();
    const int32_t h = clamp_qp(rc_model_qp(st, 180) + 4);
    EXPECT_EQ(st->current_qp, h);
    EXPECT_EQ(st->qp_per_type[RC_P], h);
    EXPECT_EQ(st->qp_per_type[RC_I], h - 4);
    EXPECT_EQ(st->qp_low, clamp_qp(h - 10));
    EXPECT_EQ(st->qp_high, clamp_qp(h + 10));
    EXPECT_EQ(st->reference_activity, 180);
    EXPECT_EQ(st->half_window, 250);
    EXPECT_EQ(st->levels.size(), 5u);
    EXPECT_EQ(st->levels[0], st->buffer_target / 100 * 32);
}

TEST(RateControlModel, FixedWindowOfTwelveWithoutAutoQp) {
    rc_params p = vbr_params(500, 15);
    p.auto_qp = 0;
    rc_holder rc(p);
    EXPECT_EQ(rc.st()->qp_low, 12);
    EXPECT_EQ(rc.st()->qp_high, 12);
    EXPECT_EQ(rc.st()->reference_activity, -1);
    rc_picture pic{};
    pic.forced_qp = -1;
    EXPECT_EQ(rc.ops.picture_qp(rc.st(), RC_P, &pic), 12);
    EXPECT_EQ(rc.ops.picture_qp(rc.st(), RC_I, &pic), 12);
    EXPECT_EQ(rc.ops.picture_qp(rc.st(), RC_B, &pic), 20);
}

TEST(RateControlModel, BitrateChangeKeepsTheLevelsAndMovesTheTarget) {
    rc_params p = vbr_params(1000, 15);
    p.type = 2;
    p.cbr_delay_ms = 0;  // below 500: 1000 ms
    rc_holder rc(p);
    rc_state* st = rc.st();
    EXPECT_EQ(st->half_window, 500);
    const std::vector<int64_t> levels = st->levels;
    EXPECT_EQ(levels.size(), 8u);
    EXPECT_EQ(rc.ops.set_bitrate(&rc.ops, 200), 0);
    EXPECT_EQ(st->levels, levels);
    EXPECT_EQ(st->buffer_target, 200 * 500 / 8);
    EXPECT_EQ(st->model.budget, 200 * 12500 / 1500);
}

TEST(RateControlModel, ZeroRatesNeverDivideByZero) {
    rc_params p = vbr_params(4, 15);
    p.frame_rate_x10000 = 50;  // below 100: clamped
    rc_holder rc(p);
    EXPECT_EQ(rc.st()->frame_rate, 100);
    // The rounded frame rate is 0 here; the model window is still one picture.
    EXPECT_EQ(rc.st()->model.window, 1);
    rc_picture first{};
    first.slice_type = RC_P;
    first.qp = 30;
    first.first_field_bits = -1;
    rc.ops.picture_done(rc.st(), 4000, RC_P, &first, 0, 0);
    EXPECT_EQ(rc.st()->model.counted, 0);  // the window closed and restarted
    p.frame_rate_x10000 = 2000000000;      // a budget of 0 bytes becomes 1
    EXPECT_EQ(rc.ops.configure(&rc.ops, p, 0, 300, 0), 0);
    EXPECT_EQ(rc.st()->model.budget, 1);
    EXPECT_GT(rc_target_bytes(rc.st(), RC_I), 0);
    rc_picture pic{};
    pic.forced_qp = -1;
    EXPECT_GE(rc.ops.picture_qp(rc.st(), RC_P, &pic), 12);
}

TEST(RateControlModel, ConstantQpTypeUsesTheQpOfEachType) {
    rc_params p = vbr_params(500, 15);
    p.type = 0;
    rc_holder rc(p);
    rc_picture pic{};
    pic.forced_qp = 20;  // not consulted
    EXPECT_EQ(rc.ops.picture_qp(rc.st(), RC_I, &pic), 30);
    EXPECT_EQ(rc.ops.picture_qp(rc.st(), RC_P, &pic), 34);
    EXPECT_EQ(rc.ops.picture_qp(rc.st(), RC_B, &pic), 38);
    EXPECT_EQ(rc.ops.drain(rc.st(), 1), 0);
    EXPECT_EQ(rc.ops.picture_done(rc.st(), 1000, RC_P, &pic, 0, 0), 0);
}

// ---- Accounting after a picture ----

// Runs one P picture of `bytes` through the accounting with the buffer set so
// that the level lookup sees `level_x` bytes; returns the QP change. The
// picture comes after the first second unless `in_first_second`.
int32_t qp_change(rc_holder& rc, int64_t bytes, int64_t level_x, bool in_first_second = false) {
    rc_state* st = rc.st();
    st->pictures_seen = in_first_second ? 1 : 100;
    const int64_t target = rc_target_bytes(st, RC_P);
    st->model.average[RC_P] = target;
    st->level_bias = 2 * target;  // no further bias this picture
    st->fullness = level_x - st->level_bias - bytes;
    st->current_qp = 30;
    rc_picture pic{};
    pic.slice_type = RC_P;
    pic.qp = 30;
    pic.first_field_bits = -1;
    rc.ops.picture_done(st, bytes * 8, RC_P, &pic, 0, 0);
    return st->current_qp - 30;
}

TEST(RateControlAccounting, SizeAndLevelDecideTheQpStep) {
    rc_params p = vbr_params(500, 15);
    p.auto_qp = 0;
    p.qp_min = 12;
    p.qp_max = 51;
    rc_holder rc(p);
    const int64_t target = rc_target_bytes(rc.st(), RC_P);
    const std::vector<int64_t>& l = rc.st()->levels;
    struct step_case {
        const char* name;
        int64_t bytes, level_x;
        int32_t dq;
        bool in_first_second = false;
    } cases[] = {
        {"on target, empty buffer", target, 0, 0},
        {"on target, level +1", target, l[0], 1},
        {"on target, level -1", target, -1, 0},
        {"on target, level -2", target, -l[0], 0},
        {"on target, level -3", target, -l[1], -1},
        {"on target, beyond the last level", target, l[4] * 2, 2},
        {"twenty times the target", 20 * target, 0, 3},  // d1 5
        // A = T / 16: A, 3A / 2 and (through the truncations) 2A lie below S: d1 -3.
        {"nothing coded", 0, 0, -2},
        {"a fifth of the target, level +2", target / 5, l[1], 0},
        // In the first second a cheap picture lowers the QP by 3 for each
        // halving of the target it fell short, up to two, whatever buffer
        // level the I picture left.
        {"first second: a third of the target, level +2", target / 3, l[1], -3, true},
        {"first second: a fifth of the target, level +2", target / 5, l[1], -6, true},
        {"first second: nothing coded", 0, 0, -6, true},
        {"first second: on target, level +2", target, l[1], 1, true},
        {"first second: twice the target", 2 * target, 0, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qp_change(rc, c.bytes, c.level_x, c.in_first_second), c.dq) << c.name;
}

TEST(RateControlAccounting, FieldPairsAccountOnceAndSkipsRaiseTheQpByTwo) {
    rc_params p = vbr_params(500, 15);
    p.type = 2;
    p.auto_qp = 0;
    p.qp_min = 12;
    p.qp_max = 51;
    rc_holder rc(p);
    rc_state* st = rc.st();
    rc_picture pic{};
    pic.slice_type = RC_P;
    pic.qp = 30;
    pic.first_field_bits = -1;
    st->current_qp = 30;
    EXPECT_EQ(rc.ops.picture_done(st, 8000, RC_P, &pic, 0, 1), 0);
    EXPECT_EQ(pic.first_field_bits, 8000);
    EXPECT_EQ(st->fullness, 0);
    rc.ops.picture_done(st, 8000, RC_P, &pic, 0, 2);
    EXPECT_EQ(st->fullness, 2000);

    st->current_qp = 25;
    st->fullness = st->buffer_target + 1;
    EXPECT_LT(rc.ops.drain(st, 0), 0);
    rc.ops.picture_done(st, 100, RC_P, &pic, 1, 0);
    EXPECT_EQ(st->current_qp, 27);
}

TEST(RateControlAccounting, SegmentsForEverySliceAndTheIntraCap) {
    rc_params p = vbr_params(500, 15);
    p.qp_modulation = 0;
    rc_holder rc(p);
    rc_state* st = rc.st();
    rc_input_picture in{nullptr, 0, false, true, -1, 0};
    rc_picture* pic = rc.ops.new_picture(st, &in, nullptr);
    rc.ops.picture_qp(st, RC_P, pic);
    std::vector<rc_segment*> segments;
    for (int s = 0; s < 12; ++s) {
        segments.push_back(rc.ops.begin_segment(st, pic, 0, 8, nullptr));
        EXPECT_EQ(rc.ops.mb_qp(st, 0, 0, segments.back()), pic->qp);
    }
    EXPECT_EQ(pic->segments.size(), 12u);
    int32_t out = 0;
    EXPECT_EQ(rc_intra_qp_cap(40, &out, segments[0]), 1);
    EXPECT_EQ(out, 37);
    EXPECT_EQ(segments[0]->qp_sum, pic->qp + 37 - 40);
    EXPECT_EQ(rc_intra_qp_cap(30, &out, segments[1]), 0);
    EXPECT_EQ(out, 30);
    for (rc_segment* s : segments) rc.ops.free_segment(s);
    pic->segments.clear();
    rc.ops.release_picture(st, pic);
}

TEST(RateControlAccounting, HighRatesOnSmallPicturesKeepTheirBudgetsInSixtyFourBits) {
    const int w = 64, h = 64;
    preanalysis_state pa{};
    ASSERT_EQ(pa_create(&pa, 2, 0, 1, 1, 0, w, h, 1), 0);
    std::vector<uint8_t> luma(size_t(w) * h);
    for (int i = 0; i < w * h; ++i) luma[i] = uint8_t((i * 7) ^ (i >> 6));
    const int32_t ring = pa_analyse_picture(&pa, luma.data(), w, 0);
    rc_params p = vbr_params(120000, 1);  // one picture a second: 15 MB a picture
    p.vbr_delay_ms = 8000;                // a buffer that holds the I picture's target
    {
        rc_holder rc(p, w, h, &pa);
        rc_state* st = rc.st();
        EXPECT_EQ(st->model.budget, int64_t(120000) * 12500 / 100);
        rc_input_picture in{luma.data(), w, true, true, -1, ring};
        std::unique_ptr<rc_picture> pic(rc.ops.new_picture(st, &in, nullptr));
        rc_segment* seg = rc.ops.begin_segment(st, pic.get(), 0, 16, nullptr);
        const int64_t bits = 8 * rc_target_bytes(st, RC_I);
        const int64_t per_mb = (bits + 8) / 16;
        const int64_t mean = std::max<int64_t>((8 + pa.records[ring].parts[0].best_total) / 16, 1);
        EXPECT_GT(per_mb * 1024, int64_t(INT32_MAX));
        EXPECT_EQ(seg->bits_per_cost, per_mb * 1024 / mean);
        EXPECT_EQ(seg->bits_per_mb, int32_t(std::min<int64_t>(per_mb, INT32_MAX)));
        rc.ops.update_segment(st, 8, 1000, seg);
        EXPECT_GT(seg->expected_bits, 0);
        EXPECT_GE(seg->qp_offset, -15);
        rc.ops.free_segment(seg);
        pic->segments.clear();
    }
    pa_free(&pa);
}

TEST(RateControlAccounting, ACheapSliceLowersItsQpOnlyBelowTheDrainLine) {
    const int w = 176, h = 144;
    preanalysis_state pa{};
    ASSERT_EQ(pa_create(&pa, 2, 0, 1, 1, 0, w, h, 1), 0);
    std::vector<uint8_t> luma(size_t(w) * h);
    for (int i = 0; i < w * h; ++i) luma[i] = uint8_t((i * 7) ^ (i >> 5));
    const int32_t ring = pa_analyse_picture(&pa, luma.data(), w, 0);
    {
        rc_holder rc(vbr_params(500, 15), w, h, &pa);
        rc_state* st = rc.st();
        rc_input_picture in{luma.data(), w, false, true, -1, ring};
        std::unique_ptr<rc_picture> pic(rc.ops.new_picture(st, &in, nullptr));
        rc.ops.picture_qp(st, pic->slice_type, pic.get());
        const int mbs = (w / 16) * (h / 16);
        for (const int64_t fullness : {int64_t{0}, int64_t{-500}, int64_t{1}, st->buffer_target}) {
            st->fullness = fullness;
            rc_segment* seg = rc.ops.begin_segment(st, pic.get(), 0, mbs, nullptr);
            // The whole slice for a tenth of what it was expected to cost.
            rc.ops.update_segment(st, mbs, seg->bits_per_mb * mbs / 10, seg);
            if (fullness <= 0)
                EXPECT_LT(seg->qp_offset, 0) << fullness;
            else
                EXPECT_EQ(seg->qp_offset, 0) << fullness;
            rc.ops.free_segment(seg);
            pic->segments.clear();
        }
    }
    pa_free(&pa);
}

TEST(RateControlAccounting, ForcedQpIsRecordedForTheMacroblocks) {
    rc_params p = vbr_params(500, 15);
    p.qp_modulation = 0;
    rc_holder rc(p);
    rc_state* st = rc.st();
    rc_input_picture in{nullptr, 0, false, true, 20, 0};
    std::unique_ptr<rc_picture> pic(rc.ops.new_picture(st, &in, nullptr));
    EXPECT_EQ(rc.ops.picture_qp(st, RC_P, pic.get()), 20);
    rc_segment* seg = rc.ops.begin_segment(st, pic.get(), 0, 99, nullptr);
    EXPECT_EQ(rc.ops.mb_qp(st, 3, 2, seg), 20);
    rc.ops.free_segment(seg);
    in.forced_qp = 0;
    rc.ops.new_picture(st, &in, pic.get());
    EXPECT_EQ(rc.ops.picture_qp(st, RC_P, pic.get()), 0);
}

// ---- Scene change, fades and activity ----

// A pre-analysis with one frame record whose intra total sets the activity.
struct fake_preanalysis {
    preanalysis_state st{};
    preanalysis_record record{};
    std::vector<int16_t> map;
    fake_preanalysis(int w, int h) : map(size_t(w / 16) * (h / 16), 0) {
        st.ring_size = 1;
        st.records = &record;
        st.mbs_across = w / 16;
        st.mbs_down = h / 16;
        record.parts[0].intra_map = map.data();
    }
    void set_activity(int activity) {  // activity = 4 x mean intra cost
        const int mbs = int(map.size());
        record.parts[0].intra_total = activity * mbs / 4;
    }
};

enum picture_kind { kFlat50, kFlat120, kTwoPeaks };

std::vector<uint8_t> luma_of(picture_kind kind, int w, int h) {
    std::vector<uint8_t> luma(size_t(w) * h);
    for (int i = 0; i < w * h; ++i)
        luma[i] = kind == kFlat50 ? 50 : kind == kFlat120 ? 120 : (i % w < w / 2 ? 0 : 255);
    return luma;
}

struct scene_run {
    static constexpr int w = 64, h = 96;
    fake_preanalysis pa{w, h};
    rc_holder rc;
    std::unique_ptr<rc_picture> record;  // one record reused for every picture
    explicit scene_run(int scene_detect)
        : rc(
              [&] {
                  rc_params p = vbr_params(500, 15);
                  p.scene_detect = scene_detect;
                  return p;
              }(),
              w, h, &pa.st) {}
    // Returns the picture's record after submission.
    rc_picture* submit(picture_kind kind, int activity = 180) {
        pa.set_activity(activity);
        const std::vector<uint8_t> luma = luma_of(kind, w, h);
        rc_input_picture in{luma.data(), w, false, true, -1, 0};
        rc_picture* pic = rc.ops.new_picture(rc.st(), &in, record.get());
        if (!record) record.reset(pic);
        return pic;
    }
};

TEST(RateControlScene, FirstPictureAndThreePicturesOfIHoldOff) {
    scene_run run(70);
    EXPECT_EQ(run.submit(kFlat50)->slice_type, RC_I);  // no previous histogram
    EXPECT_EQ(run.rc.ops.scene_flag(run.rc.st(), run.record.get()), 1);
    const picture_kind alternating[] = {kTwoPeaks, kFlat50, kTwoPeaks};
    for (picture_kind k : alternating) {
        rc_picture* pic = run.submit(k);
        EXPECT_EQ(pic->scene_change, 0);
        EXPECT_EQ(pic->slice_type, RC_P);
    }
    EXPECT_EQ(run.submit(kFlat50)->scene_change, 1);  // the fourth picture after the I picture
}

TEST(RateControlScene, SceneDetectZeroNeedsMoreThanAFullHistogramChange) {
    scene_run run(0);
    run.submit(kFlat50);
    for (int i = 0; i < 3; ++i) run.submit(kFlat50);
    // An activity jump alone does nothing at threshold 0.
    EXPECT_EQ(run.submit(kFlat50, 400)->scene_change, 0);
    for (int i = 0; i < 3; ++i) run.submit(kFlat50);
    // 50 -> 120 moves every counted sample (D = 133 %) but keeps the split
    // counts: a fade, no scene change.
    rc_picture* fade = run.submit(kFlat120);
    EXPECT_EQ(fade->fade, 1);
    EXPECT_EQ(fade->scene_change, 0);
    for (int i = 0; i < 3; ++i) run.submit(kFlat120);
    EXPECT_EQ(run.submit(kTwoPeaks)->scene_change, 1);  // the same record, reused
}

TEST(RateControlScene, SceneDetectSeventyFadesCountOnlyWithAnActivityJump) {
    scene_run run(70);
    run.submit(kFlat50);
    for (int i = 0; i < 3; ++i) run.submit(kFlat50);
    rc_picture* fade = run.submit(kFlat120);
    EXPECT_EQ(fade->fade, 1);
    EXPECT_EQ(fade->scene_change, 0);
    EXPECT_EQ(run.submit(kFlat50, 180 + 128)->scene_change, 1);  // fade plus jump
    for (int i = 0; i < 3; ++i) run.submit(kFlat50, 308);
    EXPECT_EQ(run.submit(kFlat50, 308 - 127)->scene_change, 0);  // no jump
    for (int i = 0; i < 3; ++i) run.submit(kFlat50, 181);
    rc_picture* jump = run.submit(kFlat50, 181 + 128);  // the same histogram
    EXPECT_EQ(jump->scene_change, 1);
    EXPECT_EQ(jump->qp_delta_request,
              rc_qp_correction(int32_t((8 * rc_target_bytes(run.rc.st(), RC_I) + 12) / 24), 128));
}

TEST(RateControlScene, BPicturesLeaveTheReferenceState) {
    scene_run run(70);
    run.submit(kFlat50, 200);
    const std::vector<uint8_t> luma = luma_of(kTwoPeaks, scene_run::w, scene_run::h);
    run.pa.set_activity(500);
    rc_input_picture in{luma.data(), scene_run::w, false, false, -1, 0};
    rc_picture b{};
    run.rc.ops.new_picture(run.rc.st(), &in, &b);
    EXPECT_EQ(b.slice_type, RC_B);
    EXPECT_EQ(b.qp_delta_request, 0);
    EXPECT_EQ(run.rc.st()->reference_activity, 200);
    EXPECT_EQ(run.rc.st()->previous_histogram.counts[50], uint32_t(64 * 64));
}

// A coder whose first I picture takes 8 + 0.4 x activity bits per
// macroblock at QP 34, halving every 6 QP up: what camera pictures, test
// patterns and fractals take at 1280x720.
int64_t first_picture_bytes(int32_t activity, int32_t qp, int32_t mbs) {
    return int64_t(mbs * (8 + 0.4 * activity) * std::pow(2.0, (34 - qp) / 6.0) / 8);
}

TEST(RateControlScene, TheFirstPictureOpensFromItsMeasuredActivity) {
    const int w = 1280, h = 720, mbs = w * h / 256;
    fake_preanalysis pa(w, h);
    const std::vector<uint8_t> luma(size_t(w) * h, 90);
    for (int kbps : {600, 1200, 2400, 4800}) {
        int32_t previous_qp = 0;
        // A flat test pattern, a fractal, a camera picture with noise, a hard one.
        for (int activity : {40, 137, 335, 700}) {
            rc_params p = vbr_params(kbps, 15);
            p.scene_detect = 0;
            rc_holder rc(p, w, h, &pa.st);
            rc_state* st = rc.st();
            pa.set_activity(activity);
            rc_input_picture in{luma.data(), w, true, true, -1, 0};
            std::unique_ptr<rc_picture> pic(rc.ops.new_picture(st, &in, nullptr));
            const int32_t qp = rc.ops.picture_qp(st, RC_I, pic.get());
            // Not so far below the buffer window that a QP 2 lower would
            // still fit: the first second is not thrown away.
            if (qp > 14) {
                EXPECT_GT(first_picture_bytes(activity, qp - 2, mbs), st->buffer_target)
                    << kbps << " kbit/s, activity " << activity;
            }
            EXPECT_GE(qp, previous_qp) << "a harder first picture opens higher";
            previous_qp = qp;
            // The P pictures start no higher than its P QP, inside the window.
            EXPECT_LE(st->current_qp, clamp_qp(qp + 4));
            EXPECT_LE(st->qp_low, st->current_qp);
            EXPECT_GE(st->qp_high, st->current_qp);
        }
    }
}

TEST(RateControlScene, AFirstPictureWithoutPreAnalysisKeepsTheStartQp) {
    rc_holder rc(vbr_params(500, 15));  // its activity reads 0, far below the typical 180
    rc_state* st = rc.st();
    const int32_t start = st->current_qp;
    const std::vector<uint8_t> luma(176 * 144, 50);
    rc_input_picture in{luma.data(), 176, true, true, -1, 0};
    std::unique_ptr<rc_picture> first(rc.ops.new_picture(st, &in, nullptr));
    EXPECT_FALSE(first->activity_measured);
    EXPECT_EQ(first->qp_delta_request, 0);
    EXPECT_EQ(rc.ops.picture_qp(st, RC_I, first.get()), clamp_qp(start - 4));
    EXPECT_EQ(st->current_qp, start);
}

TEST(RateControlScene, PicturesAfterTheFirstAreMeasuredAgainstIt) {
    scene_run run(70);
    rc_picture* first = run.submit(kFlat50, 40);
    EXPECT_EQ(first->unmeasured, 1);
    for (int i = 0; i < 3; ++i) run.submit(kFlat50, 40);
    rc_picture* easier = run.submit(kFlat50, 40 - 100);
    EXPECT_EQ(easier->unmeasured, 0);
    EXPECT_LT(easier->qp_delta_request, 0);
    // A first picture harder than typical raises the start QP.
    scene_run hard(70);
    EXPECT_GT(hard.submit(kFlat50, 400)->qp_delta_request, 0);
}

TEST(RateControlModel, AnIPictureTargetsAtMostTheBufferWindow) {
    for (int fps : {5, 7, 15, 30}) {
        rc_holder rc(vbr_params(300, fps), 640, 480);
        rc_state* st = rc.st();
        EXPECT_EQ(st->buffer_target, 300 * 250 / 8);
        // Four P pictures' worth, unless the window holds less.
        const int64_t share = (st->model.budget * 8113 + 1024) / 2048;
        EXPECT_EQ(rc_target_bytes(st, RC_I), std::min(share, st->buffer_target)) << fps;
        EXPECT_EQ(st->model.average[RC_I], rc_target_bytes(st, RC_I)) << fps;
    }
}

TEST(RateControlScene, SmallPicturesHaveAnEmptyHistogram) {
    rc_holder rc(vbr_params(500, 15), 64, 32);
    rc_histogram h{};
    std::vector<uint8_t> luma(64 * 32, 9);
    rc.st()->has_previous_histogram = true;
    rc.st()->previous_histogram = rc_histogram{};
    EXPECT_EQ(rc_histogram_result(rc.st(), &h, luma.data(), 64), 0);
    for (uint32_t c : h.counts) ASSERT_EQ(c, 0u);
}

// ---- Closed loop against a synthetic coder ----

// bits(QP, complexity): each 6 QP halve the bits; the complexity of a
// macroblock is its pre-analysis cost (intra for I pictures, best otherwise).
struct closed_loop {
    static constexpr int w = 176, h = 144, fps = 15;
    preanalysis_state pa{};
    rc_holder rc;
    rc_picture* record = nullptr;
    rc_segment* segment = nullptr;
    double scale = 8.0;
    int index = 0;
    int mb_update = 11;
    int64_t total_bits = 0;
    struct picture_result {
        int qp;
        bool skipped;
        int64_t bits;
        int32_t filler;
    };

    explicit closed_loop(const rc_params& p)
        : rc((pa_create(&pa, 2, 0, 1, 1, 0, w, h, 1), p), w, h, &pa), mb_update(p.mb_update) {}
    ~closed_loop() {
        rc.ops.free_segment(segment);
        if (record) record->segments.clear();
        rc.ops.release_picture(rc.st(), record);
        pa_free(&pa);
    }

    picture_result step() {
        std::vector<uint8_t> luma(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = x + 2 * index, sy = y + index;
                luma[y * w + x] = uint8_t(128 + 60 * std::sin(sx / 11.0) * std::cos(sy / 15.0) +
                                          20 * std::sin((sx - sy) / 5.0));
            }
        const int32_t ring = pa_analyse_picture(&pa, luma.data(), w, 0);
        rc_input_picture in{luma.data(), w, index == 0, true, -1, ring};
        rc_state* st = rc.st();
        record = rc.ops.new_picture(st, &in, record);
        const int64_t room = rc.ops.drain(st, 1);
        const bool skipped = (st->type == 2 || st->type == 3) && room < 0;
        const int32_t type = record->slice_type;
        const int qp = rc.ops.picture_qp(st, type, record);
        int64_t bits = 0;
        if (skipped) {
            bits = 8 * 12;  // a slice header and skip runs
        } else {
            const pa_part& part = pa.records[ring].parts[0];
            const int16_t* cost = type == RC_I ? part.intra_map : part.best_map;
            segment = rc.ops.begin_segment(st, record, 0, pa.mbs_across * pa.mbs_down, segment);
            int64_t interval_bits = 0;
            int interval = 0;
            for (int my = 0, i = 0; my < pa.mbs_down; ++my)
                for (int mx = 0; mx < pa.mbs_across; ++mx, ++i) {
                    const int q = rc.ops.mb_qp(st, mx, my, segment);
                    const int64_t b =
                        int64_t(scale * (cost[i] + 8) * std::pow(2.0, (26 - q) / 6.0));
                    bits += b;
                    interval_bits += b;
                    if (mb_update > 0 && ++interval == mb_update) {
                        rc.ops.update_segment(st, interval, interval_bits, segment);
                        interval = 0;
                        interval_bits = 0;
                    }
                }
            if (mb_update > 0 && interval)
                rc.ops.update_segment(st, interval, interval_bits, segment);
        }
        const int32_t filler = rc.ops.picture_done(st, bits, type, record, skipped, 0);
        total_bits += bits;
        ++index;
        return {qp, skipped, bits, filler};
    }
};

TEST(RateControlLoop, VariableBitrateEndsWithinFivePercentOverThreeHundredPictures) {
    for (int kbps : {300, 500, 900}) {
        closed_loop loop(vbr_params(kbps, closed_loop::fps));
        for (int i = 0; i < 300; ++i) loop.step();
        const double seconds = 300.0 / closed_loop::fps;
        const double rate = loop.total_bits / seconds / 1000.0;
        EXPECT_NEAR(rate, kbps, 0.05 * kbps) << kbps;
    }
}

TEST(RateControlLoop, BitrateStepsMoveTheQpTheRightWayWithinASecond) {
    closed_loop loop(vbr_params(1000, closed_loop::fps));
    int qp = 0;
    for (int i = 0; i < 60; ++i) qp = loop.step().qp;
    const int at_1000 = qp;
    loop.rc.ops.set_bitrate(&loop.rc.ops, 200);
    for (int i = 0; i < closed_loop::fps; ++i) qp = loop.step().qp;
    const int at_200 = qp;
    EXPECT_GT(at_200, at_1000);
    loop.rc.ops.set_bitrate(&loop.rc.ops, 600);
    for (int i = 0; i < closed_loop::fps; ++i) qp = loop.step().qp;
    EXPECT_LT(qp, at_200);
}

TEST(RateControlLoop, ConstantBitrateSkipsAtNegativeRoomWithTwoMoreQp) {
    for (int type : {2, 3}) {
        rc_params p = vbr_params(300, closed_loop::fps);
        p.type = type;
        p.auto_qp = 0;
        p.qp_min = 12;
        p.qp_max = 51;
        p.mb_update = 0;  // no in-slice control to absorb the burst
        closed_loop loop(p);
        for (int i = 0; i < 40; ++i) loop.step();
        loop.scale *= 12;  // a burst the buffer cannot absorb
        EXPECT_FALSE(loop.step().skipped);
        loop.scale /= 12;
        int skips = 0;
        for (int i = 0; i < 10; ++i) {
            rc_state* st = loop.rc.st();
            const int before = st->current_qp;
            const auto r = loop.step();
            if (!r.skipped) continue;
            ++skips;
            EXPECT_EQ(r.qp, before);  // a skipped picture keeps the picture QP
            EXPECT_EQ(st->current_qp, before + 2) << type;
        }
        EXPECT_GT(skips, 0) << type;
    }
}

TEST(RateControlLoop, StatisticsNameTheQpLimits) {
    struct limit_case {
        const char* name;
        double scale;
        bool at_max, at_min;
    } cases[] = {
        {"a coder that needs more than QP 51 allows", 4000.0, true, false},
        {"a coder that cannot spend the budget at QP 12", 0.02, false, true},
        {"a coder the rate control can follow", 8.0, false, false},
    };
    for (const auto& c : cases) {
        closed_loop loop(vbr_params(300, closed_loop::fps));
        loop.scale = c.scale;
        for (int i = 0; i < 90; ++i) loop.step();
        orvh_enc_rate_stats stats{};
        rc_fill_stats(loop.rc.st(), &stats);
        EXPECT_EQ(stats.pictures, 90) << c.name;
        EXPECT_EQ(stats.bits, loop.total_bits) << c.name;
        EXPECT_EQ(stats.pictures_at_max_qp > 30, c.at_max) << c.name;
        EXPECT_EQ(stats.over_target_at_max_qp, c.at_max ? 1 : 0) << c.name;
        EXPECT_EQ(stats.pictures_at_min_qp > 30, c.at_min) << c.name;
    }
}

TEST(RateControlLoop, FillerHoldsTheBufferFloor) {
    rc_params p = vbr_params(600, closed_loop::fps);
    p.type = 3;
    closed_loop loop(p);
    loop.scale = 0.05;  // the coder cannot spend the budget even at QP 12
    int64_t bytes = 0, filler = 0;
    for (int i = 0; i < 120; ++i) {
        const auto r = loop.step();
        rc_state* st = loop.rc.st();
        EXPECT_GE(st->fullness, -st->buffer_target);
        if (i >= 60) {
            bytes += r.bits / 8;
            filler += r.filler;
            EXPECT_GT(r.filler, 0) << i;
            EXPECT_EQ(st->fullness, -st->buffer_target) << i;
        }
    }
    // Coded bytes and filler together carry the channel's budget.
    EXPECT_NEAR(double(bytes + filler), 60.0 * loop.rc.st()->model.budget,
                loop.rc.st()->model.budget);
}

}  // namespace
