#include "video_codec/encoder/encoder_info.h"

#include <gtest/gtest.h>

#include <vector>

#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/sei.h"
#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

using Bytes = std::vector<uint8_t>;

// The error-resilience settings the media pipeline opens its encoder with,
// after the checks.
orvh_enc_params media_pipeline_params() {
    orvh_enc_params p;
    orvh_enc_default_params(&p);
    p.width = 640;
    p.height = 480;
    p.mt_disable = 1;
    p.error_resilience_enable = 1;
    p.error_resilience_initial_expected_loss_percent = 1;
    p.error_resilience_intra_update_method = 1;
    p.error_resilience_me_region_height_in_mbs = 0;
    p.error_resilience_fast_motion_update_period = 3;
    p.error_resilience_full_motion_update_period = 10;
    p.rc_type = 1;
    p.rc_vbr_delay_ms = 500;
    EXPECT_EQ(enc_param_check(&p), ENC_OK);
    return p;
}

Bytes payload_of(const encoder_info& info) {
    return Bytes(info.payload, info.payload + info.length);
}

Bytes masked(const Bytes& plain) {
    Bytes out = plain;
    for (uint8_t& b : out) b ^= 0xAA;
    return out;
}

TEST(EncoderInfoTest, MediaPipelineSettings) {
    const orvh_enc_params p = media_pipeline_params();
    encoder_info info;
    enc_init_encoder_info(&info, &p);
    EXPECT_EQ(info.present, 1);
    EXPECT_EQ(info.length, 14);
    EXPECT_EQ(payload_of(info), (Bytes{0xF9, 0xCA, 0xC7, 0x12, 0x98, 0xAB, 0xA9, 0xA8, 0xAA, 0xAA,
                                       0xA9, 0xA0, 0xAA, 0xAA}));
    EXPECT_EQ(masked(payload_of(info)), (Bytes{0x53, 0x60, 0x6D, 0xB8, 0x32, 0x01, 0x03, 0x02, 0x00,
                                               0x00, 0x03, 0x0A, 0x00, 0x00}));
    EXPECT_EQ(info.major, 3);
    EXPECT_EQ(info.minor, 5);
    EXPECT_EQ(info.patch, 6);
    EXPECT_EQ(info.build, 0);
    EXPECT_EQ(info.build_date, 20101229);
}

TEST(EncoderInfoTest, PayloadForms) {
    struct Case {
        int enable, loss, method, width, height, fast, full;
        Bytes plain;
    };
    const Bytes head = {0x53, 0x60, 0x6D, 0xB8, 0x32, 0x01};
    auto with = [&](Bytes tail) {
        Bytes b = head;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const Case cases[] = {
        {0, 7, 1, 5, 6, 3, 10, with({14, 0, 0})},             // 9 bytes: twice the loss
        {1, 4, 2, 5, 6, 3, 10, with({9, 0x04, 5, 6, 0, 0})},  // 12 bytes
        {1, 99, 1, 300, 2, 3, 10, with({199, 0x02, 44, 2, 3, 10, 0, 0})},  // 300 as 44
        {1, 99, 0, 0, 0, 0, 0, with({199, 0x00, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        orvh_enc_params p;
        orvh_enc_default_params(&p);
        p.error_resilience_enable = c.enable;
        p.error_resilience_initial_expected_loss_percent = c.loss;
        p.error_resilience_intra_update_method = c.method;
        p.error_resilience_me_region_width_in_mbs = c.width;
        p.error_resilience_me_region_height_in_mbs = c.height;
        p.error_resilience_fast_motion_update_period = c.fast;
        p.error_resilience_full_motion_update_period = c.full;
        encoder_info info;
        enc_init_encoder_info(&info, &p);
        EXPECT_EQ(info.length, static_cast<int>(c.plain.size()));
        EXPECT_EQ(masked(payload_of(info)), c.plain) << c.enable << " " << c.method;
    }
}

void put_le32(Bytes* out, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// The SEI payload: the UUID, the fifteen words and the masked bytes.
Bytes sei_payload(const encoder_info& info) {
    Bytes out(kEncoderInfoUuid, kEncoderInfoUuid + 16);
    for (int32_t v : {info.present, info.length, info.major, info.minor, info.patch, info.build,
                      info.build_date, info.er_enable, info.er_loss_percent, info.er_method,
                      info.er_fast_period, info.er_full_period, info.er_flag, info.er_region_height,
                      info.er_region_width})
        put_le32(&out, v);
    out.insert(out.end(), info.payload, info.payload + info.length);
    return out;
}

class EncoderInfoSeiTest : public DecoderFixture {
  protected:
    void SetUp() override {
        open();
        feed(make_sps(SpsOptions{}));
        feed(make_pps(PpsOptions{}));
        decode();
    }
};

TEST_F(EncoderInfoSeiTest, TheDecoderRecoversEveryField) {
    std::vector<orvh_enc_params> settings;
    settings.push_back(media_pipeline_params());
    orvh_enc_params p;
    orvh_enc_default_params(&p);
    p.error_resilience_initial_expected_loss_percent = 12;
    settings.push_back(p);
    p.error_resilience_enable = 1;
    p.error_resilience_intra_update_method = 3;
    p.error_resilience_me_region_width_in_mbs = 40;
    p.error_resilience_me_region_height_in_mbs = 30;
    settings.push_back(p);
    p.error_resilience_intra_update_method = 1;
    p.error_resilience_fast_motion_update_period = 7;
    p.error_resilience_full_motion_update_period = 90;
    settings.push_back(p);

    for (const orvh_enc_params& s : settings) {
        encoder_info sent;
        enc_init_encoder_info(&sent, &s);
        dec_->dec->enc_info = encoder_info{};
        feed(make_sei({{5, sei_payload(sent)}}));
        decode();
        const encoder_info& got = dec_->dec->enc_info;
        SCOPED_TRACE("method " + std::to_string(s.error_resilience_intra_update_method));
        ASSERT_EQ(got.present, 1);
        EXPECT_EQ(got.length, sent.length);
        EXPECT_EQ(got.major, sent.major);
        EXPECT_EQ(got.minor, sent.minor);
        EXPECT_EQ(got.patch, sent.patch);
        EXPECT_EQ(got.build, sent.build);
        EXPECT_EQ(got.build_date, sent.build_date);
        EXPECT_EQ(got.er_enable, sent.er_enable);
        EXPECT_EQ(got.er_loss_percent, sent.er_loss_percent);
        EXPECT_EQ(got.er_method, sent.er_enable ? sent.er_method : 0);
        EXPECT_EQ(got.er_flag, sent.er_flag);
        EXPECT_EQ(got.er_region_width, sent.er_enable ? sent.er_region_width : 0);
        EXPECT_EQ(got.er_region_height, sent.er_enable ? sent.er_region_height : 0);
        const bool periods = sent.er_enable && sent.er_method == 1;
        EXPECT_EQ(got.er_fast_period, periods ? sent.er_fast_period : 0);
        EXPECT_EQ(got.er_full_period, periods ? sent.er_full_period : 0);
    }
}

}  // namespace
