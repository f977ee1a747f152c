// Streams that lost slices: Baseline streams of four slices per picture
// lose a seeded share of their non-IDR slices. h264dec (history concealment,
// as the receive path opens the decoder) must output every picture, conceal
// nearly as well as ffmpeg does, and follow a slow pan clearly better than the
// simple concealment (--flags 0). x264 and openh264 streams, as Annex B and as
// RTP payloads, are also decoded in-process into picture buffers filled with a
// marker beforehand: no marker may reach an output picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/decoder/conceal.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/decoder.h"

using namespace vcodec;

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

// ffmpeg's decode of a damaged stream, on one thread: its frame threads
// conceal some damaged streams differently from run to run.
bool ffmpeg_conceal(const std::string& stream, const std::string& yuv) {
    return codec_oracle::run("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -y -i " +
                             stream + " -f rawvideo -pix_fmt yuv420p " + yuv);
}

struct Loss {
    unsigned seed;
    unsigned percent;
};
// Seeded drops of 3, 6 and 10 % of the non-IDR slices.
constexpr Loss kLosses[] = {{1, 3}, {2, 6}, {3, 10}};

// The encoded stream, its clean decode and the three seeded losses.
class LossHarness : public ::testing::Test {
  protected:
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
        // h264dec exits with 1 for pictures marked as damaged, not an error
        // here, and then puts no file in place: the pictures are taken as they
        // come, through standard output.
        std::system((h264dec() + " --flags " + flags + " " + damaged + " /dev/stdout >'" +
                     tmp_.file("ours.yuv") + "' 2>'" + tmp_.file("log.txt") + "'")
                        .c_str());
        *out = codec_oracle::read_file(tmp_.file("ours.yuv"));
    }
    void decode_ffmpeg(const Damaged& d, Bytes* out) {
        const std::string damaged = tmp_.file("damaged.264");
        ASSERT_TRUE(write_file(damaged, d.stream));
        ASSERT_TRUE(ffmpeg_conceal(damaged, tmp_.file("ffmpeg.yuv")));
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

// ---- Both encoders, both transports, in-process decoding ----

// The value every free picture buffer is filled with before the decoder may
// take it: a whole macroblock of it in an output picture is one that was
// neither decoded nor concealed.
constexpr uint8_t kPrefill = 3;

void prefill_free_pictures(codec_context* dec) {
    const conceal_state* cs = dec->dec->concealment;
    // The picture completed last may sit on the free list and still serve
    // as the concealment's source.
    const codec_picture* keep = cs != nullptr ? cs->last_picture : nullptr;
    for (int i = 0; i < dec->dpb.num_free_pictures; ++i) {
        codec_picture* p = dec->dpb.free_pictures[i];
        if (p == keep || p->y == nullptr) continue;
        std::memset(p->y, kPrefill, static_cast<size_t>(p->luma_stride * p->height));
        std::memset(p->u, kPrefill, static_cast<size_t>(p->chroma_stride * p->height / 2));
        std::memset(p->v, kPrefill, static_cast<size_t>(p->chroma_stride * p->height / 2));
    }
}

struct InProcessDecode {
    Bytes yuv;
    int prefilled_mbs = 0;  // output luma macroblocks that are all kPrefill
};

void take_pictures(codec_context* dec, bool end, InProcessDecode* d) {
    for (;;) {
        orvh_picture pic{};
        const int r = orvh_dec_decode_frame(dec, &pic);
        if (r <= 0) {
            if (r == 0 || !end) return;
            continue;
        }
        ASSERT_EQ(pic.display_width, kWidth);
        ASSERT_EQ(pic.display_height, kHeight);
        for (int y = 0; y < kHeight; y += 16)
            for (int x = 0; x < kWidth; x += 16) {
                bool all = true;
                for (int r2 = 0; r2 < 16 && all; ++r2)
                    for (int c = 0; c < 16 && all; ++c)
                        all = pic.y[(y + r2) * pic.luma_stride + x + c] == kPrefill;
                d->prefilled_mbs += all ? 1 : 0;
            }
        for (int y = 0; y < kHeight; ++y)
            d->yuv.insert(d->yuv.end(), pic.y + y * pic.luma_stride,
                          pic.y + y * pic.luma_stride + kWidth);
        for (const uint8_t* plane : {pic.u, pic.v})
            for (int y = 0; y < kHeight / 2; ++y)
                d->yuv.insert(d->yuv.end(), plane + y * pic.chroma_stride,
                              plane + y * pic.chroma_stride + kWidth / 2);
    }
}

// Decodes payloads (NAL units with start codes, or RTP payloads) one at a
// time as the receive path does (settings flag 0x8), filling the free
// picture buffers before each.
InProcessDecode decode_in_process(const std::vector<Bytes>& payloads, int kind) {
    InProcessDecode d;
    orvh_dec_settings settings{};
    settings.flags = ORVH_DEC_CONCEAL_HISTORY;
    codec_context* dec = nullptr;
    EXPECT_GE(orvh_dec_open(&dec, &settings), 0);
    if (dec == nullptr) return d;
    for (const Bytes& p : payloads) {
        prefill_free_pictures(dec);
        orvh_dec_feed(dec, p.data(), static_cast<int32_t>(p.size()), kind);
        take_pictures(dec, false, &d);
    }
    prefill_free_pictures(dec);
    if (kind != ORVH_FEED_RTP) orvh_dec_feed(dec, nullptr, 0, ORVH_FEED_ANNEXB_END);
    orvh_dec_set_eos(dec, 1);
    take_pictures(dec, true, &d);
    orvh_dec_close(dec);
    return d;
}

std::vector<Bytes> annexb_units(const Bytes& stream) {
    std::vector<Bytes> units;
    for (const Bytes& nal : codec_oracle::split_annexb_reference(stream)) {
        Bytes unit = {0, 0, 0, 1};
        unit.insert(unit.end(), nal.begin(), nal.end());
        units.push_back(unit);
    }
    return units;
}

enum class Encoder { x264, openh264 };
enum class Transport { annexb, rtp };

struct StreamCase {
    Encoder encoder;
    Transport transport;
};

std::string case_name(const ::testing::TestParamInfo<StreamCase>& info) {
    return std::string(info.param.encoder == Encoder::x264 ? "x264" : "openh264") +
           (info.param.transport == Transport::annexb ? "_annexb" : "_rtp");
}

class LossHarnessStreams : public ::testing::TestWithParam<StreamCase> {
  protected:
    // Baseline, four slices per picture, an IDR every kKeyint pictures, over
    // the moving test source.
    bool encode(const std::string& out) {
        if (GetParam().encoder == Encoder::x264) {
            const std::string src = tmp_.file("src.y4m");
            return codec_oracle::make_source(src, kWidth, kHeight, kFrames) &&
                   codec_oracle::x264_encode(src, out,
                                             "--profile baseline --slices 4 --keyint " +
                                                 std::to_string(kKeyint) + " --min-keyint " +
                                                 std::to_string(kKeyint) + " --scenecut 0");
        }
        const std::string raw = tmp_.file("src.yuv");
        // One encoder thread: with more, each run makes another stream, and
        // the losses fall on other pictures.
        return codec_oracle::run(
                   "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                   std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25 -frames:v " +
                   std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo '" + raw + "'") &&
               codec_oracle::run(
                   "gst-launch-1.0 -q filesrc location='" + raw + "' ! rawvideoparse width=" +
                       std::to_string(kWidth) + " height=" + std::to_string(kHeight) +
                       " format=i420 framerate=25/1 ! openh264enc multi-thread=1 "
                       "slice-mode=n-slices "
                       "num-slices=4 "
                       "gop-size=" +
                       std::to_string(kKeyint) +
                       " bitrate=600000 ! h264parse ! "
                       "video/x-h264,stream-format=byte-stream,alignment=au ! filesink location='" +
                       out + "'",
                   tmp_.file("gst.log"));
    }
    InProcessDecode decode(const Bytes& stream) {
        if (GetParam().transport == Transport::annexb)
            return decode_in_process(annexb_units(stream), ORVH_FEED_ANNEXB);
        const std::string path = tmp_.file("rtp.264");
        std::vector<codec_oracle::RtpPacket> packets;
        EXPECT_TRUE(write_file(path, stream));
        // A small MTU splits the larger slices into FU-A fragments.
        EXPECT_TRUE(codec_oracle::rtp_packetise(path, 900, &packets, tmp_.path()));
        std::vector<Bytes> payloads;
        for (const auto& p : packets) payloads.push_back(p.payload);
        return decode_in_process(payloads, ORVH_FEED_RTP);
    }
    codec_oracle::TempDir tmp_;
};

// Every picture is output, none shows a buffer's earlier fill, and the first
// damaged pictures after each IDR come within 2 dB of ffmpeg's concealment.
TEST_P(LossHarnessStreams, DamagedStreamsAreConcealedEverywhere) {
    const std::string clean_path = tmp_.file("clean.264");
    ASSERT_TRUE(encode(clean_path)) << codec_oracle::read_text(tmp_.file("gst.log"));
    const Bytes clean = codec_oracle::read_file(clean_path);
    const InProcessDecode reference = decode(clean);
    ASSERT_EQ(reference.yuv.size(), kFrameBytes * kFrames);
    EXPECT_EQ(reference.prefilled_mbs, 0);
    std::vector<double> ours, theirs;
    for (const Loss& loss : kLosses) {
        SCOPED_TRACE("seed " + std::to_string(loss.seed));
        const Damaged d = drop_slices(clean, loss.seed, loss.percent);
        const InProcessDecode damaged = decode(d.stream);
        ASSERT_EQ(damaged.yuv.size(), kFrameBytes * kFrames);
        EXPECT_EQ(damaged.prefilled_mbs, 0);
        const std::string path = tmp_.file("damaged.264");
        ASSERT_TRUE(write_file(path, d.stream));
        ASSERT_TRUE(ffmpeg_conceal(path, tmp_.file("ffmpeg.yuv")));
        const Bytes ffmpeg = codec_oracle::read_file(tmp_.file("ffmpeg.yuv"));
        ASSERT_EQ(ffmpeg.size(), reference.yuv.size());
        for (int idr = 0; idr < kFrames; idr += kKeyint) {
            for (int p = idr + 1; p < idr + kKeyint && p < kFrames; ++p) {
                if (!d.picture_damaged[static_cast<size_t>(p)]) continue;
                ours.push_back(psnr_y(reference.yuv, damaged.yuv, p));
                theirs.push_back(psnr_y(reference.yuv, ffmpeg, p));
                break;
            }
        }
    }
    ASSERT_FALSE(ours.empty());
    EXPECT_GE(mean(ours), mean(theirs) - 2.0) << ours.size() << " pictures";
}

INSTANTIATE_TEST_SUITE_P(Encoders, LossHarnessStreams,
                         ::testing::Values(StreamCase{Encoder::x264, Transport::annexb},
                                           StreamCase{Encoder::x264, Transport::rtp},
                                           StreamCase{Encoder::openh264, Transport::annexb},
                                           StreamCase{Encoder::openh264, Transport::rtp}),
                         case_name);

}  // namespace
