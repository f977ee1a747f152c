#include "video_codec/decoder/sei.h"

#include <gtest/gtest.h>

#include <cstring>

#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/status.h"

using namespace vcodec;

namespace {

struct Seen {
    int type;
    int size;
    pic_timing_record timing;
    caption_record caption;
};

void capture(void* user, int type, int size, const void* record) {
    Seen s{type, size, {}, {}};
    if (type == 1) s.timing = *static_cast<const pic_timing_record*>(record);
    if (type == 4) s.caption = *static_cast<const caption_record*>(record);
    static_cast<std::vector<Seen>*>(user)->push_back(s);
}

class SeiTest : public DecoderFixture {
  protected:
    void SetUp() override {
        open();
        SpsOptions s;
        s.vui = true;
        s.timing = true;
        s.num_units_in_tick = 1001;
        s.time_scale = 30000;
        s.pic_struct_present = true;
        feed(make_sps(s));
        feed(make_pps(PpsOptions{}));
        decode();
    }
    // Runs the message loop over one SEI NAL unit; returns the reader's status.
    int parse(const Nal& nal, std::vector<Seen>* seen, bool decoder_callback = false) {
        bit_reader br;
        bitreader_init(&br, nal.data() + 1, static_cast<int32_t>(nal.size()) - 1);
        if (decoder_callback)
            sei_parse_messages(dec_, &br, dec_, dec_sei_callback);
        else
            sei_parse_messages(dec_, &br, seen, capture);
        return br.status;
    }
};

std::vector<uint8_t> timing_payload(uint32_t pic_struct, bool clock) {
    TestBitWriter w;
    w.u(4, pic_struct);
    static const int kClocks[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
    for (int i = 0; i < (pic_struct < 9 ? kClocks[pic_struct] : 0); ++i) {
        if (!clock || i > 0) {
            w.u(1, 0);
            continue;
        }
        // Full timestamp 1 h 2 min 3 s, n_frames 4, frame based, no offset.
        w.u(1, 1).u(2, 0).u(1, 0).u(5, 0).u(1, 1).u(1, 0).u(1, 0).u(8, 4);
        w.u(6, 3).u(6, 2).u(5, 1).u(24, 0);
    }
    w.trailing();
    return w.rbsp();
}

TEST_F(SeiTest, MessageTypesAndSizesUseFfBytes) {
    std::vector<Seen> seen;
    EXPECT_EQ(parse(make_sei({{260, std::vector<uint8_t>(512, 7)}, {5, {1, 2, 3}}}), &seen), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 260);
    EXPECT_EQ(seen[0].size, 512);
    EXPECT_EQ(seen[1].type, 5) << "the next message starts right after the payload";
}

TEST_F(SeiTest, PayloadBeyondTheUnitEndsTheLoopWithoutCallback) {
    Nal nal = make_sei({{5, std::vector<uint8_t>(40, 1)}});
    nal.resize(20);  // the payload runs past the unit
    std::vector<Seen> seen;
    EXPECT_EQ(parse(nal, &seen), DEC_ERR_PAYLOAD_EXHAUSTED);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SeiTest, PictureTimingClockTimestamp) {
    std::vector<Seen> seen;
    ASSERT_EQ(parse(make_sei({{1, timing_payload(0, true)}}), &seen), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].timing.clock[0].clock_timestamp, 111694004);
    seen.clear();
    ASSERT_EQ(parse(make_sei({{1, timing_payload(5, false)}}), &seen), 0);
    EXPECT_EQ(seen[0].timing.num_clock_ts, 3);
    EXPECT_EQ(parse(make_sei({{1, timing_payload(9, false)}}), &seen), DEC_ERR_PIC_STRUCT);

    // The decoder keeps pic_struct and the timestamp for the next picture; an
    // absent clock timestamp leaves "none".
    ASSERT_EQ(parse(make_sei({{1, timing_payload(3, false)}}), nullptr, true), 0);
    EXPECT_EQ(dec_->dec->sei_pic_struct, 3);
    EXPECT_EQ(dec_->dec->sei_time_a, -1);
    EXPECT_EQ(dec_->dec->sei_time_b, -1);
    ASSERT_EQ(parse(make_sei({{1, timing_payload(0, true)}}), nullptr, true), 0);
    EXPECT_EQ(dec_->dec->sei_time_a, 111694004);
    EXPECT_EQ(dec_->dec->sei_time_b, 0);
}

std::vector<uint8_t> caption_payload(int cc_count, int entries) {
    TestBitWriter w;
    w.u(8, 0xB5).u(16, 0x31).u(16, 0x4741).u(16, 0x3934).u(8, 3);
    w.u(1, 1).u(1, 1).u(1, 0).u(5, static_cast<uint32_t>(cc_count)).u(8, 0xFF);
    for (int i = 0; i < entries; ++i) w.u(5, 0x1F).u(1, 1).u(2, 0).u(8, 0x40 + i).u(8, 0x50 + i);
    w.u(8, 0xFF);
    return w.rbsp();
}

TEST_F(SeiTest, ClosedCaptions) {
    std::vector<Seen> seen;
    parse(make_sei({{4, caption_payload(17, 17)}}), &seen);
    EXPECT_TRUE(seen.empty()) << "more than 16 entries";
    parse(make_sei({{4, caption_payload(3, 3)}}), &seen);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption.cc_count, 3);
    EXPECT_EQ(seen[0].caption.entries[2].cc_data_1, 0x42);
    // With the decoder's callback they wait for the next picture.
    parse(make_sei({{4, caption_payload(3, 3)}}), nullptr, true);
    EXPECT_EQ(dec_->dec->caption.cc_count, 3);
    feed(make_slice(SliceOptions{}));
    feed({0x09, 0x10});
    std::vector<orvh_picture> out;
    decode(&out);
    ASSERT_EQ(out.size(), 1u);
    caption_record carried;
    std::memcpy(&carried, out[0].caption, sizeof(carried));
    EXPECT_EQ(carried.cc_count, 3);
    EXPECT_EQ(carried.entries[0].cc_data_2, 0x50);
    EXPECT_EQ(dec_->dec->caption.cc_count, 0);
}

std::vector<uint8_t> encoder_info_payload(size_t size, uint32_t length) {
    std::vector<uint8_t> p(kEncoderInfoUuid, kEncoderInfoUuid + 16);
    p.resize(size, 0);
    for (int i = 0; i < 4; ++i) p[16 + 4 + i] = static_cast<uint8_t>(length >> (8 * i));
    const uint8_t plain[12] = {0x53, 0x60, 0x5D, 0xB8, 0x32, 0x01, 0x0B, 0x03, 40, 30, 5, 9};
    for (size_t i = 0; i < 12 && 76 + i < p.size(); ++i) p[76 + i] = plain[i] ^ 0xAA;
    return p;
}

TEST_F(SeiTest, EncoderIdentification) {
    std::vector<uint8_t> short_payload = encoder_info_payload(76, 6);
    short_payload.pop_back();
    parse(make_sei({{5, short_payload}}), nullptr, true);
    EXPECT_EQ(dec_->dec->enc_info.present, 0) << "75 bytes are too short";
    parse(make_sei({{5, encoder_info_payload(82, 6)}}), nullptr, true);
    const encoder_info& info = dec_->dec->enc_info;
    ASSERT_EQ(info.present, 1);
    EXPECT_EQ(info.major, 3);
    EXPECT_EQ(info.minor, 5);
    EXPECT_EQ(info.patch, 6);
    EXPECT_EQ(info.build, 0);
    EXPECT_EQ(info.build_date, 20101213);
    EXPECT_EQ(info.er_enable, 0) << "only version and date with length 6";
    // A length word beyond the payload is clamped to it.
    parse(make_sei({{5, encoder_info_payload(88, 100000)}}), nullptr, true);
    EXPECT_EQ(info.length, 12);
    EXPECT_EQ(info.er_enable, 1);
    EXPECT_EQ(info.er_loss_percent, 5);
    EXPECT_EQ(info.er_method, 1);
    EXPECT_EQ(info.er_region_width, 40);
    EXPECT_EQ(info.er_fast_period, 5);
    EXPECT_EQ(info.er_full_period, 9);
}

TEST_F(SeiTest, NothingIsParsedBeforeAnSps) {
    orvh_dec_close(dec_);
    open();
    std::vector<Seen> seen;
    EXPECT_EQ(parse(make_sei({{5, {1, 2, 3}}}), &seen), 0);
    EXPECT_TRUE(seen.empty());
}

TEST(UserDataStoreTest, AppendGetAndCut) {
    user_data_store* store = user_data_store_create();
    std::vector<uint8_t> big(70000, 0x11);
    EXPECT_TRUE(user_data_store_append(store, big.data(), 70000));
    EXPECT_TRUE(user_data_store_append(store, big.data(), 3));
    const orvh_user_data* e = user_data_store_get(store, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, 65000);
    e = user_data_store_get(store, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, 3);
    EXPECT_EQ(user_data_store_get(store, 2), nullptr);
    user_data_store_reset(store);
    EXPECT_EQ(user_data_store_get(store, 0), nullptr);
    user_data_store_free(store);
}

}  // namespace
