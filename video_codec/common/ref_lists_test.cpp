// Reference picture lists: initial order, modification, chroma offsets and the
// co-located picture.
#include "video_codec/common/ref_lists.h"

#include <gtest/gtest.h>

#include <vector>

#include "video_codec/common/codec_test_util.h"

using namespace vcodec;

namespace {

using ::std::vector;

struct RefLists : ::testing::Test {
    CodecHarness h;
    slice_header hdr{};

    void SetUp() override { ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0); }

    // A reference frame appended to the DPB in decoding order.
    codec_picture* add_ref(int frame_num, int poc, bool fields = false) {
        codec_picture* f = dpb_get_free_picture(h.dpb());
        f->frame_num = frame_num;
        f->poc = poc;
        f->ref_marking = 1;
        if (fields) {
            EXPECT_EQ(picture_init_fields(f), 0);
            f->top_field->poc = poc;
            f->bottom_field->poc = poc + 1;
        }
        h.dpb()->current = f;
        EXPECT_EQ(dpb_add_ref(h.dpb()), 0);
        h.dpb()->current = nullptr;
        return f;
    }
    codec_picture* current(int frame_num, int poc) {
        codec_picture* c = dpb_get_free_picture(h.dpb());
        c->frame_num = frame_num;
        c->poc = poc;
        hdr.frame_num = (uint16_t)frame_num;
        return c;
    }
    int setup(codec_picture* cur, SliceKind kind, int num_ref) {
        hdr.slice_type = (uint8_t)kind;
        hdr.num_ref_idx_l0_active = hdr.num_ref_idx_l1_active = (uint8_t)num_ref;
        return ref_lists_setup_slice(&h.codec->slice, &hdr, h.dpb(), cur, h.codec->list0,
                                     h.codec->list1);
    }
    void set_long_term(codec_picture* f) {
        set_marking(f, 2);
        h.dpb()->long_term_slots[0] = f;
        h.dpb()->num_long_term_slots = 1;
    }
    static void set_marking(codec_picture* f, int m) {
        f->ref_marking = m;
        if (f->top_field) f->top_field->ref_marking = f->bottom_field->ref_marking = m;
    }
    vector<int> ids(int x) {
        vector<int> v;
        int n = x ? h.codec->slice.num_ref_l1 : h.codec->slice.num_ref_l0;
        codec_picture** l = x ? h.codec->list1 : h.codec->list0;
        for (int i = 0; i < n; ++i) v.push_back(picture_ref_id(l[i]));
        return v;
    }
    vector<int> list(int x, int field_of_poc = 0) {
        vector<int> v;
        int n = x ? h.codec->slice.num_ref_l1 : h.codec->slice.num_ref_l0;
        codec_picture** l = x ? h.codec->list1 : h.codec->list0;
        for (int i = 0; i < n; ++i) v.push_back(field_of_poc ? l[i]->poc : l[i]->frame_num);
        return v;
    }
};

TEST_F(RefLists, PFrameByDescendingFrameNumFilledWithEntryZero) {
    add_ref(5, 10);
    add_ref(6, 12);
    add_ref(7, 14);
    codec_picture* cur = current(8, 16);
    ASSERT_EQ(setup(cur, kP, 3), 0);
    EXPECT_EQ(list(0), (vector<int>{7, 6, 5}));
    EXPECT_EQ(cur->num_ref_l0, 3);
    EXPECT_EQ(cur->ref_ids_p[0], 7);
    EXPECT_EQ(cur->ref_ids_p[2], 5);
    EXPECT_EQ(cur->ref_ids_p[-1], REF_ID_NONE);
    EXPECT_EQ(h.codec->slice.poc_dist_l0[0], 2);
    ASSERT_EQ(setup(cur, kP, 5), 0);
    EXPECT_EQ(list(0), (vector<int>{7, 6, 5, 7, 7}));
}

TEST_F(RefLists, BFrameListsAroundTheCurrentPoc) {
    add_ref(0, 0);
    add_ref(1, 16);
    add_ref(2, 4);
    codec_picture* cur = current(3, 8);
    ASSERT_EQ(setup(cur, kB, 3), 0);
    EXPECT_EQ(list(0, 1), (vector<int>{4, 0, 16}));
    EXPECT_EQ(list(1, 1), (vector<int>{16, 4, 0}));
    EXPECT_EQ(h.codec->slice.poc_dist_l1[0], -8);
}

TEST_F(RefLists, BFrameWithAllReferencesBeforeSwapsList1) {
    add_ref(0, 0);
    add_ref(1, 4);
    codec_picture* cur = current(2, 8);
    ASSERT_EQ(setup(cur, kB, 2), 0);
    EXPECT_EQ(list(0, 1), (vector<int>{4, 0}));
    EXPECT_EQ(list(1, 1), (vector<int>{0, 4}));
}

TEST_F(RefLists, OnlyBSlicesOfReferencePicturesSetRefBSeen) {
    add_ref(0, 0);
    codec_picture* cur = current(1, 2);
    hdr.is_reference = 0;
    ASSERT_EQ(setup(cur, kB, 1), 0);
    EXPECT_EQ(h.dpb()->ref_b_seen, 0);
    hdr.is_reference = 1;
    ASSERT_EQ(setup(cur, kB, 1), 0);
    EXPECT_EQ(h.dpb()->ref_b_seen, 1);
}

TEST_F(RefLists, ModificationMovesPictureAndDropsItsDuplicate) {
    add_ref(6, 12);
    add_ref(4, 8);
    add_ref(5, 10);
    codec_picture* cur = current(7, 14);
    hdr.ref_pic_list_modification_flag_l0 = 1;
    hdr.modification_of_pic_nums_idc[0][0] = 0;
    hdr.abs_diff_pic_num[0][0] = 1;
    hdr.modification_of_pic_nums_idc[0][1] = 3;
    ASSERT_EQ(setup(cur, kP, 3), 0);
    EXPECT_EQ(list(0), (vector<int>{6, 5, 4}));
    EXPECT_EQ(cur->ref_ids_p[0], 6);
}

TEST_F(RefLists, ModificationAcrossTheFrameNumWrap) {
    add_ref(15, 30);
    add_ref(14, 28);
    codec_picture* cur = current(0, 32);
    hdr.ref_pic_list_modification_flag_l0 = 1;
    hdr.modification_of_pic_nums_idc[0][0] = 0;
    hdr.abs_diff_pic_num[0][0] = 1;
    hdr.modification_of_pic_nums_idc[0][1] = 3;
    ASSERT_EQ(setup(cur, kP, 2), 0);
    EXPECT_EQ(list(0), (vector<int>{15, 14}));
}

TEST_F(RefLists, FieldSlicesGetChromaOffsetsByParity) {
    add_ref(0, 0, true);
    codec_picture* frame = current(1, 4);
    ASSERT_EQ(picture_init_fields(frame), 0);
    hdr.field_pic_flag = 1;
    ASSERT_EQ(setup(frame->top_field, kP, 2), 0);
    EXPECT_EQ(h.codec->slice.structure, 1);
    EXPECT_EQ(h.codec->list0[0], h.dpb()->ref_frames[0]->top_field);
    EXPECT_EQ(h.codec->slice.chroma_mv_dy_l0[0], 0);
    EXPECT_EQ(h.codec->slice.chroma_mv_dy_l0[1], -2);
    EXPECT_EQ(frame->top_field->ref_ids_p[1], 1);  // bottom field of frame_num 0
    ASSERT_EQ(setup(frame->bottom_field, kP, 2), 0);
    EXPECT_EQ(h.codec->list0[0], h.dpb()->ref_frames[0]->bottom_field);
    EXPECT_EQ(h.codec->slice.chroma_mv_dy_l0[1], 2);
}

TEST_F(RefLists, CoLocatedFieldTieTakesTheBottomField) {
    codec_picture* col = add_ref(0, 6, true);
    col->top_field->poc = 6;
    col->bottom_field->poc = 10;
    mb_info top_arr[1] = {}, bottom_arr[1] = {};
    col->top_field->mb_array = top_arr;
    col->bottom_field->mb_array = bottom_arr;
    codec_picture* cur = current(1, 8);
    ASSERT_EQ(setup(cur, kB, 1), 0);
    ASSERT_EQ(h.codec->list1[0], col);
    EXPECT_EQ(h.codec->slice.col_structure, 1);
    EXPECT_EQ(h.codec->slice.col_mb_array, bottom_arr);
    EXPECT_EQ(h.codec->slice.no_colocated, 0);
    col->top_field->mb_array = col->bottom_field->mb_array = nullptr;
}

TEST_F(RefLists, CoLocatedMapsFollowPictureIds) {
    add_ref(0, 0);
    codec_picture* col = add_ref(1, 8);
    col->mb_array = get_free_mb_info_array(h.codec);
    col->num_ref_l0 = 1;
    col->ref_ids_p[0] = 0;  // the P picture predicted from frame_num 0
    col->ref_ids_p[1] = 5;  // and from a frame no longer held
    codec_picture* cur = current(2, 4);
    ASSERT_EQ(setup(cur, kB, 2), 0);
    EXPECT_EQ(h.codec->list1[0], col);
    EXPECT_EQ(h.codec->slice.col_mb_array, col->mb_array);
    EXPECT_EQ(h.codec->slice.col_map_p_l0[0], 0);  // frame_num 0 is list-0 index 0
    EXPECT_EQ(h.codec->slice.col_map_p_l0[1], -1);
}

TEST_F(RefLists, PFrameAppendsLongTermFramesBySlot) {
    add_ref(5, 10);
    codec_picture* lt = add_ref(2, 4);
    add_ref(6, 12);
    lt->ref_marking = 2;
    h.dpb()->long_term_slots[0] = lt;
    h.dpb()->num_long_term_slots = 1;
    codec_picture* cur = current(7, 14);
    ASSERT_EQ(setup(cur, kP, 3), 0);
    EXPECT_EQ(list(0), (vector<int>{6, 5, 2}));
}

// Long-term frames follow the short-term ones in both lists of a B slice;
// lists that are then alike swap the first two entries of list 1, so the
// long-term frame becomes the co-located picture.
TEST_F(RefLists, BFrameListsAppendLongTermFramesAndSwapWhenAlike) {
    codec_picture* lt = add_ref(0, 0);
    set_long_term(lt);
    lt->mb_array = get_free_mb_info_array(h.codec);
    add_ref(1, 16);
    codec_picture* cur = current(2, 8);
    ASSERT_EQ(setup(cur, kB, 2), 0);
    EXPECT_EQ(list(0, 1), (vector<int>{16, 0}));
    EXPECT_EQ(list(1, 1), (vector<int>{0, 16}));
    EXPECT_EQ(h.codec->slice.col_pic, lt);
    EXPECT_EQ(h.codec->slice.poc_dist_l1[0], 8);
    // With a short-term frame on each side the lists differ: no swap.
    add_ref(3, 4);
    ASSERT_EQ(setup(cur, kB, 3), 0);
    EXPECT_EQ(list(0, 1), (vector<int>{4, 16, 0}));
    EXPECT_EQ(list(1, 1), (vector<int>{16, 4, 0}));
}

TEST_F(RefLists, PFieldListsAlternateParitiesSameFirst) {
    add_ref(0, 0, true);
    add_ref(1, 2, true);
    codec_picture* lt = add_ref(9, 20, true);
    set_long_term(lt);
    codec_picture* frame = current(2, 4);
    ASSERT_EQ(picture_init_fields(frame), 0);
    hdr.field_pic_flag = 1;
    ASSERT_EQ(setup(frame->top_field, kP, 6), 0);
    // ids: 2 x frame_num (+1 for bottom fields)
    EXPECT_EQ(ids(0), (vector<int>{2, 3, 0, 1, 18, 19}));
}

TEST_F(RefLists, BFieldListsAlternateBelowAndPairAbove) {
    add_ref(0, 0, true);
    add_ref(1, 16, true);
    add_ref(2, 4, true);
    codec_picture* frame = current(3, 8);
    ASSERT_EQ(picture_init_fields(frame), 0);
    frame->top_field->poc = 8;
    hdr.field_pic_flag = 1;
    ASSERT_EQ(setup(frame->top_field, kB, 6), 0);
    EXPECT_EQ(list(0, 1), (vector<int>{4, 5, 0, 1, 16, 17}));
    EXPECT_EQ(list(1, 1), (vector<int>{16, 17, 4, 5, 0, 1}));
}

TEST_F(RefLists, FieldSliceMakesViewsOfFramesCodedAsFrames) {
    codec_picture* ref = add_ref(0, 6);  // no field views yet
    codec_picture* frame = current(1, 8);
    ASSERT_EQ(picture_init_fields(frame), 0);
    hdr.field_pic_flag = 1;
    ASSERT_EQ(setup(frame->bottom_field, kP, 2), 0);
    ASSERT_NE(ref->bottom_field, nullptr);
    EXPECT_EQ(h.codec->list0[0], ref->bottom_field);
    EXPECT_EQ(h.codec->list0[1], ref->top_field);
    EXPECT_EQ(ref->top_field->poc, 6);
}

TEST_F(RefLists, SliceWithoutAnyReferenceReportsIt) {
    codec_picture* cur = current(1, 2);
    EXPECT_EQ(setup(cur, kP, 1), CODEC_ERR_NO_REFERENCE);
    EXPECT_EQ(h.codec->slice.num_ref_l0, 0);
    EXPECT_EQ(cur->num_ref_l0, 0);
    EXPECT_EQ(setup(cur, kI, 1), 0);
}

}  // namespace
