// The direct candidate of a B macroblock: temporal direct whose co-located
// reference has no index in the current list 0 cannot be formed by a
// decoder, so the analysis must not offer it; otherwise it is priced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "video_codec/common/picture.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/predict_test_util.h"
#include "video_codec/encoder/mb_analysis.h"

namespace {

int32_t sad16(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
    int32_t sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) sum += std::abs(a[y * as + x] - b[y * bs + x]);
    return sum;
}

struct DirectCost : ::testing::Test {
    test_slice s{3, 3};
    mb_info* col_array = nullptr;
    codec_picture* lists[2][CODEC_MAX_REFS] = {};
    mb_info* mb = s.at(1, 1);
    mb_analysis_ctx ctx{};
    alignas(16) uint8_t source[512] = {};

    slice_context* slice() { return s.ctx.get(); }
    mb_info* col() { return &col_array[4]; }

    void SetUp() override {
        dsp_kernels_init(0, &dsp_kernel_table);
        col_array = mb_info_array_alloc(3, 3, slice()->unavail_mb);
        for (int l = 0; l < 2; ++l) {
            for (int r = 0; r < 2; ++r) {
                codec_picture* p = picture_alloc(48, 48, 0);
                std::memset(p->y, 40 + 20 * l, 48 * 48);
                std::memset(p->u, 128, 24 * 24);
                std::memset(p->v, 128, 24 * 24);
                p->ref_marking = 1;
                lists[l][r] = p;
            }
        }
        slice_context* sl = slice();
        sl->ref_list[0] = lists[0];
        sl->ref_list[1] = lists[1];
        sl->num_ref_l0 = sl->num_ref_l1 = 2;
        sl->slice_type = 2;
        sl->pic_width = sl->pic_height = 48;
        sl->col_mb_array = col_array;
        sl->direct_8x8_inference_flag = 1;
        sl->cur_mb = mb;
        for (int i = 0; i < CODEC_MAX_REFS; ++i)
            sl->col_map_p_l0[i] = sl->col_map_b_l0[i] = sl->col_map_b_l1[i] =
                static_cast<int8_t>(i < 2 ? i : -1);
        for (int r = 0; r < 2; ++r) {
            sl->poc_dist_l0[r] = 2 + 2 * r;
            sl->poc_dist_l1[r] = -2 - 2 * r;
        }
        std::memset(source, 50, 256);
        sl->mb_src_buf = source;
        mb->slice_num = 1;
        mb->mb_qp = 26;
        ctx.kernel16 = sad16;
    }
    void TearDown() override {
        aligned_free(col_array);
        for (auto& l : lists)
            for (codec_picture* p : l)
                if (p) picture_free(p, nullptr);
    }
};

TEST_F(DirectCost, ImpossibleTemporalDirectIsNoCandidate) {
    const struct {
        const char* name;  // where the co-located block's reference is
        int spatial;
        int col_shape;  // of the co-located macroblock: 0 one partition, 3 four 8x8 blocks
        int8_t col_l0[4], col_l1[4];
        int col_slice_num;  // odd: a B picture, whose list 1 the maps follow too
        bool possible;
    } cases[] = {
        {"in list 0", 0, 0, {1, 1, 1, 1}, {-1, -1, -1, -1}, 0, true},
        {"not in list 0", 0, 0, {2, 2, 2, 2}, {-1, -1, -1, -1}, 0, false},
        {"one 8x8 block's not in list 0", 0, 3, {0, 0, 0, 3}, {-1, -1, -1, -1}, 0, false},
        {"a B picture's list-1 one not in list 0", 0, 0, {-1, -1, -1, -1}, {2, 2, 2, 2}, 1, false},
        {"spatial direct does without it", 1, 0, {2, 2, 2, 2}, {-1, -1, -1, -1}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        slice_context* sl = slice();
        sl->direct_spatial_mv_pred_flag = static_cast<uint8_t>(c.spatial);
        sl->col_num_ref_l1 = c.col_slice_num & 1 ? 2 : 0;
        mb_info* m = col();
        m->intra = 0;
        m->mb_class = c.col_shape == 3 ? 1 : 0;
        m->part_shape = static_cast<uint8_t>(c.col_shape);
        std::memset(m->sub_shape, 0, 4);
        std::memcpy(m->ref_idx_l0, c.col_l0, 4);
        std::memcpy(m->ref_idx_l1, c.col_l1, 4);
        std::memset(m->mv_l0, 0, MB_VECTORS_BYTES);
        std::memset(m->mv_l1, 0, MB_VECTORS_BYTES);
        m->slice_num = c.col_slice_num;
        mb->direct = 0;

        const int32_t cost = mb_direct_cost(sl, &ctx, 4);
        if (c.possible) {
            // Index 0 of both lists at zero vectors: the average of 40 and 60
            // is the source, so only the mode's bit is left.
            EXPECT_EQ(cost, 4);
            EXPECT_EQ(mb->direct, 1);
        } else {
            EXPECT_EQ(cost, ME_NO_CANDIDATE);
            EXPECT_EQ(mb->direct, 0);
        }
    }
}

}  // namespace
