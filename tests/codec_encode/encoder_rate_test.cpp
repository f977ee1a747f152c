// Rate control of the whole encoder over 300 pictures of ffmpeg's moving test
// pattern at 640x480 and 15 pictures per second: the achieved rate of the
// variable-rate mode lies within 5 % of the target, and the picture sizes of
// the constant-rate mode never overflow a buffer of rc.kbps x rc.cbr_delay_ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 15, kPictures = 300;

// Bits of each picture, in coding order.
std::vector<int64_t> picture_bits(orvh_enc_params params) {
    std::vector<int64_t> bits;
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &params);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (!enc) return bits;
    FILE* src = popen("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=640x480:rate=15 "
                      "-frames:v 300 -pix_fmt yuv420p -f rawvideo -",
                      "r");
    EXPECT_NE(src, nullptr) << "ffmpeg cannot be started";
    if (!src) {
        orvh_enc_close(enc);
        return bits;
    }
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 3 / 2);
    int64_t current = 0;
    for (int n = 0; n < kPictures; ++n) {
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
                bits.push_back(current);
                current = 0;
            }
        }
    }
    pclose(src);
    orvh_enc_close(enc);
    return bits;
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
