// orvh_enc_get_packet's mode-1 payloads sent as RTP through GStreamer's
// rtph264depay come back as the NAL units orvh_enc_get_slice hands out for
// the same pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 320, kHeight = 240, kPictures = 15;

orvh_enc_params settings() {
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 66, 600000, 300);
    p.slice_mode = 1;  // several slices: short units to aggregate
    p.slice_param = 4;
    return p;
}

// Codes the same pictures and hands every unit or payload to `take`, which
// gets the handle after each picture was handed in.
void code(const std::function<void(codec_context*)>& take) {
    orvh_enc_params p = settings();
    codec_context* enc = nullptr;
    ASSERT_EQ(orvh_enc_open(&enc, &p), 0);
    for (int n = 0; n < kPictures; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        ASSERT_NE(pic, nullptr);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                pic->y[y * pic->luma_stride + x] =
                    static_cast<uint8_t>(128 + 60 * std::sin((x + 4 * n) / 6.0) +
                                         50 * std::cos(y / 5.0) + ((x * 7 + y * 13 + n) % 17));
        ASSERT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        take(enc);
    }
    orvh_enc_close(enc);
}

void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

TEST(EncoderRtp, PayloadsDepacketiseToTheSliceStream) {
    std::vector<codec_oracle::Bytes> units;
    code([&](codec_context* enc) {
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) units.emplace_back(s.data, s.data + s.length);
    });
    // RFC 4571 framing of RTP packets: a 16-bit length before each.
    std::vector<uint8_t> framed;
    int fragments = 0, aggregates = 0;
    uint16_t seq = 0;
    int picture = 0;
    code([&](codec_context* enc) {
        std::vector<uint8_t> buf(1400);
        for (;;) {
            orvh_coded_slice pkt{buf.data(), static_cast<int32_t>(buf.size()), {}, 0, 0};
            int32_t n = 0;
            if (orvh_enc_get_packet(enc, &pkt, 1, 1000, &n) != 0) break;
            ASSERT_LE(n, 1000);
            fragments += (buf[0] & 0x1F) == 28;
            aggregates += (buf[0] & 0x1F) == 24;
            const bool end = pkt.last_in_picture >= 2;
            put16(&framed, uint32_t(12 + n));
            framed.push_back(0x80);
            framed.push_back(uint8_t((end ? 0x80 : 0) | 96));
            put16(&framed, seq++);
            const uint32_t ts = uint32_t(picture) * 6000;
            for (int shift : {24, 16, 8, 0}) framed.push_back(uint8_t(ts >> shift));
            for (int i = 0; i < 4; ++i) framed.push_back(0x11);
            framed.insert(framed.end(), buf.begin(), buf.begin() + n);
            if (end) ++picture;
        }
    });
    EXPECT_GT(fragments, 0);
    EXPECT_GT(aggregates, 0);
    codec_oracle::TempDir dir;
    const std::string rtp = dir.file("in.rtp"), out = dir.file("out.264");
    {
        std::ofstream f(rtp, std::ios::binary);
        f.write(reinterpret_cast<const char*>(framed.data()), std::streamsize(framed.size()));
    }
    ASSERT_TRUE(codec_oracle::run(
        "gst-launch-1.0 -q filesrc location='" + rtp +
        "' ! application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,payload=96"
        " ! rtpstreamdepay ! rtph264depay ! video/x-h264,stream-format=byte-stream"
        " ! filesink location='" +
        out + "'"))
        << "GStreamer failed";
    const std::vector<codec_oracle::Bytes> back =
        codec_oracle::split_annexb_reference(codec_oracle::read_file(out));
    ASSERT_EQ(back.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) EXPECT_TRUE(back[i] == units[i]) << "unit " << i;
}

}  // namespace
