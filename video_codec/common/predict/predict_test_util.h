// Test fixture pieces: a slice context with its working buffers and an
// MB-information array of a small picture.
#pragma once

#include <cstring>
#include <memory>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"

namespace vcodec {

struct test_slice {
    std::unique_ptr<slice_context> ctx = std::make_unique<slice_context>();
    mb_info* mbs = nullptr;
    int cols = 0;
    pps_record pps{};

    test_slice(int mb_cols, int mb_rows) : cols(mb_cols) {
        std::memset(ctx.get(), 0, sizeof(slice_context));
        slice_ctx_alloc(ctx.get(), 16 * mb_cols, 16 * mb_rows, 16 * mb_cols);
        mbs = mb_info_array_alloc(mb_rows, mb_cols, ctx->unavail_mb);
        ctx->mb_array = mbs;
        ctx->pps = &pps;
        ctx->cur_nb_ctx = ctx->rows[0];
        for (int i = 0; i < mb_cols * mb_rows; ++i) mbs[i].slice_num = 0;
    }
    ~test_slice() {
        aligned_free(mbs);
        slice_ctx_free(ctx.get());
    }
    mb_info* at(int col, int row) { return &mbs[row * cols + col]; }
};

}  // namespace vcodec
