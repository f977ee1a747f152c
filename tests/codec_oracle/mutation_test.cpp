// Damaged input never crashes, hangs or reads out of bounds: real streams
// (x264 in several configurations, GStreamer RTP payloads) are mutated with
// truncated units, flipped bits, dropped and duplicated packets, and fed to
// the decoder through every input path. Run under AddressSanitizer and
// UndefinedBehaviorSanitizer by the sanitizer pass; bounded by a fixed
// number of mutants per stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/decoder/decoder.h"

using namespace vcodec;

namespace {

using codec_oracle::Bytes;

constexpr int kMutantsPerStream = 150;
constexpr int kMaxDecodeCalls = 100000;

// Exact-size heap copies so the sanitizer sees every over-read.
struct HeapUnit {
    explicit HeapUnit(const Bytes& b)
        : size(b.size()), data(static_cast<uint8_t*>(std::malloc(b.size() ? b.size() : 1))) {
        if (!b.empty()) std::memcpy(data, b.data(), b.size());
    }
    ~HeapUnit() { std::free(data); }
    HeapUnit(const HeapUnit&) = delete;
    HeapUnit& operator=(const HeapUnit&) = delete;
    size_t size;
    uint8_t* data;
};

// Decodes everything queued, then drains; fails on a runaway loop.
void drain(codec_context* dec) {
    orvh_dec_set_eos(dec, 1);
    int calls = 0;
    orvh_picture pic{};
    for (;;) {
        int r = orvh_dec_decode_frame(dec, &pic);
        ASSERT_LT(++calls, kMaxDecodeCalls) << "decoding does not end";
        if (r > 0) {
            ASSERT_NE(pic.y, nullptr);
            // The whole picture must be readable.
            volatile uint8_t sink = pic.y[pic.width * pic.height * 3 / 2 - 1];
            (void)sink;
            orvh_dec_get_user_data(dec, 0);
            continue;
        }
        // A negative status is one NAL unit's; keep going until the queue is empty.
        if (r == 0) break;
    }
}

Bytes mutate_unit(Bytes unit, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 3);
    switch (kind(rng)) {
        case 0:  // flip a few bits
            for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n && !unit.empty(); ++i)
                unit[rng() % unit.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:  // truncate
            unit.resize(rng() % (unit.size() + 1));
            break;
        case 2:  // overwrite a run with random bytes
            for (size_t i = rng() % (unit.size() + 1), n = rng() % 16; n > 0 && i < unit.size();
                 --n, ++i)
                unit[i] = static_cast<uint8_t>(rng());
            break;
        default:  // zero a run (start-code and escape look-alikes)
            for (size_t i = rng() % (unit.size() + 1), n = rng() % 8; n > 0 && i < unit.size();
                 --n, ++i)
                unit[i] = 0;
            break;
    }
    return unit;
}

// A damaged copy of a list of units: some mutated, dropped or duplicated.
std::vector<Bytes> mutate_list(const std::vector<Bytes>& units, std::mt19937& rng) {
    std::vector<Bytes> out;
    for (const Bytes& u : units) {
        const unsigned roll = rng() % 100;
        if (roll < 5) continue;           // dropped
        if (roll < 10) out.push_back(u);  // duplicated
        out.push_back(roll < 25 ? mutate_unit(u, rng) : u);
    }
    return out;
}

codec_context* open_decoder(std::mt19937& rng, uint32_t extra_flags = 0) {
    orvh_dec_settings s{};
    const uint32_t options[] = {0, ORVH_DEC_KEEP_SEI, ORVH_DEC_PIC_STRUCT,
                                ORVH_DEC_KEEP_SEI | ORVH_DEC_PIC_STRUCT | ORVH_DEC_BOTTOM_FIRST};
    s.flags = ORVH_DEC_CONCEAL_HISTORY | options[rng() % 4] | extra_flags;
    s.skip_nonref = static_cast<int32_t>(rng() % 2);
    s.nal_buffer_size = rng() % 2 ? 0 : 100;
    codec_context* dec = nullptr;
    EXPECT_EQ(orvh_dec_open(&dec, &s), 0);
    orvh_dec_set_option(dec, static_cast<int>(rng() % 3));
    return dec;
}

struct Stream {
    std::vector<Bytes> nals;
    std::vector<Bytes> rtp_payloads;
    Bytes annexb;
};

class MutationTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // Interlaced coding gets interlaced content, so that MBAFF frames hold
        // field pairs next to frame pairs.
        const std::string options = GetParam();
        const bool interlaced = options.find("--tff") != std::string::npos;
        ASSERT_TRUE(codec_oracle::make_source(dir_.file("src.y4m"), 176, 144, 16, interlaced));
        ASSERT_TRUE(codec_oracle::x264_encode(dir_.file("src.y4m"), dir_.file("s.264"), options));
        stream_.annexb = codec_oracle::read_file(dir_.file("s.264"));
        stream_.nals = codec_oracle::split_annexb_reference(stream_.annexb);
        std::vector<codec_oracle::RtpPacket> packets;
        ASSERT_TRUE(codec_oracle::rtp_packetise(dir_.file("s.264"), 300, &packets, dir_.path()));
        for (auto& p : packets) stream_.rtp_payloads.push_back(std::move(p.payload));
    }
    codec_oracle::TempDir dir_;
    Stream stream_;
};

TEST_P(MutationTest, UndamagedStreamGivesEveryPicture) {
    std::mt19937 rng(7);
    codec_context* dec = open_decoder(rng);
    for (const Bytes& nal : stream_.nals)
        ASSERT_EQ(orvh_dec_feed(dec, nal.data(), static_cast<int32_t>(nal.size()), ORVH_FEED_RTP),
                  0);
    orvh_dec_set_eos(dec, 1);
    int pictures = 0;
    orvh_picture pic{};
    for (int calls = 0; calls < 1000; ++calls) {
        int r = orvh_dec_decode_frame(dec, &pic);
        if (r > 0) {
            ++pictures;
            EXPECT_EQ(pic.display_width, 176);
            EXPECT_EQ(pic.display_height, 144);
        } else if (r == 0) {
            break;
        }
    }
    // Pictures repeated by pic_struct count again; without that flag each once.
    EXPECT_GE(pictures, 16);
    orvh_dec_close(dec);

    // The same pictures from GStreamer's RTP payloads.
    orvh_dec_settings plain{};
    ASSERT_EQ(orvh_dec_open(&dec, &plain), 0);
    orvh_dec_set_option(dec, 0);
    int from_rtp = 0;
    for (const Bytes& p : stream_.rtp_payloads) {
        ASSERT_EQ(orvh_dec_feed(dec, p.data(), static_cast<int32_t>(p.size()), ORVH_FEED_RTP), 0);
        while (orvh_dec_decode_frame(dec, &pic) > 0) ++from_rtp;
    }
    orvh_dec_set_eos(dec, 1);
    for (int calls = 0; calls < 1000 && orvh_dec_decode_frame(dec, &pic) > 0; ++calls) ++from_rtp;
    EXPECT_EQ(from_rtp, 16);
    orvh_dec_close(dec);
}

TEST_P(MutationTest, DamagedUnitsThroughEveryInputPath) {
    std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(GetParam())));
    for (int m = 0; m < kMutantsPerStream; ++m) {
        const int path = m % 4;
        codec_context* dec = open_decoder(rng);
        if (path == 0) {
            // Single NAL unit payloads.
            for (const Bytes& u : mutate_list(stream_.nals, rng)) {
                HeapUnit h(u);
                orvh_dec_feed(dec, h.data, static_cast<int32_t>(h.size), ORVH_FEED_RTP);
                if (rng() % 4 == 0) drain(dec);
            }
        } else if (path == 1) {
            // RTP payloads (STAP-A, FU-A) with losses and duplicates.
            int32_t ts = 0;
            for (const Bytes& u : mutate_list(stream_.rtp_payloads, rng)) {
                HeapUnit h(u);
                orvh_dec_feed_ts(dec, h.data, static_cast<int32_t>(h.size), ORVH_FEED_RTP, ts / 3,
                                 0);
                ++ts;
            }
        } else if (path == 2) {
            // Annex B byte stream of damaged units, in random chunks.
            Bytes annexb;
            for (const Bytes& u : mutate_list(stream_.nals, rng)) {
                annexb.insert(annexb.end(), {0, 0, 0, 1});
                annexb.insert(annexb.end(), u.begin(), u.end());
            }
            for (size_t pos = 0; pos < annexb.size();) {
                const size_t n = std::min<size_t>(1 + rng() % 700, annexb.size() - pos);
                HeapUnit h(Bytes(annexb.begin() + static_cast<long>(pos),
                                 annexb.begin() + static_cast<long>(pos + n)));
                orvh_dec_feed(dec, h.data, static_cast<int32_t>(h.size), ORVH_FEED_ANNEXB);
                pos += n;
            }
        } else {
            // The queries on damaged units.
            for (const Bytes& u : mutate_list(stream_.nals, rng)) {
                HeapUnit h(u);
                orvh_nal_unit unit{static_cast<int32_t>(h.size), h.data, -1, -1};
                if (h.size == 0) continue;
                orvh_sps_info info{};
                uint8_t ten[10];
                slice_header header{};
                orvh_dec_sps_info_from_nal(dec, &unit, &info);
                orvh_dec_pps_info_from_nal(dec, &unit, ten);
                orvh_dec_slice_info_from_nal(dec, &unit, &header);
                orvh_dec_parse_sei(dec, &unit, nullptr, [](void*, int, int, const void*) {});
                orvh_dec_feed(dec, h.data, static_cast<int32_t>(h.size), ORVH_FEED_RTP);
            }
        }
        drain(dec);
        orvh_dec_close(dec);
        if (HasFatalFailure()) return;
    }
}

TEST_P(MutationTest, CallerOwnedUnitsWithAggregates) {
    std::mt19937 rng(99);
    for (int m = 0; m < kMutantsPerStream / 5; ++m) {
        codec_context* dec = open_decoder(rng, ORVH_DEC_CALLER_OWNED_NAL);
        for (const Bytes& u : mutate_list(stream_.rtp_payloads, rng)) {
            auto* unit = static_cast<orvh_nal_unit*>(std::malloc(sizeof(orvh_nal_unit)));
            unit->size = static_cast<int32_t>(u.size());
            unit->data = static_cast<uint8_t*>(std::malloc(u.size() ? u.size() : 1));
            if (!u.empty()) std::memcpy(unit->data, u.data(), u.size());
            unit->time_a = unit->time_b = -1;
            ASSERT_EQ(orvh_dec_feed_nal(dec, unit), 0);
            if (rng() % 8 == 0) drain(dec);
        }
        drain(dec);
        orvh_dec_close(dec);
    }
}

std::string stream_name(const ::testing::TestParamInfo<const char*>& info) {
    static const char* const kNames[] = {"BPyramid",
                                         "Baseline",
                                         "Interlaced",
                                         "HrdPicTiming",
                                         "BaselineConstrainedIntra",
                                         "CavlcBTemporalWeighted",
                                         "CavlcBSpatialImplicit",
                                         "CabacHigh",
                                         "CabacMainSmallSlices",
                                         "CabacBTemporalWeighted",
                                         "CabacBSpatialSmallSlices"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    X264, MutationTest,
    ::testing::Values(
        "--slices 3 --bframes 3 --b-pyramid normal --weightp 2 --ref 3 --keyint 8",
        "--profile baseline --slices 4 --ref 2 --keyint 6", "--tff --bframes 2 --slices 2",
        "--nal-hrd vbr --vbv-maxrate 500 --vbv-bufsize 500 --bitrate 400 --pic-struct",
        // Every CAVLC macroblock path: small slices, several references,
        // constrained intra prediction, deblocking offsets.
        "--profile baseline --constrained-intra --slice-max-size 300 --ref 4 --deblock 1:-2 "
        "--keyint 5",
        // B pictures of every kind, CAVLC: temporal direct over a pyramid with
        // explicit P weights; spatial direct with implicit B weights.
        "--no-cabac --slices 2 --bframes 3 --b-pyramid normal --direct temporal --weightp 2 "
        "--ref 3 --keyint 8",
        "--no-cabac --bframes 2 --b-pyramid none --direct spatial --ref 2 --no-8x8dct",
        // Every CABAC macroblock path of P pictures: 8x8 transform, scaling
        // matrices, small slices, constrained intra prediction.
        "--profile high --bframes 0 --weightp 0 --slices 3 --ref 3 --keyint 6 --cqm jvt",
        "--profile main --bframes 0 --weightp 0 --constrained-intra --slice-max-size 300 --ref 4 "
        "--keyint 5",
        // B pictures in CABAC: temporal direct over a pyramid with explicit P
        // weights; spatial direct with implicit B weights in small slices.
        "--profile high --slices 2 --bframes 3 --b-pyramid normal --direct temporal --weightp 2 "
        "--ref 3 --keyint 8",
        "--profile high --bframes 2 --b-pyramid none --direct spatial --ref 2 --slice-max-size "
        "300"),
    stream_name);

// Damage to one slice of a CABAC P picture: bits flipped inside it, cut in
// the middle, its end lost, or dropped. Every picture still comes out; the
// damaged one is concealed and carries a status, the ones before it are
// intact.
TEST(CabacDamage, EachDamageGivesConcealedPicturesAndAStatus) {
    constexpr int kPictures = 12, kDamaged = 5;
    codec_oracle::TempDir dir;
    ASSERT_TRUE(codec_oracle::make_source(dir.file("src.y4m"), 176, 144, kPictures));
    ASSERT_TRUE(codec_oracle::x264_encode(
        dir.file("src.y4m"), dir.file("s.264"),
        "--profile high --bframes 0 --weightp 0 --slices 2 --keyint 100 --qp 26"));
    const std::vector<Bytes> units =
        codec_oracle::split_annexb_reference(codec_oracle::read_file(dir.file("s.264")));
    // The second slice of picture kDamaged (a picture begins with
    // first_mb_in_slice 0, the single bit 1).
    int picture = -1;
    size_t target = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const int type = units[i][0] & 0x1F;
        if (type != 1 && type != 5) continue;
        if (units[i][1] & 0x80)
            ++picture;
        else if (picture == kDamaged)
            target = i;
    }
    ASSERT_NE(target, 0u);
    const struct {
        const char* what;
        std::function<void(std::vector<Bytes>&)> damage;
    } cases[] = {
        {"bits flipped",
         [&](std::vector<Bytes>& u) {
             Bytes& s = u[target];
             s[s.size() / 2] ^= 0x21;
             s[s.size() / 2 + 5] ^= 0x80;
         }},
        {"cut in the middle",
         [&](std::vector<Bytes>& u) { u[target].resize(u[target].size() / 2); }},
        {"end lost", [&](std::vector<Bytes>& u) { u[target].resize(u[target].size() - 2); }},
        {"dropped",
         [&](std::vector<Bytes>& u) { u.erase(u.begin() + static_cast<std::ptrdiff_t>(target)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> damaged = units;
        c.damage(damaged);
        orvh_dec_settings settings{};
        settings.flags = ORVH_DEC_CONCEAL_HISTORY;
        codec_context* dec = nullptr;
        ASSERT_EQ(orvh_dec_open(&dec, &settings), 0);
        orvh_dec_set_option(dec, 0);
        std::vector<int> status;
        orvh_picture pic{};
        auto take = [&] {
            for (int calls = 0; calls < kMaxDecodeCalls; ++calls) {
                const int r = orvh_dec_decode_frame(dec, &pic);
                if (r > 0) status.push_back(pic.status);
                if (r == 0) break;
            }
        };
        for (const Bytes& u : damaged) {
            HeapUnit h(u);
            orvh_dec_feed(dec, h.data, static_cast<int32_t>(h.size), ORVH_FEED_RTP);
            take();
        }
        orvh_dec_set_eos(dec, 1);
        take();
        orvh_dec_close(dec);
        ASSERT_EQ(status.size(), static_cast<size_t>(kPictures));
        for (int i = 0; i < kDamaged; ++i) EXPECT_EQ(status[static_cast<size_t>(i)], 0) << i;
        EXPECT_NE(status[kDamaged], 0);
    }
}

}  // namespace
