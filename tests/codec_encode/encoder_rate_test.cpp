// Rate control of the whole encoder over 300 pictures of ffmpeg's moving test
// patterns:
//  - at 640x480 and 15 pictures per second the achieved rate of the
//    variable-rate mode lies within 5 % of the target, and the picture sizes
//    of the constant-rate mode never overflow a buffer of rc.kbps x
//    rc.cbr_delay_ms;
//  - with the call settings the written rate lies within 10 % of the target
//    wherever the QP stayed inside its range, and where it did not the
//    encoder's rate statistics say so (pictures at QP 51 when over the target,
//    at QP 12 when under it). The normal run covers a few cells of the table;
//    the whole table (two patterns, 640x480 and 1280x720, 15 and 30 pictures
//    a second, 150 to 2,500 kbit/s) is the disabled test
//    EncoderRate.DISABLED_CallSettingsFullTable (--gtest_also_run_disabled_tests);
//  - at low targets (150 to 600 kbit/s, 640x480 and 1280x720, four kinds of
//    source) every two seconds after the first hold the target within 10 %,
//    pictures being dropped where even QP 51 would overrun it, and the
//    statistics count them; where one picture at QP 51 alone overruns two
//    seconds, pictures still flow at a lower rate and the statistics say so;
//  - the first I picture of a call fits in the buffer window;
//  - field pairs (either field first) meet the variable-rate target within 5 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 15, kPictures = 300;

struct coded_run {
    std::vector<int64_t> bits;  // of each picture, in coding order
    orvh_enc_rate_stats stats{};
    int stats_status = 0;
};

// Codes `pictures` pictures of ffmpeg's `pattern` with `params`.
coded_run code(orvh_enc_params params, const std::string& pattern, int pictures) {
    coded_run run;
    const int w = params.width, h = params.height;
    const int fps = params.gop_time_scale / 10000;
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &params);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (!enc) return run;
    // A bare source name gets the size and rate; a filter graph has its own.
    const std::string input = pattern.find('=') != std::string::npos
                                  ? pattern
                                  : pattern + "=size=" + std::to_string(w) + "x" +
                                        std::to_string(h) + ":rate=" + std::to_string(fps);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i \"" + input +
                            "\" -frames:v " + std::to_string(pictures) +
                            " -pix_fmt yuv420p -f rawvideo -";
    FILE* src = popen(cmd.c_str(), "r");
    EXPECT_NE(src, nullptr) << "ffmpeg cannot be started";
    if (!src) {
        orvh_enc_close(enc);
        return run;
    }
    std::vector<uint8_t> frame(size_t(w) * h * 3 / 2);
    int64_t current = 0;
    for (int n = 0; n < pictures; ++n) {
        if (std::fread(frame.data(), 1, frame.size(), src) != frame.size()) {
            ADD_FAILURE() << "ffmpeg gave " << n << " pictures";
            break;
        }
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        if (!pic) {
            ADD_FAILURE() << "no free picture";
            break;
        }
        std::copy(frame.begin(), frame.end(), pic->y);  // planes are one block, strides the widths
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) {
            current += 8 * (int64_t(s.length) + 4);
            if (s.last_in_picture >= 2) {
                run.bits.push_back(current);
                current = 0;
            }
        }
    }
    pclose(src);
    run.stats_status = orvh_enc_get_rate_stats(enc, &run.stats);
    orvh_enc_close(enc);
    return run;
}

// Bits of each picture at 640x480, 15 pictures a second.
std::vector<int64_t> picture_bits(orvh_enc_params params) {
    return code(params, "testsrc2", kPictures).bits;
}

TEST(EncoderRate, VariableRateMeetsTheTarget) {
    for (const int kbps : {300, 600, 1200}) {
        const std::vector<int64_t> bits =
            picture_bits(enc_media_pipeline_params(kWidth, kHeight, 1000 / kFps, kbps * 1000, 300));
        ASSERT_EQ(static_cast<int>(bits.size()), kPictures);
        int64_t total = 0;
        for (int64_t b : bits) total += b;
        const double achieved = double(total) * kFps / kPictures / 1000.0;
        EXPECT_NEAR(achieved, kbps, 0.05 * kbps) << kbps;
    }
}

// Field pairs: each field has half a frame's budget, so the pair meets the
// frame rate's target, with and without B fields (whose last pictures stay
// held for reordering).
TEST(EncoderRate, FieldPairsMeetTheTarget) {
    for (const auto& [mode, bframes] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{1, 2}}) {
        orvh_enc_params p =
            enc_media_pipeline_params(kWidth, kHeight, 1000 / kFps, 600 * 1000, 300);
        p.profile_idc = 77;
        p.error_resilience_enable = 0;
        p.interlace_mode = mode;
        p.gop_bframes = bframes;
        const std::vector<int64_t> bits = picture_bits(p);
        ASSERT_GE(static_cast<int>(bits.size()), kPictures - bframes);
        int64_t total = 0;
        for (int64_t b : bits) total += b;
        const double achieved = double(total) * kFps / double(bits.size()) / 1000.0;
        // B pictures get the same room as in frames (see below).
        const double room = bframes > 0 ? 0.08 : 0.05;
        EXPECT_NEAR(achieved, 600, room * 600) << "interlace mode " << mode << ", B " << bframes;
        std::printf("interlace mode %d, %d B: %.1f kbit/s for 600\n", mode, bframes, achieved);
    }
}

// B pictures cost what they cost beside P pictures: a model that expects far
// less of them raises the QP after each and falls short of the target. The
// last pictures stay held for reordering (no flush here).
TEST(EncoderRate, BPicturesMeetTheTarget) {
    const int kbps = 600;
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 1000 / kFps, kbps * 1000, 300);
    p.profile_idc = 77;
    p.error_resilience_enable = 0;
    p.gop_bframes = 3;
    const std::vector<int64_t> bits = picture_bits(p);
    ASSERT_GE(static_cast<int>(bits.size()), kPictures - 3);
    int64_t total = 0;
    for (int64_t b : bits) total += b;
    const double achieved = double(total) * kFps / double(bits.size()) / 1000.0;
    EXPECT_NEAR(achieved, kbps, 0.08 * kbps);
}

TEST(EncoderRate, ConstantRateNeverOverflowsItsBuffer) {
    for (const int kbps : {300, 600, 1200}) {
        orvh_enc_params p =
            enc_media_pipeline_params(kWidth, kHeight, 1000 / kFps, kbps * 1000, 300);
        p.rc_type = 2;
        const std::vector<int64_t> bits = picture_bits(p);
        ASSERT_EQ(static_cast<int>(bits.size()), kPictures);
        orvh_enc_params used = p;
        codec_context* enc = nullptr;
        ASSERT_GE(orvh_enc_open(&enc, &used), 0);
        orvh_enc_close(enc);
        const double buffer = double(kbps) * used.rc_cbr_delay_ms;  // bits
        const double drain = kbps * 1000.0 / kFps;
        double fullness = 0;
        for (size_t i = 0; i < bits.size(); ++i) {
            fullness += double(bits[i]);
            EXPECT_LE(fullness, buffer) << kbps << " kbit/s, picture " << i;
            fullness = std::max(0.0, fullness - drain);
        }
    }
}

struct rate_cell {
    std::string pattern;
    int width, height, fps, kbps;
    std::string name() const {
        return pattern + " " + std::to_string(width) + "x" + std::to_string(height) + "@" +
               std::to_string(fps) + " " + std::to_string(kbps) + " kbit/s";
    }
};

// Codes every cell with the call settings, a few at a time.
std::vector<coded_run> code_cells(const std::vector<rate_cell>& cells) {
    std::vector<coded_run> runs(cells.size());
    std::atomic<size_t> next{0};
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < workers; ++k)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < cells.size();) {
                const rate_cell& c = cells[i];
                runs[i] = code(
                    enc_media_pipeline_params(c.width, c.height, 1000 / c.fps, c.kbps * 1000, 300),
                    c.pattern, kPictures);
            }
        });
    for (std::thread& t : pool) t.join();
    return runs;
}

// Codes every cell and checks each: within 10 % of the target, or the
// statistics name the QP limit that kept it from it.
void expect_rates_held(const std::vector<rate_cell>& cells) {
    const std::vector<coded_run> runs = code_cells(cells);
    for (size_t i = 0; i < cells.size(); ++i) {
        const rate_cell& c = cells[i];
        const coded_run& r = runs[i];
        ASSERT_EQ(static_cast<int>(r.bits.size()), kPictures) << c.name();
        int64_t total = 0;
        for (int64_t b : r.bits) total += b;
        const double achieved = double(total) * c.fps / kPictures / 1000.0;
        const double ratio = achieved / c.kbps;
        ASSERT_EQ(r.stats_status, 0) << c.name();
        EXPECT_EQ(r.stats.pictures, kPictures) << c.name();
        std::printf("%-36s %7.1f kbit/s (%.2f)  pictures at QP 51: %3d, at QP 12: %3d\n",
                    c.name().c_str(), achieved, ratio, r.stats.pictures_at_max_qp,
                    r.stats.pictures_at_min_qp);
        if (ratio > 1.1) {
            EXPECT_GT(r.stats.pictures_at_max_qp, 0)
                << c.name() << ": over the target by " << (ratio - 1) * 100
                << " % with the QP below 51 throughout";
        } else if (ratio < 0.9) {
            EXPECT_GT(r.stats.pictures_at_min_qp, 0)
                << c.name() << ": under the target by " << (1 - ratio) * 100
                << " % with the QP above 12 throughout";
        }
    }
}

TEST(EncoderRate, CallSettingsHoldTheTargetOrSayWhy) {
    expect_rates_held({
        {"testsrc", 640, 480, 30, 300},    // refresh and I pictures once overfilled this
        {"testsrc", 1280, 720, 30, 600},   // likewise
        {"testsrc2", 640, 480, 30, 300},   // needs more than QP 51 allows
        {"testsrc2", 640, 480, 15, 1200},  // the plain case
        {"testsrc", 640, 480, 15, 2500},   // needs less than QP 12 spends
        {"testsrc2", 1280, 720, 15, 2500},
    });
}

TEST(EncoderRate, DISABLED_CallSettingsFullTable) {
    std::vector<rate_cell> cells;
    for (const char* pattern : {"testsrc", "testsrc2"})
        for (const auto& [w, h] : std::vector<std::pair<int, int>>{{640, 480}, {1280, 720}})
            for (int fps : {15, 30})
                for (int kbps : {150, 300, 600, 1200, 2500})
                    cells.push_back({pattern, w, h, fps, kbps});
    expect_rates_held(cells);
}

// Low targets, some beyond what the highest QP reaches, on four kinds of
// source: a noisy pan over a detailed picture, snow, the game of life and
// the test pattern with noise. Pictures are dropped (coded as skipped) so that
// every two seconds after the first hold the target within 10 %, and the
// statistics count them.
TEST(EncoderRate, LowTargetsHoldEveryTwoSecondWindow) {
    const auto sources = [](int w, int h) {
        const std::string size = "size=" + std::to_string(w) + "x" + std::to_string(h);
        const std::string crop = "crop=" + std::to_string(w) + ":" + std::to_string(h);
        return std::vector<std::string>{
            "mandelbrot=size=" + std::to_string(2 * w) + "x" + std::to_string(2 * h) +
                ":rate=15:start_scale=3:end_scale=3:start_x=-0.75:start_y=0.1," + crop +
                ":x='t*48':y='t*20',noise=alls=6:allf=t",
            "color=c=gray:" + size + ":rate=15,noise=alls=60:allf=t",
            "life=" + size + ":rate=15:ratio=0.3:mold=10:seed=7,format=yuv420p",
            "testsrc2=" + size + ":rate=15,noise=alls=6:allf=t",
        };
    };
    std::vector<rate_cell> cells;
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{640, 480}, {1280, 720}})
        for (const std::string& source : sources(w, h))
            for (int kbps : {150, 300, 600}) cells.push_back({source, w, h, kFps, kbps});
    const std::vector<coded_run> runs = code_cells(cells);
    for (size_t i = 0; i < cells.size(); ++i) {
        const rate_cell& c = cells[i];
        const coded_run& r = runs[i];
        SCOPED_TRACE(c.name());
        ASSERT_EQ(static_cast<int>(r.bits.size()), kPictures);
        const size_t window = 2 * kFps;
        double worst = 0, least = 1e9, worst_but_largest = 0;
        for (size_t start = kFps; start + window <= r.bits.size(); ++start) {
            int64_t sum = 0, largest = 0;
            for (size_t k = start; k < start + window; ++k) {
                sum += r.bits[k];
                largest = std::max(largest, r.bits[k]);
            }
            worst = std::max(worst, double(sum) / (2000.0 * c.kbps));
            least = std::min(least, double(sum) / (2000.0 * c.kbps));
            worst_but_largest =
                std::max(worst_but_largest, double(sum - largest) / (2000.0 * c.kbps));
        }
        std::printf("%s: two seconds between %.2f and %.2f of the target, %d dropped, %d over\n",
                    c.name().c_str(), least, worst, r.stats.pictures_dropped,
                    r.stats.pictures_over_window);
        // Where one picture alone overruns two seconds, the statistics say
        // so and the rest of each window holds.
        EXPECT_LE(r.stats.pictures_over_window > 0 ? worst_but_largest : worst, 1.1);
        // A dropped picture is a bare skipped picture: a few bytes.
        int small = 0;
        for (size_t k = 1; k < r.bits.size(); ++k) small += r.bits[k] < 8 * 64 ? 1 : 0;
        EXPECT_EQ(small, r.stats.pictures_dropped);
    }
}

// Snow at 1280x720 costs more at the highest QP than two seconds of 150
// kbit/s carry, so no dropping brings the window under the target: pictures
// are still coded, one whenever what was written has drained at the target
// rate, and the statistics say the window was out of reach.
TEST(EncoderRate, PicturesFlowWhenOnePictureOverrunsTheWindow) {
    const int seconds = 10, w = 1280, h = 720, kbps = 150;
    const coded_run r =
        code(enc_media_pipeline_params(w, h, 1000 / kFps, kbps * 1000, 300),
             "color=c=gray:size=1280x720:rate=15,noise=alls=60:allf=t", seconds * kFps);
    ASSERT_EQ(static_cast<int>(r.bits.size()), seconds * kFps);
    int coded = 0;
    int64_t written = 0, largest = 0;
    for (size_t k = kFps; k < r.bits.size(); ++k) {
        coded += r.bits[k] >= 8 * 64 ? 1 : 0;  // a dropped picture is a few bytes
        written += r.bits[k];
        largest = std::max(largest, r.bits[k]);
    }
    std::printf("%d pictures coded after the first second, %.1f kbit/s, largest %lld bits\n", coded,
                double(written) / (seconds - 1) / 1000.0, (long long)largest);
    EXPECT_GE(coded, 2) << "the picture froze";
    // The written rate holds on average, give or take the one picture in flight.
    EXPECT_LE(written, int64_t(kbps) * 1000 * (seconds - 1) * 11 / 10 + largest);
    EXPECT_GT(r.stats.pictures_over_window, 0);
    EXPECT_EQ(r.stats.pictures_dropped + coded, seconds * kFps - kFps);
}

// A call starts with an I picture; it must not be a burst beyond what the
// buffer window (half of rc.vbr_delay_ms at the target rate) holds.
TEST(EncoderRate, FirstIPictureFitsInTheBufferWindow) {
    for (const char* pattern : {"testsrc", "testsrc2"})
        for (int fps : {7, 15, 30}) {
            orvh_enc_params p = enc_media_pipeline_params(640, 480, 1000 / fps, 300000, 300);
            const coded_run r = code(p, pattern, 1);
            ASSERT_EQ(r.bits.size(), 1u);
            const int64_t buffer = int64_t(300) * (p.rc_vbr_delay_ms - p.rc_vbr_delay_ms / 2);
            EXPECT_LE(r.bits[0], buffer) << pattern << " at " << fps << " pictures a second";
        }
}

TEST(EncoderRate, StatisticsCountThePicturesOfRateControlOnly) {
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 1000 / kFps, 300000, 300);
    codec_context* enc = nullptr;
    ASSERT_GE(orvh_enc_open(&enc, &p), 0);
    orvh_enc_rate_stats stats{};
    EXPECT_EQ(orvh_enc_get_rate_stats(enc, &stats), 0);
    EXPECT_EQ(stats.pictures, 0);
    EXPECT_EQ(orvh_enc_get_rate_stats(enc, nullptr), -3);
    orvh_enc_close(enc);
    p.rc_type = 0;
    ASSERT_GE(orvh_enc_open(&enc, &p), 0);
    EXPECT_EQ(orvh_enc_get_rate_stats(enc, &stats), -1) << "constant QP has no rate control";
    orvh_enc_close(enc);
    EXPECT_EQ(orvh_enc_get_rate_stats(nullptr, &stats), -3);
}

}  // namespace
