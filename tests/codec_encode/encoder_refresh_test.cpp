// The call settings' intra refresh on a camera pan, where every macroblock
// moves in every picture:
//  - every macroblock that moves is coded intra within the full period (10
//    pictures), no picture is coded mostly intra, and once the refresh runs
//    steadily a picture codes little more than a period's share intra;
//  - with a picture lost in transit, ffmpeg's decode of the rest comes back
//    to the encoder's reconstruction within the full period (60 dB and
//    more: no more than traces of deblocking), where without refresh it
//    stays damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/encoder_test_support.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 15, kPictures = 60;
constexpr int kMbs = (kWidth / 16) * (kHeight / 16);
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

// A detailed still picture panned right and down, with camera noise.
std::vector<uint8_t> panned_source() {
    std::vector<uint8_t> all(kFrameBytes * kPictures);
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -f lavfi -i \"mandelbrot=size=1280x960:rate=15:"
        "start_scale=3:end_scale=3:start_x=-0.75:start_y=0.1,crop=640:480:x='t*48':y='t*20',"
        "noise=alls=4:allf=t\" -frames:v " +
        std::to_string(kPictures) + " -pix_fmt yuv420p -f rawvideo -";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f || std::fread(all.data(), 1, all.size(), f) != all.size()) all.clear();
    if (f) pclose(f);
    return all;
}

struct coded_pan {
    std::vector<std::vector<uint8_t>> slices;  // one NAL unit each, without start code
    std::vector<int> slice_picture;            // picture of each unit, -1 parameter sets
    std::vector<std::vector<bool>> intra;      // per picture, per macroblock
    std::vector<std::vector<bool>> moved;      // inter with a vector longer than a sample
    std::vector<uint8_t> recon;
};

coded_pan code_pan(const std::vector<uint8_t>& src, int method) {
    coded_pan out;
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 1000 / kFps, 800000, 300);
    p.gop_time_scale = kFps * 10000;
    p.error_resilience_intra_update_method = method;
    enc_test::encode_pictures(
        p, src, [&](const orvh_coded_slice& slice, int n, const codec_picture* coded) {
            const uint8_t type = slice.data[0] & 0x1F;
            out.slices.emplace_back(slice.data, slice.data + slice.length);
            out.slice_picture.push_back(type == 1 || type == 5 ? n : -1);
            if (!coded) return;
            std::vector<bool> intra(kMbs), moved(kMbs);
            for (int i = 0; i < kMbs; ++i) {
                const mb_info& mb = coded->mb_array[i];
                intra[size_t(i)] = mb.intra != 0;
                // Blocks 0, 2, 8 and 10 stand for every partition shape.
                for (int b : {0, 2, 8, 10})
                    moved[size_t(i)] =
                        moved[size_t(i)] ||
                        (!mb.intra &&
                         std::abs(mv_x(mb.mv_l0[b])) + std::abs(mv_y(mb.mv_l0[b])) > 4);
            }
            out.intra.push_back(intra);
            out.moved.push_back(moved);
            for (int r = 0; r < kHeight; ++r)
                out.recon.insert(out.recon.end(), coded->y + r * coded->luma_stride,
                                 coded->y + r * coded->luma_stride + kWidth);
            for (const uint8_t* plane : {coded->u, coded->v})
                for (int r = 0; r < kHeight / 2; ++r)
                    out.recon.insert(out.recon.end(), plane + r * coded->chroma_stride,
                                     plane + r * coded->chroma_stride + kWidth / 2);
        });
    return out;
}

double psnr_y(const uint8_t* a, const uint8_t* b) {
    double sse = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) sse += double(a[i] - b[i]) * double(a[i] - b[i]);
    return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / sse);
}

// PSNR-Y of ffmpeg's decode against the reconstruction, picture by picture,
// with picture `lost` taken out of the stream.
std::vector<double> decode_with_loss(const coded_pan& pan, int lost) {
    codec_oracle::TempDir dir;
    const std::string stream = dir.file("lossy.264"), decoded = dir.file("decoded.yuv");
    if (FILE* f = std::fopen(stream.c_str(), "wb")) {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        for (size_t i = 0; i < pan.slices.size(); ++i) {
            if (pan.slice_picture[i] == lost) continue;
            std::fwrite(kStart, 1, 4, f);
            std::fwrite(pan.slices[i].data(), 1, pan.slices[i].size(), f);
        }
        std::fclose(f);
    }
    EXPECT_TRUE(codec_oracle::run("ffmpeg -nostdin -loglevel error -f h264 -i '" + stream +
                                  "' -vsync passthrough -f rawvideo -pix_fmt yuv420p -y '" +
                                  decoded + "'"));
    const codec_oracle::Bytes out = codec_oracle::read_file(decoded);
    const size_t count = out.size() / kFrameBytes;
    std::vector<double> psnr(kPictures, 0.0);
    // The lost picture is either shown concealed or left out.
    const int shift = count == size_t(kPictures) ? 0 : 1;
    for (int n = 0; n < kPictures; ++n) {
        const int shown = n > lost ? n - shift : n;
        if (n == lost || size_t(shown) >= count) continue;
        psnr[size_t(n)] = psnr_y(out.data() + kFrameBytes * size_t(shown),
                                 pan.recon.data() + kFrameBytes * size_t(n));
    }
    return psnr;
}

TEST(EncoderRefresh, MovingMacroblocksAreRefreshedWithinThePeriod) {
    const std::vector<uint8_t> src = panned_source();
    ASSERT_EQ(src.size(), kFrameBytes * kPictures) << "ffmpeg gave no source";
    const coded_pan pan = code_pan(src, 1);
    ASSERT_EQ(pan.intra.size(), size_t(kPictures));
    constexpr int kFullPeriod = 10;
    // A macroblock that moved (from the second P picture on, when the motion
    // thresholds are learned) is coded intra within the full period.
    int late = 0;
    for (int n = 2; n + kFullPeriod < kPictures; ++n)
        for (int mb = 0; mb < kMbs; ++mb) {
            if (!pan.moved[size_t(n)][size_t(mb)]) continue;
            bool refreshed = false;
            for (int k = n + 1; k <= n + kFullPeriod; ++k)
                refreshed |= pan.intra[size_t(k)][size_t(mb)];
            if (!refreshed && late++ < 5)
                ADD_FAILURE() << "macroblock " << mb << " moved in picture " << n
                              << " and was not refreshed in the " << kFullPeriod << " after";
        }
    EXPECT_EQ(late, 0);
    // The refresh is spread over the period: no picture after the first is
    // coded mostly intra.
    int most = 0;
    for (int n = 1; n < kPictures; ++n) {
        const int intra =
            int(std::count(pan.intra[size_t(n)].begin(), pan.intra[size_t(n)].end(), true));
        most = std::max(most, intra);
        EXPECT_LE(intra, kMbs / 2)
            << "picture " << n << " codes " << intra << " of " << kMbs << " macroblocks intra";
    }
    // Once the motion thresholds are learned and the first sweep is done,
    // a picture codes about a period's share of its macroblocks intra: a
    // macroblock coded intra is refreshed, neither it nor its neighbours due
    // again because of it.
    int steady = 0;
    for (int n = 2 * kFullPeriod; n < kPictures; ++n)
        steady += int(std::count(pan.intra[size_t(n)].begin(), pan.intra[size_t(n)].end(), true));
    const double share = double(steady) / double(kMbs * (kPictures - 2 * kFullPeriod));
    std::printf("at most %d of %d macroblocks of a picture intra, %.1f %% from picture %d on\n",
                most, kMbs, 100 * share, 2 * kFullPeriod);
    EXPECT_LE(share, 1.5 / kFullPeriod);
}

TEST(EncoderRefresh, LostPictureIsRepairedWithinThePeriods) {
    const std::vector<uint8_t> src = panned_source();
    ASSERT_EQ(src.size(), kFrameBytes * kPictures) << "ffmpeg gave no source";
    constexpr int kLost = 23, kRepaired = kLost + 1 + 10;
    const struct {
        int method;
        bool repairs;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method));
        const coded_pan pan = code_pan(src, c.method);
        ASSERT_EQ(pan.intra.size(), size_t(kPictures));
        const std::vector<double> psnr = decode_with_loss(pan, kLost);
        EXPECT_LT(psnr[kLost + 1], 40.0) << "the loss shows in the next picture";
        double worst = 99;
        for (int n = kRepaired; n < kPictures; ++n) worst = std::min(worst, psnr[size_t(n)]);
        std::printf("method %d: picture %d at %.1f dB, worst from %d on %.1f dB\n", c.method,
                    kLost + 1, psnr[kLost + 1], kRepaired, worst);
        if (c.repairs)
            EXPECT_GE(worst, 60.0);
        else
            EXPECT_LT(worst, 40.0) << "without refresh the damage should stay";
    }
}

}  // namespace
