// Slice context working block and MB-information arrays.
#include "video_codec/common/slice_ctx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "video_codec/common/codec_test_util.h"
#include "video_codec/common/ref_lists.h"

using namespace vcodec;

namespace {

struct SliceDeleter {
    void operator()(slice_context* s) const {
        slice_ctx_free(s);
        std::free(s);
    }
};
using SlicePtr = std::unique_ptr<slice_context, SliceDeleter>;

SlicePtr new_slice() {
    return SlicePtr(static_cast<slice_context*>(std::calloc(1, sizeof(slice_context))));
}

TEST(SliceCtx, WorkingBlockLayoutFor176) {
    EXPECT_EQ(slice_work_size(176), 24192u);  // 20352 + 2 x 1920
    SlicePtr s = new_slice();
    ASSERT_EQ(slice_ctx_alloc(s.get(), 176, 144, 176), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->work) % 128, 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s->rows[0]) - s->work, 20352);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s->rows[1]) - reinterpret_cast<uint8_t*>(s->rows[0]),
              1920);
    EXPECT_EQ(s->buf8448[1] - s->buf8448[0], 8448);
    EXPECT_EQ(s->frame_height, 144);
    // The unavailable record never matches a slice and uses no list.
    EXPECT_EQ(s->unavail_mb->slice_num, -1);
    EXPECT_EQ(s->unavail_mb->intra, 1);
    EXPECT_EQ(s->unavail_mb->mb_class, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s->unavail_mb->ref_idx_l1[i], -1);
    s->rows[1][10].mvd[1][15] = 1;  // last entry of the last row area is ours
}

TEST(SliceCtx, BlockOffsetTables) {
    SlicePtr s = new_slice();
    ASSERT_EQ(slice_ctx_alloc(s.get(), 64, 64, 64), 0);
    EXPECT_EQ(s->blk_offset_frame[5], 12);
    EXPECT_EQ(s->blk_offset_frame[10], 768);
    EXPECT_EQ(s->blk_offset_field[10], 1536);
    EXPECT_EQ(s->poc_dist_l0[-1], REF_ID_NONE);
}

TEST(SliceCtx, NeighbourLinksOf352x288Array) {
    SlicePtr s = new_slice();
    ASSERT_EQ(slice_ctx_alloc(s.get(), 352, 288, 352), 0);
    mb_info* u = s->unavail_mb;
    mb_info* a = mb_info_array_alloc(18, 22, u);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[0].nb_a, u);
    EXPECT_EQ(a[0].nb_b, u);
    EXPECT_EQ(a[0].nb_c, u);
    EXPECT_EQ(a[0].nb_d, u);
    EXPECT_EQ(a[21].nb_a, &a[20]);
    EXPECT_EQ(a[21].nb_b, u);
    EXPECT_EQ(a[21].nb_c, u);
    EXPECT_EQ(a[21].nb_d, u);
    EXPECT_EQ(a[22].nb_b, &a[0]);
    EXPECT_EQ(a[22].nb_c, &a[1]);
    EXPECT_EQ(a[22].nb_a, u);
    EXPECT_EQ(a[22].nb_d, u);
    EXPECT_EQ(a[395].pos_x, 21 * 16);
    EXPECT_EQ(a[395].pos_y, 17 * 16);
    EXPECT_EQ(a[395].mb_class, MB_CLASS_NOT_CODED);
    EXPECT_EQ(a[395].nb_c, u);  // last column
    a[395].mv_l1[15] = 1;       // vectors of the last MB lie inside the block
    EXPECT_NE(a[0].mv_l0, a[0].mv_l1);
    aligned_free(a);
}

TEST(SliceCtx, MbArrayPoolRefusesThe61st) {
    CodecHarness h;
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    mb_info* arrays[DPB_MAX_MB_ARRAYS];
    for (auto& a : arrays) {
        a = get_free_mb_info_array(h.codec);
        ASSERT_NE(a, nullptr);
    }
    EXPECT_EQ(get_free_mb_info_array(h.codec), nullptr);
    dpb_give_back_mb_array(h.dpb(), arrays[7]);
    EXPECT_EQ(get_free_mb_info_array(h.codec), arrays[7]);
}

// The field MBs of MBAFF frames use arrays of half the frame's rows: a frame
// request must never get one (it would be indexed past its end), and
// arrays of an old picture size go once a request meets them.
TEST(SliceCtx, MbArrayPoolKeepsFrameAndFieldHeightsApart) {
    CodecHarness h;
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    dpb_context* dpb = h.dpb();
    dpb->width = 176;
    dpb->height = 160;
    mb_info* field = get_free_field_mb_info_array(h.codec);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field[5 * 11 - 1].pos_y, 16 * 4);  // 5 rows of 11
    dpb_give_back_mb_array(dpb, field);
    mb_info* frame = get_free_mb_info_array(h.codec);
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame, field);
    EXPECT_EQ(frame[10 * 11 - 1].pos_y, 16 * 9);
    dpb_give_back_mb_array(dpb, frame);
    EXPECT_EQ(get_free_field_mb_info_array(h.codec), field);
    EXPECT_EQ(get_free_mb_info_array(h.codec), frame);
    EXPECT_EQ(dpb->num_all_mb_arrays, 2);

    dpb_give_back_mb_array(dpb, frame);
    dpb_give_back_mb_array(dpb, field);
    dpb->width = 352;
    dpb->height = 288;
    mb_info* bigger = get_free_mb_info_array(h.codec);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(bigger[18 * 22 - 1].pos_y, 16 * 17);
    EXPECT_EQ(dpb->num_all_mb_arrays, 1);  // both old arrays dropped
    EXPECT_EQ(dpb->num_free_mb_arrays, 0);
}

TEST(SliceCtx, ClearSliceIdsCoversEveryMb) {
    CodecHarness h;
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    slice_context* s = &h.codec->slice;
    ASSERT_EQ(slice_ctx_alloc(s, 176, 144, 176), 0);
    s->mb_array = get_free_mb_info_array(h.codec);
    ASSERT_NE(s->mb_array, nullptr);
    clear_mb_slice_ids(s);
    int cleared = 0;
    for (int i = 0; i < 99; ++i) cleared += s->mb_array[i].slice_num == -1;
    EXPECT_EQ(cleared, 99);
}

TEST(SliceCtx, InitParamsAndCopy) {
    SlicePtr a = new_slice();
    SlicePtr b = new_slice();
    ASSERT_EQ(slice_ctx_alloc(a.get(), 176, 144, 176), 0);
    ASSERT_EQ(slice_ctx_alloc(b.get(), 176, 144, 176), 0);
    a->slice_type = 2;
    EXPECT_EQ(slice_init_params(a.get(), 3, 30, 1, nullptr), 0);
    EXPECT_EQ(a->slice_num, 7);  // 2 x 3 + 1 for a slice with two lists
    EXPECT_EQ(slice_init_params(a.get(), 4, 30, 1, nullptr), 7);
    a->num_ref_l0 = 2;
    a->num_ref_l1 = 1;
    a->poc_dist_l0[1] = -4;
    a->chroma_mv_dy_l1[0] = 2;
    a->col_map_b_l1[3] = 5;
    a->scale.level_scale8x8[1][5][63] = 99;
    a->blk_offset = a->blk_offset_field;
    slice_ctx_copy(b.get(), a.get());
    EXPECT_EQ(b->poc_dist_l0[1], -4);
    EXPECT_EQ(b->chroma_mv_dy_l1[0], 2);
    EXPECT_EQ(b->col_map_b_l1[3], 5);
    EXPECT_EQ(b->scale.level_scale8x8[1][5][63], 99);
    EXPECT_EQ(b->blk_offset, b->blk_offset_field);  // its own table, not a's
}

}  // namespace
