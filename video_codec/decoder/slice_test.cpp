#include "video_codec/decoder/slice.h"

#include <gtest/gtest.h>

#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/status.h"

using namespace vcodec;

namespace {

class SliceHeaderTest : public DecoderFixture {
  protected:
    void SetUp() override {
        open();
        SpsOptions s;
        s.profile_idc = 77;
        feed(make_sps(s));
        PpsOptions p;
        feed(make_pps(p));
        PpsOptions weighted;
        weighted.pps_id = 1;
        weighted.weighted_pred = 1;
        feed(make_pps(weighted));
        decode();
    }
    int parse(const SliceOptions& o, slice_header* h) {
        Nal nal = make_slice(o);
        orvh_nal_unit unit{static_cast<int32_t>(nal.size()), nal.data(), -1, -1};
        return orvh_dec_slice_info_from_nal(dec_, &unit, h);
    }
};

TEST_F(SliceHeaderTest, ParsesAndRejects) {
    struct Case {
        const char* what;
        SliceOptions o;
        int status;
    };
    auto with = [](auto change) {
        SliceOptions o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"slice_type 7 is I", SliceOptions{}, 0},
        {"slice_type 3 (SP)", with([](SliceOptions& o) { o.slice_type = 3; }),
         DEC_ERR_UNSUPPORTED_SLICE},
        {"slice_type 10", with([](SliceOptions& o) { o.slice_type = 10; }),
         DEC_ERR_UNSUPPORTED_SLICE},
        {"missing PPS", with([](SliceOptions& o) { o.pps_id = 9; }), DEC_ERR_MISSING_PARAM_SET},
        {"first MB beyond the picture", with([](SliceOptions& o) { o.first_mb = 99; }),
         DEC_ERR_FIRST_MB},
        {"QP out of range", with([](SliceOptions& o) { o.qp_delta = 30; }), DEC_ERR_QP_RANGE},
        {"33 active references", with([](SliceOptions& o) {
             o.idr = false;
             o.slice_type = 5;
             o.override_refs = 32;
         }),
         DEC_ERR_REF_COUNT},
        {"32 active references", with([](SliceOptions& o) {
             o.idr = false;
             o.slice_type = 5;
             o.override_refs = 31;
         }),
         0},
        {"weight denominator 8", with([](SliceOptions& o) {
             o.idr = false;
             o.slice_type = 5;
             o.pps_id = 1;
             o.weighted = 1;
             o.luma_log2_weight_denom = 8;
         }),
         DEC_ERR_PRED_WEIGHT},
        {"weight 128", with([](SliceOptions& o) {
             o.idr = false;
             o.slice_type = 5;
             o.pps_id = 1;
             o.weighted = 1;
             o.luma_weight = 128;
         }),
         DEC_ERR_PRED_WEIGHT},
        {"weight -128", with([](SliceOptions& o) {
             o.idr = false;
             o.slice_type = 5;
             o.pps_id = 1;
             o.weighted = 1;
             o.luma_weight = -128;
         }),
         0},
    };
    for (const Case& c : cases) {
        slice_header h{};
        EXPECT_EQ(parse(c.o, &h), c.status) << c.what;
    }
    slice_header h{};
    SliceOptions p;
    p.idr = false;
    p.slice_type = 5;
    p.frame_num = 3;
    ASSERT_EQ(parse(p, &h), 0);
    EXPECT_EQ(h.slice_type, 0);
    EXPECT_EQ(h.frame_num, 3);
    EXPECT_EQ(h.num_ref_idx_l0_active, 1) << "the PPS default without override";
}

TEST_F(SliceHeaderTest, BSliceInBaselineIsRefused) {
    SpsOptions s;  // Baseline
    feed(make_sps(s));
    decode();
    SliceOptions b;
    b.idr = false;
    b.slice_type = 6;
    slice_header h{};
    EXPECT_EQ(parse(b, &h), DEC_ERR_UNSUPPORTED_SLICE);
}

TEST(FirstSliceOfNewPictureTest, Rules) {
    sps_record main_sps{};
    main_sps.profile_idc = 77;
    main_sps.pic_order_cnt_type = 0;
    sps_record baseline = main_sps;
    baseline.profile_idc = 66;
    struct Case {
        const char* what;
        void (*change)(slice_header&);
        int main_result, baseline_result;
    };
    const Case cases[] = {
        {"next slice of the picture", [](slice_header& c) { c.first_mb_in_slice = 50; }, 0, 0},
        {"smaller first MB", [](slice_header& c) { c.first_mb_in_slice = 5; }, 1, 0},
        {"frame_num",
         [](slice_header& c) {
             c.frame_num = 2;
             c.first_mb_in_slice = 50;
         },
         1, 1},
        {"field_pic_flag",
         [](slice_header& c) {
             c.field_pic_flag = 1;
             c.first_mb_in_slice = 50;
         },
         1, 1},
        {"nal_ref_idc zero-ness",
         [](slice_header& c) {
             c.is_reference = 0;
             c.first_mb_in_slice = 50;
         },
         1, 1},
        {"pic_order_cnt_lsb",
         [](slice_header& c) {
             c.pic_order_cnt_lsb = 4;
             c.first_mb_in_slice = 50;
         },
         1, 1},
        {"idr_pic_id of two IDR slices",
         [](slice_header& c) {
             c.idr_pic_id = 1;
             c.first_mb_in_slice = 50;
         },
         1, 1},
        {"pps id alone",
         [](slice_header& c) {
             c.pic_parameter_set_id = 3;
             c.first_mb_in_slice = 50;
         },
         0, 0},
        {"IdrPicFlag alone",
         [](slice_header& c) {
             c.idr_flag = 0;
             c.first_mb_in_slice = 50;
         },
         0, 0},
    };
    for (const Case& c : cases) {
        slice_header prev{};
        prev.frame_num = 1;
        prev.is_reference = 1;
        prev.idr_flag = 1;
        prev.first_mb_in_slice = 10;
        slice_header cur = prev;
        c.change(cur);
        EXPECT_EQ(first_slice_of_new_picture(&prev, &cur, &main_sps), c.main_result) << c.what;
        EXPECT_EQ(first_slice_of_new_picture(&prev, &cur, &baseline), c.baseline_result) << c.what;
    }
}

TEST(BitLengthTest, Values) {
    EXPECT_EQ(bit_length(0), 0);
    EXPECT_EQ(bit_length(1), 1);
    EXPECT_EQ(bit_length(99), 7);
    EXPECT_EQ(bit_length(0x80000000u), 32);
}

}  // namespace
