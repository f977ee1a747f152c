// The NAL units recovered from GStreamer's RTP payloads (single NAL unit,
// STAP-A, FU-A at two MTUs) and from Annex B data fed in random chunk sizes
// must be the same list as the x264 stream holds.
#include <gtest/gtest.h>

#include <random>

#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/decoder/nal.h"

using namespace vcodec;

namespace {

using codec_oracle::Bytes;

std::vector<Bytes> drain(nal_queue* q) {
    std::vector<Bytes> out;
    while (nal_buffer* b = nal_queue_pop(q)) {
        out.emplace_back(b->unit.data, b->unit.data + b->unit.size);
        nal_buffer_release(&b->unit);
    }
    return out;
}

class NalOracleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string y4m = dir_.file("src.y4m");
        ASSERT_TRUE(codec_oracle::make_source(y4m, 176, 144, 12));
        // AUDs are written by the encoder so the payloader does not add its own;
        // several slices give several NAL units per picture.
        ASSERT_TRUE(codec_oracle::x264_encode(y4m, dir_.file("s.264"),
                                              "--aud --slices 3 --keyint 6 --bframes 2"));
        stream_ = codec_oracle::read_file(dir_.file("s.264"));
        reference_ = codec_oracle::split_annexb_reference(stream_);
        ASSERT_GT(reference_.size(), 40u);
    }
    codec_oracle::TempDir dir_;
    Bytes stream_;
    std::vector<Bytes> reference_;
};

TEST_F(NalOracleTest, AnnexBInRandomChunksGivesTheStreamsNalUnits) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        // Small chunks split start codes often; large ones exercise growth.
        std::uniform_int_distribution<int> size(1, seed % 2 ? 7 : 3000);
        nal_queue* q = nal_queue_create(seed % 3 == 0 ? 64 : 0);
        ASSERT_NE(q, nullptr);
        size_t pos = 0;
        while (pos < stream_.size()) {
            size_t n = std::min<size_t>(static_cast<size_t>(size(rng)), stream_.size() - pos);
            ASSERT_EQ(nal_queue_put_annexb(q, stream_.data() + pos, static_cast<int32_t>(n), 0, 0),
                      0);
            pos += n;
        }
        nal_queue_end_nal(q);
        EXPECT_EQ(drain(q), reference_) << "seed " << seed;
        nal_queue_free(q);
    }
}

TEST_F(NalOracleTest, GStreamerRtpPayloadsGiveTheStreamsNalUnits) {
    for (int mtu : {200, 1400}) {
        std::vector<codec_oracle::RtpPacket> packets;
        ASSERT_TRUE(codec_oracle::rtp_packetise(dir_.file("s.264"), mtu, &packets, dir_.path()));
        int stap_a = 0, fu_a = 0, single = 0;
        nal_queue* q = nal_queue_create(0);
        for (const auto& p : packets) {
            int type = p.payload[0] & 0x1F;
            stap_a += type == 24;
            fu_a += type == 28;
            single += type >= 1 && type <= 23;
            ASSERT_EQ(nal_queue_put_rtp(q, p.payload.data(), static_cast<int32_t>(p.payload.size()),
                                        static_cast<int32_t>(p.timestamp), 0),
                      0);
        }
        EXPECT_GT(stap_a, 0) << "mtu " << mtu;
        EXPECT_GT(fu_a, 0) << "mtu " << mtu;
        if (mtu == 1400) {
            EXPECT_GT(single, 0);
        }
        EXPECT_EQ(drain(q), reference_) << "mtu " << mtu;
        nal_queue_free(q);
    }
}

}  // namespace
