// Streams that lost slices: x264 Baseline streams of four slices per picture
// lose a seeded share of their non-IDR slices; h264dec (history concealment,
// as the receive path opens the decoder) must output every picture, conceal
// nearly as well as ffmpeg does, and follow a slow pan clearly better than the
// simple concealment (--flags 0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/codec_oracle/oracle_util.h"

namespace {

using codec_oracle::Bytes;

constexpr int kWidth = 320, kHeight = 240, kFrames = 30, kKeyint = 10;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

std::string h264dec() {
    const char* v = std::getenv("H264DEC");
    return v != nullptr ? v : "";
}

double psnr_y(const Bytes& a, const Bytes& b, int frame) {
    const size_t at = static_cast<size_t>(frame) * kFrameBytes;
    double sse = 0;
    for (size_t i = 0; i < static_cast<size_t>(kWidth * kHeight); ++i) {
        const double d = static_cast<double>(a[at + i]) - static_cast<double>(b[at + i]);
        sse += d * d;
    }
    if (sse == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * kWidth * kHeight / sse);
}

struct Damaged {
    Bytes stream;
    std::vector<bool> picture_damaged;  // by decoding order (= output order here)
};

// Drops about `percent` % of the non-IDR slice NAL units, chosen by `seed`.
Damaged drop_slices(const Bytes& stream, unsigned seed, unsigned percent) {
    Damaged d;
    std::mt19937 random(seed);
    int picture = -1;
    for (const Bytes& nal : codec_oracle::split_annexb_reference(stream)) {
        if (nal.empty()) continue;
        const int type = nal[0] & 0x1F;
        if ((type == 1 || type == 5) && nal.size() > 1 && (nal[1] & 0x80)) {
            ++picture;  // first_mb_in_slice 0 starts a picture
            d.picture_damaged.push_back(false);
        }
        if (type == 1 && picture >= 0 && random() % 100 < percent) {
            d.picture_damaged[static_cast<size_t>(picture)] = true;
            continue;
        }
        d.stream.insert(d.stream.end(), {0, 0, 0, 1});
        d.stream.insert(d.stream.end(), nal.begin(), nal.end());
    }
    return d;
}

bool write_file(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// A y4m source of kFrames pictures from an ffmpeg lavfi graph.
bool make_lavfi_source(const std::string& y4m, const std::string& graph) {
    return codec_oracle::run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" +
                             graph + "\" -frames:v " + std::to_string(kFrames) +
                             " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'");
}

// A still texture seen through a window that pans slowly (2 samples right and
// 1 down per picture), as a hand-held camera does.
std::string slow_pan_graph() {
    return "color=c=gray:size=400x300:rate=25,"
           "geq=lum='128+50*sin(X/6)*cos(Y/8)+40*sin((X+2*Y)/21)+20*cos(X*Y/900)':"
           "cb='128+30*sin(X/17)':cr='128+30*cos(Y/13)',"
           "crop=" +
           std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":x='2*n':y='n'";
}

// The encoded stream, its clean decode and the three seeded losses.
class LossHarness : public ::testing::Test {
  protected:
    struct Loss {
        unsigned seed;
        unsigned percent;
    };
    static constexpr Loss kLosses[] = {{1, 3}, {2, 6}, {3, 10}};

    // Encodes `y4m` as Baseline with four slices per picture and decodes it clean.
    void encode(const std::string& y4m) {
        const std::string clean = tmp_.file("clean.264");
        ASSERT_TRUE(codec_oracle::x264_encode(y4m, clean,
                                              "--profile baseline --slices 4 --keyint " +
                                                  std::to_string(kKeyint) + " --min-keyint " +
                                                  std::to_string(kKeyint) + " --scenecut 0"));
        ASSERT_TRUE(codec_oracle::run(h264dec() + " " + clean + " " + tmp_.file("clean.yuv")));
        reference_ = codec_oracle::read_file(tmp_.file("clean.yuv"));
        ASSERT_EQ(reference_.size(), kFrameBytes * kFrames);
        stream_ = codec_oracle::read_file(clean);
    }
    void encode_moving_source() {
        const std::string src = tmp_.file("src.y4m");
        ASSERT_TRUE(codec_oracle::make_source(src, kWidth, kHeight, kFrames));
        encode(src);
    }
    void encode_slow_pan() {
        const std::string src = tmp_.file("pan.y4m");
        ASSERT_TRUE(make_lavfi_source(src, slow_pan_graph()));
        encode(src);
    }
    // Decodes the damaged stream with h264dec and the settings `flags`.
    void decode_ours(const Damaged& d, const std::string& flags, Bytes* out) {
        const std::string damaged = tmp_.file("damaged.264");
        ASSERT_TRUE(write_file(damaged, d.stream));
        // h264dec exits with 1 for pictures marked as damaged: not an error here.
        codec_oracle::run(
            h264dec() + " --flags " + flags + " " + damaged + " " + tmp_.file("ours.yuv"),
            tmp_.file("log.txt"));
        *out = codec_oracle::read_file(tmp_.file("ours.yuv"));
    }
    void decode_ffmpeg(const Damaged& d, Bytes* out) {
        const std::string damaged = tmp_.file("damaged.264");
        ASSERT_TRUE(write_file(damaged, d.stream));
        ASSERT_TRUE(codec_oracle::run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                      damaged + " -f rawvideo -pix_fmt yuv420p " +
                                      tmp_.file("ffmpeg.yuv")));
        *out = codec_oracle::read_file(tmp_.file("ffmpeg.yuv"));
    }
    // The first damaged picture after each IDR: its references are intact.
    static std::vector<int> first_damaged_after_idr(const Damaged& d) {
        std::vector<int> pictures;
        for (int idr = 0; idr < kFrames; idr += kKeyint) {
            for (int p = idr + 1; p < idr + kKeyint && p < kFrames; ++p) {
                if (!d.picture_damaged[static_cast<size_t>(p)]) continue;
                pictures.push_back(p);
                break;
            }
        }
        return pictures;
    }
    // PSNR-Y of the first damaged pictures after each IDR over every seeded
    // loss, for our decoder with `flags` (0x8: as the receive path opens it)
    // and, when asked, for ffmpeg.
    void first_damaged_psnr(const std::string& flags, std::vector<double>* ours,
                            std::vector<double>* theirs) {
        for (const Loss& loss : kLosses) {
            SCOPED_TRACE("seed " + std::to_string(loss.seed));
            const Damaged d = drop_slices(stream_, loss.seed, loss.percent);
            Bytes decoded, ffmpeg;
            decode_ours(d, flags, &decoded);
            ASSERT_EQ(decoded.size(), reference_.size());
            if (theirs != nullptr) {
                decode_ffmpeg(d, &ffmpeg);
                ASSERT_EQ(ffmpeg.size(), reference_.size());
            }
            for (int p : first_damaged_after_idr(d)) {
                ours->push_back(psnr_y(reference_, decoded, p));
                if (theirs != nullptr) theirs->push_back(psnr_y(reference_, ffmpeg, p));
            }
        }
    }

    codec_oracle::TempDir tmp_;
    Bytes reference_, stream_;
};

TEST_F(LossHarness, EveryPictureIsOutput) {
    encode_moving_source();
    for (const char* flags : {"8", "0"}) {
        for (const Loss& loss : kLosses) {
            SCOPED_TRACE("seed " + std::to_string(loss.seed) + " flags " + flags);
            const Damaged d = drop_slices(stream_, loss.seed, loss.percent);
            Bytes ours;
            decode_ours(d, flags, &ours);
            EXPECT_EQ(ours.size(), reference_.size())
                << codec_oracle::read_text(tmp_.file("log.txt"));
        }
    }
}

TEST_F(LossHarness, FirstDamagedPicturesAfterIdrAreWithin2DbOfFfmpeg) {
    encode_moving_source();
    std::vector<double> ours, theirs;
    first_damaged_psnr("8", &ours, &theirs);
    ASSERT_FALSE(ours.empty());
    EXPECT_GE(mean(ours), mean(theirs) - 2.0) << ours.size() << " pictures";
}

TEST_F(LossHarness, SlowPanIsConcealedBetterThanByTheSimpleConcealment) {
    encode_slow_pan();
    std::vector<double> history, simple;
    first_damaged_psnr("8", &history, nullptr);
    first_damaged_psnr("0", &simple, nullptr);
    ASSERT_FALSE(history.empty());
    EXPECT_GE(mean(history), mean(simple) + 1.0) << history.size() << " pictures";
}

}  // namespace
