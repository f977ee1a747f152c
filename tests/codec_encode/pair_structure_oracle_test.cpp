// The pair pre-test on real pictures (ffmpeg's testsrc2): woven fields of a
// moving picture send pairs to the field analysis (about a tenth of them:
// most of testsrc2 stands still, and the interlace filter low-passes the
// lines), progressive frames next to none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/encoder/mb_pair_decision.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 4;

// The share of field-likely pairs over the luma of every frame of a y4m
// file; -1 when the file cannot be read.
double field_share(const codec_oracle::Bytes& y4m) {
    const pixel_cost_fn sad16 = enc_kernels_portable().sad[SHAPE_16x16];
    const std::string text(y4m.begin(), y4m.end());
    const size_t frame_bytes = size_t(kWidth) * kHeight * 3 / 2;
    size_t at = text.find("FRAME\n");
    int field = 0, total = 0;
    while (at != std::string::npos && at + 6 + frame_bytes <= y4m.size()) {
        const uint8_t* luma = y4m.data() + at + 6;
        for (int pr = 0; pr < kHeight / 32; ++pr)
            for (int px = 0; px < kWidth / 16; ++px) {
                int frame_likely = 0, field_likely = 0;
                const uint8_t* pair = luma + 32 * pr * kWidth + 16 * px;
                const uint8_t* below = 32 * (pr + 1) < kHeight ? pair + 32 * kWidth : nullptr;
                mbaff_field_pretest(pair, kWidth, below, sad16, &frame_likely, &field_likely);
                field += field_likely;
                ++total;
            }
        at = text.find("FRAME\n", at + 6 + frame_bytes);
    }
    return total ? double(field) / total : -1;
}

TEST(PairStructureOracle, WovenMotionGoesToFieldPairsAndProgressiveToFrame) {
    codec_oracle::TempDir dir;
    struct {
        bool woven;
        double min_share, max_share;
    } cases[] = {{true, 0.08, 1.0}, {false, 0.0, 0.005}};
    for (const auto& t : cases) {
        const std::string y4m = dir.file(t.woven ? "woven.y4m" : "progressive.y4m");
        ASSERT_TRUE(codec_oracle::make_source(y4m, kWidth, kHeight, kFrames, t.woven));
        const double share = field_share(codec_oracle::read_file(y4m));
        std::printf("%s: %.1f %% field-likely pairs\n", t.woven ? "woven" : "progressive",
                    100 * share);
        EXPECT_GE(share, t.min_share) << (t.woven ? "woven" : "progressive");
        EXPECT_LE(share, t.max_share) << (t.woven ? "woven" : "progressive");
    }
}

}  // namespace
