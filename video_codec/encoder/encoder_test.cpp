// The encoder interface: open and its refusals, the picture store and input
// queue limits, the order of the NAL units of a picture, picture types with
// non-reference pictures, edge extension, bit-rate changes and the frame
// collection.
#include "video_codec/encoder/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/media_settings.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

orvh_enc_params media(int w = 176, int h = 144) {
    return enc_media_pipeline_params(w, h, 66, 384000, 300);
}

struct open_encoder {
    codec_context* enc = nullptr;
    int status;
    explicit open_encoder(orvh_enc_params p) : status(orvh_enc_open(&enc, &p)) {}
    ~open_encoder() {
        if (enc) orvh_enc_close(enc);
    }
    // Hands in a mid-grey picture with a gradient.
    int hand_in(const orvh_enc_frame_opts* opts = nullptr, int32_t stamp = -1) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        if (!pic) return -100;
        if (stamp >= 0) pic->time_a = stamp;
        for (int y = 0; y < pic->height; ++y)
            for (int x = 0; x < pic->width; ++x)
                pic->y[y * pic->luma_stride + x] = static_cast<uint8_t>(x + y);
        return orvh_enc_set_frame(enc, pic, opts);
    }
    std::vector<orvh_coded_slice> take_all() {
        std::vector<orvh_coded_slice> out;
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) {
            s.data = nullptr;
            out.push_back(s);
        }
        return out;
    }
};

TEST(EncoderOpen, RefusesMissingArgumentsAndUnbuiltSettings) {
    codec_context* enc = reinterpret_cast<codec_context*>(0x1);
    EXPECT_EQ(orvh_enc_open(&enc, nullptr), ENC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(enc, reinterpret_cast<codec_context*>(0x1));
    orvh_enc_params p = media();
    EXPECT_EQ(orvh_enc_open(nullptr, &p), ENC_ERR_BAD_ARGUMENT);
    // CABAC, the 8x8 transform, B pictures and their rate-distortion
    // decision are built; Baseline keeps coding B positions as P pictures.
    for (const auto& [profile, cabac, t8, bframes, rd_b] :
         {std::tuple{77, 1, 0, 0, 0}, std::tuple{100, 0, 1, 0, 0}, std::tuple{100, 1, 1, 0, 0},
          std::tuple{77, 0, 0, 3, 0}, std::tuple{66, 0, 0, 2, 0}, std::tuple{100, 1, 1, 2, 2},
          std::tuple{66, 0, 0, 1, 1}}) {
        orvh_enc_params q = media();
        q.profile_idc = profile;
        q.sym_mode = cabac;
        q.frext_transform8x8 = t8;
        q.gop_bframes = bframes;
        q.rd_enable_b = rd_b;
        open_encoder built(q);
        EXPECT_EQ(built.status, 0) << profile << " " << cabac << " " << t8;
        orvh_enc_params used{};
        EXPECT_EQ(orvh_enc_get_params(built.enc, &used), 0);
        EXPECT_EQ(used.gop_emulate_b, profile == 66 && bframes > 0 ? 1 : 0) << profile;
    }
    // Error resilience keeps one reference; without it three are searched.
    orvh_enc_params three = media();
    three.me_max_refs = 3;
    three.error_resilience_enable = 0;
    open_encoder e(three);
    ASSERT_EQ(e.status, 0);
    orvh_enc_params used{};
    EXPECT_EQ(orvh_enc_get_params(e.enc, &used), 0);
    EXPECT_EQ(used.me_max_refs, 3);
    EXPECT_EQ(e.enc->enc->refs_per_mb, 3);
    orvh_enc_params tiny = media(16, 16);
    codec_context* h = nullptr;
    EXPECT_EQ(orvh_enc_open(&h, &tiny), ENC_ERR_PICTURE_SIZE);
    EXPECT_EQ(orvh_enc_close(nullptr), ENC_ERR_BAD_ARGUMENT);
}

// Interlace settings: refused at open with a status, or corrected by the
// checks, and the coded height in macroblock pairs.
TEST(EncoderOpen, InterlaceSettings) {
    struct interlace_case {
        const char* name;
        int profile, mode, flags, timing, height;
        int status;        // of orvh_enc_open
        int used_mode;     // after the checks
        int coded_height;  // of the pictures handed out
        int bframes = 0, emulate_b = 0;
    };
    const std::vector<interlace_case> cases = {
        {"top first", 77, 1, 0, 0, 144, 0, 1, 160},
        {"bottom first", 100, 2, 0, 0, 128, 0, 2, 128},
        {"height not a multiple of 4", 77, 1, 0, 0, 146, ENC_ERR_PICTURE_SIZE, 0, 0},
        {"macroblock-adaptive frames", 77, 3, 0, 0, 144, 0, 3, 160},
        {"mode above 3", 77, 4, 0, 0, 144, ORVH_ENC_ERR_UNSUPPORTED, 0, 0},
        {"negative mode", 77, -1, 0, 0, 144, ORVH_ENC_ERR_UNSUPPORTED, 0, 0},
        {"B fields", 77, 2, 0, 0, 144, 0, 2, 160, 1},
        {"B pictures in macroblock-adaptive frames", 77, 3, 0, 0, 144, 0, 3, 160, 1},
        {"B positions coded as P in fields", 77, 1, 0, 0, 144, 0, 1, 160, 1, 1},
        {"baseline has no fields", 66, 1, 0, 0, 144, 0, 0, 144},
        {"progressive frames signalled as interlaced", 77, 0, 0x8, 1, 144, 0, 0, 160},
        {"interlaced signal needs picture timing", 77, 0, 0x8, 0, 144, 0, 0, 144},
    };
    for (const interlace_case& c : cases) {
        orvh_enc_params q = media(176, c.height);
        q.profile_idc = c.profile;
        q.error_resilience_enable = 0;
        q.interlace_mode = c.mode;
        q.interlace_flags = c.flags;
        q.sei_pic_timing_flag = c.timing;
        q.gop_bframes = c.bframes;
        q.gop_emulate_b = c.emulate_b;
        open_encoder e(q);
        EXPECT_EQ(e.status, c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(e.enc, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(e.enc, nullptr) << c.name;
        orvh_enc_params used{};
        EXPECT_EQ(orvh_enc_get_params(e.enc, &used), 0);
        EXPECT_EQ(used.interlace_mode, c.used_mode) << c.name;
        orvh_picture* pic = orvh_enc_get_free_frame(e.enc);
        ASSERT_NE(pic, nullptr) << c.name;
        EXPECT_EQ(pic->height, c.coded_height) << c.name;
        EXPECT_EQ(orvh_enc_set_frame(e.enc, pic, nullptr), 0) << c.name;
        EXPECT_FALSE(e.take_all().empty()) << c.name;
    }
}

TEST(EncoderOutput, FirstPictureIsParameterSetsThenAnIdrSlice) {
    open_encoder e(media());
    ASSERT_EQ(e.status, 0);
    orvh_coded_slice s{};
    EXPECT_EQ(orvh_enc_get_slice(e.enc, &s), ENC_ERR_NOTHING_TO_OUTPUT);
    ASSERT_EQ(e.hand_in(), 0);
    std::vector<int> types;
    std::vector<int> marks;
    while (orvh_enc_get_slice(e.enc, &s) == 0) {
        types.push_back(s.data[0] & 0x1F);
        marks.push_back(s.last_in_picture);
        if (s.last_in_picture >= 0) {
            EXPECT_EQ(s.info[ENC_INFO_FRAME_NUM], 0);
            EXPECT_EQ(s.info[ENC_INFO_IDR], 1);
        } else {
            EXPECT_EQ(s.info[ENC_INFO_SLICE_TYPE], -1);
            EXPECT_EQ(s.info[ENC_INFO_IDR], 0);
        }
    }
    EXPECT_EQ(types, (std::vector<int>{7, 8, 5}));
    EXPECT_EQ(marks, (std::vector<int>{-1, -1, 3}));
}

TEST(EncoderInput, StoreHoldsThirtyTwoPicturesAndRefusesForeignOnes) {
    open_encoder e(media());
    ASSERT_EQ(e.status, 0);
    for (int i = 0; i < ENC_MAX_INPUT; ++i) ASSERT_EQ(e.hand_in(), 0) << i;
    EXPECT_EQ(orvh_enc_get_free_frame(e.enc), nullptr);
    // Pictures the store did not hand out, or already queued, are refused.
    orvh_picture foreign{};
    EXPECT_EQ(orvh_enc_set_frame(e.enc, &foreign, nullptr), ENC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(orvh_enc_set_frame(e.enc, e.enc->enc->input[0], nullptr), ENC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(static_cast<int>(e.take_all().size()), 2 + ENC_MAX_INPUT);
    // A picture now serving as a reference is not the caller's to hand in.
    orvh_picture* reference = e.enc->dpb.ref_frames[0];
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(orvh_enc_set_frame(e.enc, reference, nullptr), ENC_ERR_BAD_ARGUMENT);
    EXPECT_NE(orvh_enc_get_free_frame(e.enc), nullptr);
}

TEST(EncoderInput, SmallPicturesAreExtendedToTheCodedSize) {
    open_encoder e(media(100, 100));
    ASSERT_EQ(e.status, 0);
    orvh_picture* pic = orvh_enc_get_free_frame(e.enc);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->width, 112);
    EXPECT_EQ(pic->height, 112);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            pic->y[y * pic->luma_stride + x] = static_cast<uint8_t>(x + y);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(x);
    ASSERT_EQ(orvh_enc_set_frame(e.enc, pic, nullptr), 0);
    for (int y = 0; y < 112; ++y)
        for (int x = 100; x < 112; ++x)
            ASSERT_EQ(pic->y[y * pic->luma_stride + x],
                      pic->y[std::min(y, 99) * pic->luma_stride + 99])
                << x << "," << y;
    for (int x = 0; x < 112; ++x)
        ASSERT_EQ(pic->y[111 * pic->luma_stride + x], pic->y[99 * pic->luma_stride + x]);
    for (int y = 0; y < 56; ++y)
        for (int x = 50; x < 56; ++x)
            ASSERT_EQ(pic->u[y * pic->chroma_stride + x], 49) << x << "," << y;
}

// Baseline codes the pictures between references as P pictures nobody
// refers to, Main as B pictures; either way they come out in decoding order
// with their own time words.
TEST(EncoderPictures, NonReferencePicturesWaitForTheirReference) {
    for (const int profile : {66, 77}) {
        SCOPED_TRACE(profile);
        orvh_enc_params p = media();
        p.profile_idc = profile;
        p.gop_bframes = 2;
        open_encoder e(p);
        ASSERT_EQ(e.status, 0);
        ASSERT_EQ(e.hand_in(nullptr, 1), 0);
        EXPECT_EQ(e.take_all().size(), 3u);  // SPS, PPS, IDR
        // Pictures 2 and 3 wait for picture 4.
        for (int i = 2; i <= 3; ++i) {
            ASSERT_EQ(e.hand_in(nullptr, i), 0);
            EXPECT_TRUE(e.take_all().empty());
        }
        ASSERT_EQ(e.hand_in(nullptr, 4), 0);
        const std::vector<orvh_coded_slice> three = e.take_all();
        ASSERT_EQ(three.size(), 3u);
        // Coding order 4, 2, 3: the reference first, and frame_num counts references.
        EXPECT_EQ(three[0].info[ENC_INFO_REFERENCE], 1);
        EXPECT_EQ(three[0].info[ENC_INFO_SLICE_TYPE], 0);
        EXPECT_EQ(three[0].last_in_picture, 2);
        EXPECT_EQ(three[1].info[ENC_INFO_REFERENCE], 0);
        EXPECT_EQ(three[1].info[ENC_INFO_FRAME_NUM], 2);
        EXPECT_EQ(three[1].info[ENC_INFO_SLICE_TYPE], profile == 66 ? 0 : 1);
        EXPECT_EQ(three[2].last_in_picture, 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(three[size_t(i)].info[ENC_INFO_TIME_A], i == 0 ? 4 : i + 1) << i;
        // A flush turns a waiting picture into a reference.
        ASSERT_EQ(e.hand_in(nullptr, 5), 0);
        EXPECT_TRUE(e.take_all().empty());
        EXPECT_EQ(orvh_enc_set_frame(e.enc, nullptr, nullptr), 0);
        const std::vector<orvh_coded_slice> last = e.take_all();
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(last[0].info[ENC_INFO_REFERENCE], 1);
        EXPECT_EQ(last[0].info[ENC_INFO_SLICE_TYPE], 0);
        // A flush with nothing waiting changes nothing.
        EXPECT_EQ(orvh_enc_set_frame(e.enc, nullptr, nullptr), 0);
        EXPECT_TRUE(e.take_all().empty());
    }
}

TEST(EncoderPictures, IdrRequestRestartsFrameNum) {
    open_encoder e(media());
    ASSERT_EQ(e.status, 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(e.hand_in(), 0);
    e.take_all();
    const orvh_enc_frame_opts idr{2, 1, -1};
    ASSERT_EQ(e.hand_in(&idr), 0);
    const std::vector<orvh_coded_slice> nals = e.take_all();
    ASSERT_EQ(nals.size(), 3u);  // the sets again, then the IDR slice
    EXPECT_EQ(nals[2].info[ENC_INFO_IDR], 1);
    EXPECT_EQ(nals[2].info[ENC_INFO_FRAME_NUM], 0);
    // Options of -1 are no options.
    const orvh_enc_frame_opts none{-1, -1, -1};
    ASSERT_EQ(e.hand_in(&none), 0);
    const std::vector<orvh_coded_slice> p = e.take_all();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].info[ENC_INFO_SLICE_TYPE], 0);
    EXPECT_EQ(p[0].info[ENC_INFO_FRAME_NUM], 1);
    // A forced QP is used as it is.
    const orvh_enc_frame_opts qp{-1, -1, 33};
    ASSERT_EQ(e.hand_in(&qp), 0);
    EXPECT_EQ(e.take_all()[0].info[ENC_INFO_QP], 33);
}

TEST(EncoderRate, BitRateChangesAreClamped) {
    open_encoder e(media());
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(orvh_enc_change_bitrate(e.enc, 2), 0);
    EXPECT_EQ(e.enc->enc->rc.state->bitrate, 4);
    EXPECT_EQ(orvh_enc_change_bitrate(e.enc, 200000), 0);
    EXPECT_EQ(e.enc->enc->rc.state->bitrate, 120000);
}

TEST(EncoderOutput, FrameCollectsAPictureAndChecksTheBuffer) {
    open_encoder e(media());
    ASSERT_EQ(e.status, 0);
    ASSERT_EQ(e.hand_in(), 0);
    std::vector<uint8_t> small(16);
    orvh_enc_frame f{small.data(), static_cast<int32_t>(small.size()), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(orvh_enc_get_frame(e.enc, &f), ENC_ERR_NO_MEMORY);
    ASSERT_EQ(e.hand_in(), 0);
    std::vector<uint8_t> big(1 << 20);
    f = orvh_enc_frame{big.data(), static_cast<int32_t>(big.size()), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(orvh_enc_get_frame(e.enc, &f), 0);
    EXPECT_GT(f.length, 8);
    EXPECT_EQ(f.bits, 8 * f.length);
    EXPECT_EQ(f.slice_type, 0);
    EXPECT_EQ(f.frame_num, 1);
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(orvh_enc_get_frame(e.enc, &f), ENC_ERR_NOTHING_TO_OUTPUT);
}

TEST(EncoderQueue, RecordsAreRecycled) {
    enc_slice_queue q;
    slice_queue_init(&q, 64);
    std::vector<enc_coded_slice*> seen;
    for (int i = 0; i < 100; ++i) {
        for (int k = 0; k < 3; ++k) {
            enc_coded_slice* r = coded_slice_get(&q);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->length, 0);
            if (std::find(seen.begin(), seen.end(), r) == seen.end()) seen.push_back(r);
            coded_slice_append(&q, r);
        }
        while (coded_slice_pop(&q)) {
        }
    }
    EXPECT_LE(seen.size(), 5u);
    coded_slice_queue_free(&q);
}

TEST(EncoderLayouts, RasterSlicesAndRuns) {
    slice_layout l{};
    layout_fill_raster(396, 99, &l);
    EXPECT_EQ(l.slice_count, 4);
    EXPECT_EQ(l.mb_count[3], 99);
    layout_split_threads(&l, 3);
    EXPECT_EQ(l.run_count, 3);
    EXPECT_EQ(l.run_slices[0], 2);
    EXPECT_EQ(l.run_mbs[0], 198);
    EXPECT_EQ(l.run_first[2], 3);
    layout_fill_raster(396, 1, &l);  // more slices than the table holds
    EXPECT_EQ(l.slice_count, ENC_MAX_LAYOUT_SLICES);
    EXPECT_EQ(l.first_mb[79] + l.mb_count[79], 396);
    orvh_enc_params p = media(352, 288);
    EXPECT_EQ(enc_slice_capacity(&p), 396 * 512);
    p.slice_mode = 2;
    p.slice_param = 1200;
    EXPECT_EQ(enc_slice_capacity(&p), 2224);
}

}  // namespace

namespace {

// Queues a NAL unit of `length` bytes (header byte 0x65 or 0x41) with a mark.
void queue_unit(codec_context* enc, int32_t length, uint8_t header, int32_t mark) {
    enc_slice_queue* q = &enc->enc->queue;
    enc_coded_slice* r = coded_slice_get(q);
    ASSERT_NE(r, nullptr);
    ASSERT_LE(length, r->capacity);
    r->data[0] = header;
    for (int32_t i = 1; i < length; ++i) r->data[i] = static_cast<uint8_t>(i);
    r->length = length;
    r->last_in_picture = mark;
    coded_slice_append(q, r);
}

}  // namespace

TEST(EncoderPackets, FragmentsLongUnitsAndAggregatesShortOnes) {
    open_encoder e(media(640, 480));
    ASSERT_EQ(e.status, 0);
    queue_unit(e.enc, 3000, 0x65, 3);
    std::vector<uint8_t> buf(1500);
    int32_t n = 0;
    std::vector<int32_t> sizes;
    std::vector<uint8_t> fu_headers;
    std::vector<uint8_t> joined = {0x65};
    for (int i = 0; i < 3; ++i) {
        orvh_coded_slice pkt{buf.data(), static_cast<int32_t>(buf.size()), {}, 0, 0};
        ASSERT_EQ(orvh_enc_get_packet(e.enc, &pkt, 1, 1400, &n), 0);
        sizes.push_back(n);
        EXPECT_EQ(buf[0], (0x65 & 0xE0) | 28);
        fu_headers.push_back(buf[1]);
        joined.insert(joined.end(), buf.begin() + 2, buf.begin() + n);
        EXPECT_EQ(pkt.last_in_picture, i == 2 ? 3 : 0);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{1400, 1400, 205}));
    EXPECT_EQ(fu_headers, (std::vector<uint8_t>{0x85, 0x05, 0x45}));
    ASSERT_EQ(joined.size(), 3000u);
    for (size_t i = 1; i < joined.size(); ++i) ASSERT_EQ(joined[i], static_cast<uint8_t>(i)) << i;
    // Three short units of one picture: one STAP-A of 1 + 3 x 102 bytes.
    queue_unit(e.enc, 100, 0x41, 0);
    queue_unit(e.enc, 100, 0x41, 0);
    queue_unit(e.enc, 100, 0x41, 2);
    orvh_coded_slice pkt{buf.data(), static_cast<int32_t>(buf.size()), {}, 0, 0};
    ASSERT_EQ(orvh_enc_get_packet(e.enc, &pkt, 1, 1400, &n), 0);
    EXPECT_EQ(n, 1 + 3 * 102);
    EXPECT_EQ(buf[0], (0x41 & 0xE0) | 24);
    EXPECT_EQ(buf[1] << 8 | buf[2], 100);
    EXPECT_EQ(pkt.last_in_picture, 2);
    // Mode 0 with a short buffer: -2, and the unit waits for a larger one.
    queue_unit(e.enc, 500, 0x41, 3);
    orvh_coded_slice small{buf.data(), 100, {}, 0, 0};
    EXPECT_EQ(orvh_enc_get_packet(e.enc, &small, 0, 0, &n), ENC_ERR_NO_MEMORY);
    orvh_coded_slice large{buf.data(), 1500, {}, 0, 0};
    EXPECT_EQ(orvh_enc_get_packet(e.enc, &large, 0, 0, &n), 0);
    EXPECT_EQ(n, 500);
    EXPECT_EQ(orvh_enc_get_packet(e.enc, &large, 2, 1400, &n), ENC_ERR_PACKET_MODE);
}

TEST(EncoderInterface, SmallEntries) {
    open_encoder e(media());
    ASSERT_EQ(e.status, 0);
    const uint8_t* sps = nullptr;
    int32_t length = 0;
    EXPECT_EQ(orvh_enc_get_sps(e.enc, &sps, &length), 0);
    EXPECT_EQ(sps[0] & 0x1F, 7);
    EXPECT_GT(length, 4);
    EXPECT_EQ(orvh_enc_get_pps(e.enc, &sps, &length), 0);
    EXPECT_EQ(sps[0] & 0x1F, 8);
    orvh_enc_set_expected_loss(e.enc, 250);
    EXPECT_EQ(e.enc->enc->expected_loss, 100);
    orvh_enc_set_expected_loss(e.enc, -4);
    EXPECT_EQ(e.enc->enc->expected_loss, 0);
    ASSERT_EQ(e.hand_in(), 0);
    ASSERT_EQ(e.hand_in(), 0);
    int32_t records = -1, pictures = -1;
    EXPECT_EQ(orvh_enc_get_queue_state(e.enc, &records, &pictures), 0);
    EXPECT_EQ(records, 0);
    EXPECT_EQ(pictures, 2);
    // Draining hands out at most four units.
    std::vector<int> types;
    EXPECT_EQ(orvh_enc_drain(
                  e.enc,
                  [](void* user, const orvh_coded_slice* s) {
                      static_cast<std::vector<int>*>(user)->push_back(s->data[0] & 0x1F);
                  },
                  &types),
              0);
    EXPECT_EQ(types, (std::vector<int>{7, 8, 5, 1}));
    int32_t info[34] = {};
    EXPECT_EQ(orvh_enc_get_slice_info(e.enc, info), 0);
    EXPECT_EQ(info[ENC_INFO_FRAME_NUM], 1);
    // A new rate-control block: the bit rate follows, the frame rate stays.
    orvh_enc_params block = media();
    block.rc_kbps = 1000;
    block.frame_rate_x10000 = 0;
    EXPECT_EQ(orvh_enc_change_rc(e.enc, &block), 0);
    EXPECT_EQ(e.enc->enc->rc.state->bitrate, 1000);
    orvh_enc_params used{};
    orvh_enc_get_params(e.enc, &used);
    EXPECT_EQ(used.frame_rate_x10000, media().gop_time_scale);
    EXPECT_EQ(orvh_enc_skip_frame(e.enc), ENC_ERR_NOTHING_TO_OUTPUT);
}

TEST(EncoderInterface, BlockMotionGridsCheckTheirIndex) {
    open_encoder e(media(96, 64));
    ASSERT_EQ(e.status, 0);
    // 16x16 grid of a 96x64 picture: 6 x 4 blocks.
    std::vector<uint8_t> v(8 * 6 * 4);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(orvh_enc_set_block_motion(e.enc, 0, v.data()), 0);
    const bm_entry& last = e.enc->enc->motion_grids[0][3][5];
    EXPECT_EQ(last.mvx, int16_t(184 | 185 << 8));
    EXPECT_EQ(last.cost, int32_t(188 | 189 << 8 | 190 << 16 | 191 << 24));
    EXPECT_EQ(orvh_enc_set_block_motion(e.enc, -1, v.data()), ENC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(orvh_enc_set_block_motion(e.enc, SHAPE_COUNT * e.enc->enc->refs_per_mb, v.data()),
              ENC_ERR_BAD_ARGUMENT);
}

// Scaling lists computed from an IDR picture's source travel in the parameter
// sets of that picture's own access unit: a decoder reading the stream
// reconstructs every IDR picture as the encoder did.
TEST(EncoderScalingLists, ComputedListsReachTheirIdrPicture) {
    orvh_enc_params p = media();
    p.profile_idc = 100;
    p.cqm_method = 2;
    p.cqm_flags = 0x3f;
    p.gop_keyframes = 1;  // every picture an IDR picture with lists of its own
    open_encoder e(p);
    ASSERT_EQ(e.status, 0);
    orvh_dec_settings s{};
    codec_context* dec = nullptr;
    ASSERT_EQ(orvh_dec_open(&dec, &s), 0);
    orvh_dec_set_option(dec, 0);
    for (int n = 0; n < 3; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(e.enc);
        ASSERT_NE(pic, nullptr);
        // Pictures of different detail give different lists.
        for (int y = 0; y < pic->height; ++y)
            for (int x = 0; x < pic->width; ++x)
                pic->y[y * pic->luma_stride + x] =
                    static_cast<uint8_t>(n == 1 ? (x * 37 ^ y * 11) : x + y * (n + 1));
        ASSERT_EQ(orvh_enc_set_frame(e.enc, pic, nullptr), 0);
        orvh_coded_slice cs{};
        while (orvh_enc_get_slice(e.enc, &cs) == 0)
            orvh_dec_feed(dec, cs.data, cs.length, ORVH_FEED_RTP);
        const codec_picture* recon = e.enc->enc->last_coded;
        ASSERT_NE(recon, nullptr);
        orvh_picture out{};
        ASSERT_GT(orvh_dec_decode_frame(dec, &out), 0) << n;
        bool same = true;
        for (int y = 0; y < out.height && same; ++y)
            same = std::equal(out.y + y * out.luma_stride, out.y + y * out.luma_stride + out.width,
                              recon->y + y * recon->luma_stride);
        EXPECT_TRUE(same) << "picture " << n;
    }
    orvh_dec_close(dec);
}
