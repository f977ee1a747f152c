#include "video_codec/common/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "video_codec/common/codec_test_util.h"

using namespace vcodec;

// Allocation-failure tests need null from the sanitizer's allocator too; this
// default merges with whatever ASAN_OPTIONS the test run sets.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

struct AlignCase {
    size_t size;
    size_t align;
};

TEST(AlignedMalloc, AlignmentFollowsRoundedSize) {
    const AlignCase cases[] = {{0, 1},   {1, 16},  {16, 16},  {17, 32},
                               {33, 64}, {64, 64}, {65, 128}, {100000, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(aligned_alignment(c.size), c.align);
        void* p = aligned_malloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u);
        aligned_free(p);
    }
    aligned_free(nullptr);  // no-op
}

struct PictureDeleter {
    void operator()(codec_picture* p) const { picture_free(p, nullptr); }
};
using PicturePtr = std::unique_ptr<codec_picture, PictureDeleter>;

TEST(Picture, Qcif420LayoutIsMidGrey) {
    PicturePtr pic(picture_alloc(176, 144, 8));
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->luma_stride, 176);
    EXPECT_EQ(pic->chroma_stride, 88);
    EXPECT_EQ(pic->u - pic->y, 25344);
    EXPECT_EQ(pic->v - pic->u, 6336);
    EXPECT_EQ(pic->display_width, 176);
    EXPECT_EQ(pic->owns_planes, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pic->y) % 16, 0u);
    for (int i = 0; i < 176 * 144 * 3 / 2; ++i) ASSERT_EQ(pic->y[i], 128) << i;
    // SIMD readers may look two bytes past the last sample of V.
    volatile uint8_t past = pic->v[88 * 72 + 1];
    (void)past;
    EXPECT_EQ(pic->ref_ids_l1[-1], REF_ID_NONE);
    std::memset(picture_extra(pic.get()), 0xab, 8);
}

TEST(Picture, OddWidthHalvesChromaDown) {
    PicturePtr pic(picture_alloc(17, 4, 0));
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->chroma_stride, 8);
    EXPECT_EQ(pic->v - pic->u, 8 * 2);
}

TEST(Picture, CopyUsesTheSourceWidthPerRow) {
    PicturePtr src(picture_alloc(16, 16, 0));
    PicturePtr dst(picture_alloc(32, 16, 0));
    for (int i = 0; i < 16 * 16; ++i) src->y[i] = (uint8_t)i;
    std::memset(src->u, 7, 64);
    picture_copy(dst.get(), src.get());
    EXPECT_EQ(dst->y[32 * 3 + 15], src->y[16 * 3 + 15]);
    EXPECT_EQ(dst->y[32 * 3 + 16], 128);  // beyond the source width
    EXPECT_EQ(dst->u[16 * 7 + 7], 7);
    EXPECT_EQ(dst->u[16 * 7 + 8], 128);
}

TEST(Picture, FieldViewsOfCifFrame) {
    PicturePtr frame(picture_alloc(352, 288, 0));
    frame->frame_num = 9;
    ASSERT_EQ(picture_init_fields(frame.get()), 0);
    codec_picture* bottom = frame->bottom_field;
    EXPECT_EQ(bottom->height, 144);
    EXPECT_EQ(bottom->luma_stride, 704);
    EXPECT_EQ(bottom->chroma_stride, 352);
    EXPECT_EQ(bottom->y - frame->y, 352);
    EXPECT_EQ(bottom->u - frame->u, 176);
    EXPECT_EQ(frame->top_field->y, frame->y);
    EXPECT_EQ(bottom->frame, frame.get());
    EXPECT_EQ(bottom->owns_planes, 0);
    EXPECT_EQ(picture_ref_id(bottom), 19);
    EXPECT_EQ(picture_ref_id(frame->top_field), 18);
    EXPECT_EQ(picture_ref_id(frame.get()), 9);
    // A second call refreshes the same views.
    codec_picture* keep = frame->top_field;
    frame->frame_num = 3;
    ASSERT_EQ(picture_init_fields(frame.get()), 0);
    EXPECT_EQ(frame->top_field, keep);
    EXPECT_EQ(keep->frame_num, 3);
    picture_free(nullptr, nullptr);
}

TEST(DpbPool, ThirtyThirdPictureRefusedUntilOneIsReleased) {
    CodecHarness h;
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    codec_picture* pics[DPB_MAX_POOL_PICTURES];
    for (auto& p : pics) {
        p = dpb_get_free_picture(h.dpb());
        ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(dpb_get_free_picture(h.dpb()), nullptr);
    pics[5]->frame_num = 4;
    dpb_release_picture(h.dpb(), pics[5]);
    EXPECT_EQ(pics[5]->frame_num, 0);  // information words cleared
    EXPECT_EQ(pics[5]->width, 176);    // sizes and planes stay
    EXPECT_EQ(dpb_get_free_picture(h.dpb()), pics[5]);
}

TEST(DpbPool, ReleasingFrameReturnsItsAndItsViewsMbArrays) {
    CodecHarness h;
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    for (bool borrowed_views : {false, true}) {
        SCOPED_TRACE(borrowed_views);
        codec_picture* f = dpb_get_free_picture(h.dpb());
        ASSERT_EQ(picture_init_fields(f), 0);
        f->mb_array = get_free_mb_info_array(h.codec);
        f->top_field->mb_array = get_free_mb_info_array(h.codec);
        f->bottom_field->mb_array = get_free_mb_info_array(h.codec);
        f->top_field->borrowed = f->bottom_field->borrowed = borrowed_views;
        int before = h.dpb()->num_free_mb_arrays;
        dpb_release_picture(h.dpb(), f);
        EXPECT_EQ(h.dpb()->num_free_mb_arrays - before, borrowed_views ? 1 : 3);
        EXPECT_EQ(f->top_field->mb_array, nullptr);
        f->top_field->borrowed = f->bottom_field->borrowed = 0;
    }
}

TEST(DpbPool, BlankRecordsAreRecycled) {
    CodecHarness h;
    codec_picture* b = dpb_get_blank_record(h.dpb());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->borrowed, 1);
    EXPECT_EQ(b->y, nullptr);
    dpb_release_picture(h.dpb(), b);
    EXPECT_EQ(h.dpb()->num_free_blank_records, 1);
    EXPECT_EQ(dpb_get_blank_record(h.dpb()), b);
    dpb_release_picture(h.dpb(), b);  // freed with the context
}

TEST(DpbPool, ResetLeavesOnlyTheTwoMinusOnes) {
    dpb_context dpb;
    std::memset(&dpb, 0x5a, sizeof(dpb));
    dpb_reset(&dpb);
    EXPECT_EQ(dpb.prev_poc_lsb, -1);
    EXPECT_EQ(dpb.output_delay_setting, -1);
    dpb.prev_poc_lsb = 0;
    dpb.output_delay_setting = 0;
    dpb_context zero{};
    EXPECT_EQ(std::memcmp(&dpb, &zero, sizeof(dpb)), 0);
}

// Allocation failures come back as null or a status, never as a crash.
TEST(AllocationFailure, ReportedUpToTheCallers) {
    EXPECT_EQ(aligned_malloc(size_t{1} << 62), nullptr);
    EXPECT_EQ(picture_alloc(1 << 30, 1 << 30, 0), nullptr);
    EXPECT_EQ(mb_info_array_alloc(1 << 20, 1 << 20, nullptr), nullptr);
    CodecHarness h;
    h.dpb()->width = 1 << 30;
    h.dpb()->height = 1 << 30;
    EXPECT_EQ(dpb_get_free_picture(h.dpb()), nullptr);
    EXPECT_EQ(h.dpb()->num_all_pictures, 0);  // the pool is unchanged
    EXPECT_EQ(get_free_mb_info_array(h.codec), nullptr);
    EXPECT_EQ(h.dpb()->num_all_mb_arrays, 0);
}

int g_side_released = 0;
void count_side(picture_side_record*) { ++g_side_released; }

TEST(DpbPool, DestroyHandsEverySideRecordToTheReleaseFunction) {
    g_side_released = 0;
    {
        CodecHarness h;
        ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
        h.dpb()->release_side_record = count_side;
        static int tokens[3];
        codec_picture* a = dpb_get_free_picture(h.dpb());
        codec_picture* b = dpb_get_free_picture(h.dpb());
        ASSERT_EQ(picture_init_fields(a), 0);
        a->side_record = reinterpret_cast<picture_side_record*>(&tokens[0]);
        a->top_field->side_record = reinterpret_cast<picture_side_record*>(&tokens[1]);
        b->side_record = reinterpret_cast<picture_side_record*>(&tokens[2]);
        dpb_release_picture(h.dpb(), a);  // two go to the free lists
        EXPECT_EQ(h.dpb()->num_free_frame_side_records, 1);
        EXPECT_EQ(h.dpb()->num_free_field_side_records, 1);
    }
    EXPECT_EQ(g_side_released, 3);  // b's with b, a's from the free lists
}

}  // namespace
