// Reference marking, frame_num gaps and output order, driven by scripted
// slice headers.
#include <gtest/gtest.h>

#include "video_codec/common/codec_test_util.h"

using namespace vcodec;

namespace {

using ::std::vector;

TEST(DpbMarking, SlidingWindowKeepsMaxRefFrames) {
    for (int max_refs : {1, 0}) {  // 0 behaves like 1
        SCOPED_TRACE(max_refs);
        SpsParams sp;
        sp.num_ref_frames = max_refs;
        CodecHarness h(sp);
        h.frame(idr());
        for (int f = 1; f <= 5; ++f) {
            h.frame(p(f));
            h.drain();
            EXPECT_EQ(h.init_status, 0);
            EXPECT_EQ(h.ref_frame_nums(), vector<int>{f});
        }
    }
}

TEST(DpbMarking, IdrWithLongTermFlagHoldsOneLongTermFrame) {
    CodecHarness h;
    h.frame(p(1));  // no reference yet: refused, still stored
    Step s = idr();
    s.long_term = true;
    codec_picture* pic = h.frame(s);
    ASSERT_EQ(h.dpb()->num_ref_frames, 1);
    EXPECT_EQ(h.dpb()->ref_frames[0], pic);
    EXPECT_EQ(h.dpb()->long_term_slots[0], pic);
    EXPECT_EQ(h.dpb()->num_long_term_slots, 1);
    EXPECT_EQ(pic->ref_marking, 2);
}

TEST(DpbMarking, Mmco4WithZeroUnmarksEveryLongTermFrame) {
    CodecHarness h;
    Step s = idr();
    s.long_term = true;
    h.frame(s);
    h.frame(p(1));
    Step m = p(2);
    m.mmco = {mmco(4, 0)};
    h.frame(m);
    EXPECT_EQ(h.ref_frame_nums(), (vector<int>{1, 2}));
    EXPECT_EQ(h.dpb()->num_long_term_slots, 0);
}

TEST(DpbMarking, Mmco3OnFrameAlreadyInSlotKeepsIt) {
    CodecHarness h;
    codec_picture* first = h.frame(idr());
    Step a = p(1);
    a.mmco = {mmco(4, 2), mmco(3, 0, 0)};  // frame 0 -> long-term slot 0
    h.frame(a);
    ASSERT_EQ(h.dpb()->long_term_slots[0], first);
    Step b = p(2);
    b.mmco = {mmco(3, 1, 0)};  // frame 0 again, same slot
    h.frame(b);
    EXPECT_EQ(h.ref_frame_nums(), (vector<int>{0, 1, 2}));
    EXPECT_EQ(h.dpb()->long_term_slots[0], first);
    EXPECT_EQ(first->ref_marking, 2);
}

TEST(DpbMarking, Mmco1OnOneFieldLeavesFrameWithOtherFieldReferenced) {
    CodecHarness h;
    Step s0 = idr();
    codec_picture* a = h.field(nullptr, false, s0);
    s0.idr = false;
    s0.kind = kP;
    h.field(a, true, s0);
    ASSERT_EQ(h.ref_frame_nums(), vector<int>{0});
    Step s1 = p(1);
    s1.mmco = {mmco(1, 1)};  // picNumX = 2*1+1-2 = 1: the same-parity (top) field of frame 0
    h.field(nullptr, false, s1);
    EXPECT_EQ(h.ref_frame_nums(), (vector<int>{0, 1}));
    EXPECT_EQ(a->ref_marking, 0);
    EXPECT_EQ(a->top_field->ref_marking, 0);
    EXPECT_EQ(a->bottom_field->ref_marking, 1);
}

TEST(DpbMarking, Mmco5ResetsPictureAndLowersQueuedPocs) {
    SpsParams sp;
    sp.poc_type = 0;
    CodecHarness h(sp);
    h.dpb()->output_delay_setting = 15;
    h.frame(idr(10));
    h.frame(p(1, true, 14));
    Step s = p(2, true, 20);
    s.mmco = {mmco(5, 0)};
    codec_picture* pic = h.frame(s);
    EXPECT_EQ(pic->frame_num, 0);
    EXPECT_EQ(pic->poc, 0);
    EXPECT_EQ(h.queued_pocs(), (vector<int>{-1028, -1024, 0}));
    EXPECT_EQ(h.ref_frame_nums(), vector<int>{0});
    // The next picture's order count starts from zero as after an IDR.
    codec_picture* next = h.frame(p(1, true, 4));
    EXPECT_EQ(next->poc, 4);
}

TEST(DpbMarking, GapFilledWithNonExistingFramesWhenAllowed) {
    SpsParams sp;
    sp.gaps_allowed = 1;
    sp.num_ref_frames = 16;
    CodecHarness h(sp);
    h.frame(idr());
    codec_picture* three = nullptr;
    for (int f = 1; f <= 3; ++f) three = h.frame(p(f));
    codec_picture* seven = h.frame(p(7));
    EXPECT_EQ(seven->status, 0);
    EXPECT_EQ(h.ref_frame_nums(), (vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (int i = 4; i <= 6; ++i) {
        codec_picture* ne = h.dpb()->ref_frames[i];
        EXPECT_EQ(ne->borrowed, 1);
        EXPECT_EQ(ne->y, three->y);
        EXPECT_EQ(ne->poc, three->poc);
    }
    EXPECT_EQ(h.dpb()->num_output, 5);  // 0, 1, 2, 3, 7: none of the gap frames
}

TEST(DpbMarking, GapNotAllowedMarksPictureAndMovesQueueOnLargeJumps) {
    struct Case {
        int after;
        int frame_num;
        int log2_max_frame_num;
        bool queue_moved;
    };
    const Case cases[] = {{3, 7, 4, true}, {3, 6, 4, false}, {14, 1, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame_num);
        SpsParams sp;
        sp.log2_max_frame_num = c.log2_max_frame_num;
        CodecHarness h(sp);
        h.dpb()->output_delay_setting = 0;
        h.frame(idr());
        h.drain();
        for (int f = 1; f <= c.after; ++f) {
            if (f == c.after) h.dpb()->output_delay_setting = 15;  // keep the last one queued
            h.frame(p(f));
            if (f != c.after) h.drain();
        }
        vector<int> before = h.queued_pocs();
        ASSERT_EQ(before.size(), 1u);
        codec_picture* pic = h.frame(p(c.frame_num));
        EXPECT_EQ(pic->status, CODEC_ERR_FRAME_NUM_GAP);
        vector<int> after = h.queued_pocs();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0] != before[0], c.queue_moved);
        EXPECT_EQ(after[1], pic->poc);  // the picture after the jump comes last
    }
}

TEST(DpbMarking, RepeatedFrameNumIsNoGap) {
    for (int gaps : {0, 1}) {
        SCOPED_TRACE(gaps);
        SpsParams sp;
        sp.gaps_allowed = gaps;
        sp.num_ref_frames = 16;
        CodecHarness h(sp);
        h.frame(idr());
        h.frame(p(1));
        codec_picture* again = h.frame(p(1));
        EXPECT_EQ(again->status, 0);
        EXPECT_EQ(h.ref_frame_nums(), (vector<int>{0, 1, 1}));
    }
}

TEST(DpbOutput, BumpingWaitsForDelayAndDpbSize) {
    SpsParams sp;
    sp.max_dpb_frames = 5;
    sp.poc_type = 0;
    CodecHarness h(sp);
    h.dpb()->output_delay_setting = 2;
    h.frame(idr(8));
    h.frame(p(1, true, 4));
    EXPECT_EQ(dpb_bump(h.codec), nullptr);
    h.frame(p(2, true, 6));
    codec_picture* out = dpb_bump(h.codec);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->poc, 4);
    EXPECT_EQ(out->output_state, 2);
    EXPECT_EQ(dpb_bump(h.codec), nullptr);
}

// Automatic delay: at least the reordering the stream announces, within the
// DPB size, except while draining.
TEST(DpbOutput, AnnouncedReorderingDeeperThanTheRuleIsWaitedFor) {
    SpsParams sp;
    sp.max_dpb_frames = 4;
    sp.poc_type = 0;
    CodecHarness h(sp);
    sps_record* sps = h.codec->sps[0];
    sps->vui_parameters_present_flag = 1;
    sps->vui.bitstream_restriction_flag = 1;
    sps->vui.num_reorder_frames = 3;
    h.frame(idr(0));
    h.frame(p(1, true, 8));
    h.frame(p(2, true, 4));
    EXPECT_EQ(h.dpb()->output_delay, 2) << "the rule alone: more than one reference frame";
    EXPECT_EQ(dpb_bump(h.codec), nullptr);
    h.frame(p(3, true, 2));
    codec_picture* out = dpb_bump(h.codec);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->poc, 0);
    EXPECT_EQ(dpb_bump(h.codec), nullptr);
    // Beyond the DPB size the size bounds it.
    sps->vui.num_reorder_frames = 9;
    h.frame(p(4, true, 6));
    h.frame(p(5, true, 12));
    ASSERT_NE(dpb_bump(h.codec), nullptr);
    EXPECT_EQ(dpb_bump(h.codec), nullptr);
    // Draining: everything comes out.
    h.dpb()->output_delay = 0;
    int drained = 0;
    while (dpb_bump(h.codec) != nullptr) ++drained;
    EXPECT_EQ(drained, 4);
}

TEST(DpbOutput, EqualPocLeavesLastQueuedFirst) {
    CodecHarness h;
    codec_picture* a = dpb_get_free_picture(h.dpb());
    codec_picture* b = dpb_get_free_picture(h.dpb());
    a->poc = b->poc = 6;
    ASSERT_EQ(dpb_queue_for_output(h.dpb(), a), 0);
    ASSERT_EQ(dpb_queue_for_output(h.dpb(), b), 0);
    EXPECT_EQ(h.dpb()->output_queue[0], b);
    EXPECT_EQ(h.dpb()->output_queue[1], a);
}

TEST(DpbOutput, OutputQueueOverflowIsRefused) {
    CodecHarness h;
    h.dpb()->output_delay_setting = 15;
    h.frame(idr());
    for (int f = 1; f < DPB_MAX_OUTPUT; ++f) {
        h.frame(p(f % 16, false));
        ASSERT_EQ(h.store_status, 0);
    }
    codec_picture* extra = h.frame(p(1, false));
    EXPECT_EQ(h.store_status, CODEC_ERR_DPB_FULL);
    EXPECT_EQ(h.dpb()->num_output, DPB_MAX_OUTPUT);
    EXPECT_EQ(extra->output_state, 0);  // released, back in the pool
    EXPECT_EQ(h.dpb()->free_pictures[h.dpb()->num_free_pictures - 1], extra);
}

TEST(DpbMarking, MoreLongTermFramesThanTheBufferHoldsAreRefused) {
    SpsParams sp;
    sp.num_ref_frames = 1;
    sp.log2_max_frame_num = 8;
    CodecHarness h(sp);
    h.dpb()->output_delay_setting = 0;
    Step s = idr();
    s.long_term = true;
    h.frame(s);
    h.drain();
    Step grow = p(1);
    grow.mmco = {mmco(4, 16), mmco(6, 1)};
    h.frame(grow);
    h.drain();
    for (int f = 2; f < DPB_MAX_REF_FRAMES; ++f) {
        Step l = p(f);
        l.mmco = {mmco(6, f)};
        h.frame(l);
        h.drain();
        ASSERT_EQ(h.store_status, 0);
    }
    ASSERT_EQ(h.dpb()->num_ref_frames, DPB_MAX_REF_FRAMES);
    codec_picture* pic = h.frame(p(DPB_MAX_REF_FRAMES));
    EXPECT_EQ(h.store_status, CODEC_ERR_DPB_FULL);
    EXPECT_EQ(h.dpb()->num_ref_frames, DPB_MAX_REF_FRAMES);
    EXPECT_EQ(pic->ref_marking, 0);
    h.drain();
}

TEST(DpbMarking, PictureStartMarksEveryMbUnavailable) {
    CodecHarness h;
    h.frame(idr());
    mb_info* stale = h.codec->slice.mb_array;
    ASSERT_NE(stale, nullptr);
    for (int i = 0; i < 99; ++i) stale[i].slice_num = 0;  // as an earlier picture left it
    codec_picture* pic = h.frame(p(1));
    ASSERT_EQ(pic->mb_array, stale);  // the picture keeps the array it was coded with
    for (int i = 0; i < 99; ++i) EXPECT_EQ(stale[i].slice_num, -1);
    EXPECT_NE(h.codec->slice.mb_array, stale);
}

TEST(DpbMarking, PSliceWithoutReferenceIsAnError) {
    CodecHarness h;
    h.frame(p(3));
    EXPECT_EQ(h.init_status, CODEC_ERR_NO_REFERENCE);
    EXPECT_EQ(h.codec->slice.num_ref_l0, 0);
}

}  // namespace
