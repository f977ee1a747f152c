// The call settings' searching P decision against the skip candidate, at a
// fixed QP with the refresh off:
//  - on a panned detailed picture with camera noise, x264 at the same QP is
//    the yardstick: the noise alone must not make us code residual x264
//    leaves out (bits of the inter pictures not far above x264's, PSNR-Y
//    near x264's, most macroblocks skipped);
//  - on a still picture with noise, skips repeated over 60 pictures must
//    not let the picture drift away from the source.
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

constexpr int kWidth = 640, kHeight = 480, kFps = 15;
constexpr int kMbs = (kWidth / 16) * (kHeight / 16);
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

// A photograph-like still picture (coloured noise blurred up from three
// grid sizes, coarse ones strongest) cropped at `crop` (ffmpeg expressions
// of t), with camera noise.
std::vector<uint8_t> detailed_source(int pictures, const std::string& crop) {
    std::vector<uint8_t> all(kFrameBytes * size_t(pictures));
    std::string graph;
    const char* const grids[3] = {"8x6", "32x24", "128x96"};
    for (int k = 0; k < 3; ++k)
        graph +=
            std::string("color=c=gray:s=") + grids[k] +
            ":r=15,format=yuv444p,noise=c0s=90:c1s=40:c2s=40:all_seed=" + std::to_string(7 + k) +
            ",trim=end_frame=1,scale=1280x960:flags=bicubic[g" + std::to_string(k) + "];";
    graph +=
        "[g0][g1]blend=all_expr='A*0.65+B*0.35'[h];[h][g2]blend=all_expr='A*0.75+B*0.25',"
        "eq=contrast=2.5,loop=loop=-1:size=1,crop=640:480:" +
        crop + ",noise=alls=3:allf=t,format=yuv420p";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -filter_complex \"" + graph +
                            "\" -frames:v " + std::to_string(pictures) +
                            " -pix_fmt yuv420p -f rawvideo -";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f || std::fread(all.data(), 1, all.size(), f) != all.size()) all.clear();
    if (f) pclose(f);
    return all;
}

double psnr_y(const uint8_t* a, const uint8_t* b) {
    double sse = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) sse += double(a[i] - b[i]) * double(a[i] - b[i]);
    return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / sse);
}

struct coded_clip {
    size_t bytes = 0;
    size_t first_bytes = 0;    // of the first picture (intra)
    std::vector<double> psnr;  // per picture, the reconstruction against the source
    double skip_share = 0;     // of the P pictures' macroblocks
    double mean_psnr() const {
        double sum = 0;
        for (double v : psnr) sum += v;
        return psnr.empty() ? 0 : sum / double(psnr.size());
    }
};

// The call settings at a constant `qp`, error resilience off.
coded_clip code_at_qp(const std::vector<uint8_t>& src, int qp) {
    coded_clip out;
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 1000 / kFps, 800000, 300);
    p.gop_time_scale = kFps * 10000;
    p.error_resilience_enable = 0;
    p.rc_type = 0;
    p.rc_qp_intra = qp;
    p.rc_qp_delta_p = 0;
    int skipped = 0, inter_mbs = 0;
    enc_test::encode_pictures(
        p, src, [&](const orvh_coded_slice& slice, int, const codec_picture* coded) {
            out.bytes += size_t(slice.length);
            if (!coded) return;
            std::vector<uint8_t> luma(size_t(kWidth) * kHeight);
            for (int r = 0; r < kHeight; ++r)
                std::copy(coded->y + r * coded->luma_stride,
                          coded->y + r * coded->luma_stride + kWidth, luma.begin() + r * kWidth);
            out.psnr.push_back(psnr_y(luma.data(), src.data() + kFrameBytes * out.psnr.size()));
            if (out.psnr.size() == 1) {
                out.first_bytes = out.bytes;
                return;
            }
            for (int i = 0; i < kMbs; ++i) skipped += coded->mb_array[i].skip ? 1 : 0;
            inter_mbs += kMbs;
        });
    out.skip_share = inter_mbs ? double(skipped) / inter_mbs : 0;
    return out;
}

// x264 with the call settings' counterpart at a constant QP: the bytes of
// its pictures after the first and its mean PSNR-Y over all of them.
bool x264_at_qp(const std::vector<uint8_t>& src, int qp, size_t* bytes, double* psnr) {
    codec_oracle::TempDir dir;
    const std::string y4m = dir.file("src.y4m"), out = dir.file("x264.264");
    if (FILE* f = std::fopen(y4m.c_str(), "wb")) {
        std::fprintf(f, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", kWidth, kHeight, kFps);
        for (size_t n = 0; n < src.size() / kFrameBytes; ++n) {
            std::fputs("FRAME\n", f);
            std::fwrite(src.data() + kFrameBytes * n, 1, kFrameBytes, f);
        }
        std::fclose(f);
    }
    const std::string log = dir.file("x264.log");
    if (!codec_oracle::run("x264 --threads 1 --demuxer y4m --profile baseline --preset veryfast "
                           "--tune zerolatency --ipratio 1 --psnr --qp " +
                               std::to_string(qp) + " -o '" + out + "' '" + y4m + "'",
                           log))
        return false;
    // The first picture is intra: only what follows it counts.
    const std::string sizes = dir.file("sizes.txt");
    if (!codec_oracle::run("ffprobe -v error -select_streams v -show_entries packet=size -of "
                           "csv=p=0 '" +
                               out + "'",
                           sizes))
        return false;
    const std::string first = codec_oracle::read_text(sizes);
    *bytes = codec_oracle::read_file(out).size() - size_t(std::atol(first.c_str()));
    const std::string text = codec_oracle::read_text(log);
    const size_t at = text.rfind("PSNR Mean Y:");
    if (at == std::string::npos) return false;
    *psnr = std::atof(text.c_str() + at + 12);
    return true;
}

TEST(EncoderSkip, NoisyPanCodesNoResidualX264LeavesOut) {
    const std::vector<uint8_t> src = detailed_source(30, "x='t*96':y='t*40'");
    ASSERT_FALSE(src.empty());
    for (int qp : {26, 32}) {
        SCOPED_TRACE("qp " + std::to_string(qp));
        const coded_clip ours = code_at_qp(src, qp);
        size_t x_bytes = 0;
        double x_psnr = 0;
        ASSERT_TRUE(x264_at_qp(src, qp, &x_bytes, &x_psnr));
        const size_t our_bytes = ours.bytes - ours.first_bytes;
        std::printf(
            "qp %d: ours %zu bytes after the first %.2f dB %.1f %% skipped; x264 %zu "
            "bytes %.2f dB\n",
            qp, our_bytes, ours.mean_psnr(), 100 * ours.skip_share, x_bytes, x_psnr);
        // Coding what x264 skips costs 1.8 times its bits at 0.5 dB more;
        // vectors of the first row that leave the pan cost 1.6 times.
        EXPECT_LT(double(our_bytes), 1.3 * double(x_bytes));
        EXPECT_GT(ours.mean_psnr(), x_psnr - 0.3);
        EXPECT_GT(ours.skip_share, 0.78);
    }
}

// Skips repeated over 60 pictures of a still picture, and of a slow pan whose
// skip vectors point between samples (each skip interpolates the last one's
// reconstruction again), must not let the picture drift from the source:
// the last picture stays near the first inter one.
TEST(EncoderSkip, RepeatedSkipsDoNotDrift) {
    const struct {
        const char* name;
        const char* crop;
    } sources[] = {{"still", "x=200:y=150"}, {"slow pan", "x='200+t*5':y='150+t*3'"}};
    for (const auto& source : sources) {
        const std::vector<uint8_t> src = detailed_source(60, source.crop);
        ASSERT_FALSE(src.empty());
        for (int qp : {26, 38}) {
            SCOPED_TRACE(std::string(source.name) + ", qp " + std::to_string(qp));
            const coded_clip clip = code_at_qp(src, qp);
            ASSERT_EQ(clip.psnr.size(), 60u);
            std::printf("%s qp %d: first inter %.2f dB, last %.2f dB, %.1f %% skipped\n",
                        source.name, qp, clip.psnr[1], clip.psnr[59], 100 * clip.skip_share);
            EXPECT_GT(clip.psnr[59], clip.psnr[1] - 0.5);
        }
    }
}

}  // namespace
