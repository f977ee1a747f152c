// Slice contexts: the working block, MB-information arrays and MBAFF columns.
#include "video_codec/common/slice_ctx.h"

#include <cstdlib>
#include <cstring>

#include "video_codec/common/dpb.h"
#include "video_codec/common/picture.h"

namespace vcodec {

namespace {

// Positions of the 4x4 luma blocks in the standard's block scan.
const int kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const int kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

size_t row_area_size(int width) {
    size_t r = (size_t)(width / 16) * sizeof(mb_entropy_info);
    return (r + 127) & ~size_t{127};
}

void init_unavailable(slice_context* s) {
    mb_info* u = &s->unavail_store;
    std::memset(u, 0, sizeof(*u));
    std::memset(s->unavail_mv, 0, sizeof(s->unavail_mv));
    u->intra = 1;
    u->mb_class = 2;
    u->slice_num = -1;
    std::memset(u->ref_idx_l0, 0xff, sizeof(u->ref_idx_l0));
    std::memset(u->ref_idx_l1, 0xff, sizeof(u->ref_idx_l1));
    u->nb_a = u->nb_b = u->nb_c = u->nb_d = u;
    u->mv_l0 = s->unavail_mv[0];
    u->mv_l1 = s->unavail_mv[1];
    s->unavail_mb = u;
    std::memset(&s->unavail_nb_store, 0, sizeof(s->unavail_nb_store));
    s->unavail_nb_ctx = &s->unavail_nb_store;
}

}  // namespace

size_t slice_work_size(int width) { return SLICE_WORK_FIXED + 2 * row_area_size(width); }

int slice_ctx_alloc(slice_context* s, int width, int height, int stride) {
    size_t size = slice_work_size(width);
    auto* block = static_cast<uint8_t*>(aligned_malloc(size));
    if (!block) return CODEC_ERR_NO_MEMORY;
    std::memset(block, 0, size);
    s->work = block;
    s->pic_width = (int16_t)width;
    s->pic_height = (int16_t)height;
    s->frame_height = (int16_t)height;

    uint8_t* p = block;
    for (auto& b : s->buf256) b = p, p += SLICE_WORK_BUF256;
    s->buf384 = p, p += SLICE_WORK_BUF384;
    for (auto& b : s->buf8448) b = p, p += SLICE_WORK_BUF8448;
    s->buf512 = p, p += SLICE_WORK_BUF512;
    for (int i = 0; i < 16; ++i) s->blk32[i] = p + i * SLICE_WORK_BLK32;
    for (int i = 0; i < 4; ++i) s->blk32_quads[i] = p + i * 128;
    p += 16 * SLICE_WORK_BLK32;
    for (int i = 0; i < 9; ++i) s->blk32_nine[i] = p + i * SLICE_WORK_BLK32;
    p += 384;
    for (auto& b : s->blk128) b = p, p += SLICE_WORK_BLK128;
    p += SLICE_WORK_UNAVAIL_AREA;  // kept for the layout; the record is in the context
    s->buf256_last = p, p += SLICE_WORK_BUF256;
    size_t r = row_area_size(width);
    s->rows[0] = reinterpret_cast<mb_entropy_info*>(p);
    s->rows[1] = reinterpret_cast<mb_entropy_info*>(p + r);
    s->col_rows[0] = s->rows[0];
    s->col_rows[1] = s->rows[1];
    s->pred_buf = s->buf384;
    s->pred_buf2 = s->buf512;

    init_unavailable(s);

    static const int32_t kBlk4x4Of8x8[4][4] = {
        {0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    std::memcpy(s->blk4x4_of_8x8, kBlk4x4Of8x8, sizeof(kBlk4x4Of8x8));
    for (int i = 0; i < 16; ++i) {
        s->blk_offset_frame[i] = 4 * kBlkX[i] + 4 * kBlkY[i] * stride;
        s->blk_offset_field[i] = 4 * kBlkX[i] + 8 * kBlkY[i] * stride;
    }
    s->blk_offset = s->blk_offset_frame;
    s->poc_dist_store[0][0] = REF_ID_NONE;
    s->poc_dist_store[1][0] = REF_ID_NONE;
    s->poc_dist_l0 = &s->poc_dist_store[0][1];
    s->poc_dist_l1 = &s->poc_dist_store[1][1];
    return CODEC_OK;
}

void slice_ctx_free(slice_context* s) {
    aligned_free(s->work);
    s->mb_array = nullptr;
    std::free(s->mbaff_block);
    std::memset(s, 0, sizeof(*s));
}

void slice_ctx_free_buffers(slice_context* s) {
    aligned_free(s->work);
    s->work = nullptr;
    std::free(s->mbaff_block);
    s->mbaff_block = nullptr;
    s->rows[0] = s->rows[1] = nullptr;
    for (auto& r : s->col_rows) r = nullptr;
    for (auto& r : s->col_left) r = nullptr;
    s->pred_buf = s->pred_buf2 = nullptr;
    s->frame_height = 0;
}

void slice_ctx_clear(slice_context* s) {
    s->mb_array = nullptr;
    s->frame_height = 0;
}

mb_info* mb_info_array_alloc(int rows, int columns, mb_info* unavail) {
    if (rows <= 0 || columns <= 0) return nullptr;
    size_t n = (size_t)rows * (size_t)columns;
    size_t size = n * (sizeof(mb_info) + 2 * MB_VECTORS_BYTES);
    auto* block = static_cast<uint8_t*>(aligned_malloc_filled(size, 0));
    if (!block) return nullptr;
    auto* mbs = reinterpret_cast<mb_info*>(block);
    auto* mv0 = reinterpret_cast<packed_mv*>(block + n * sizeof(mb_info));
    packed_mv* mv1 = mv0 + n * 16;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            size_t k = (size_t)i * columns + j;
            mb_info* m = &mbs[k];
            m->mb_class = MB_CLASS_NOT_CODED;
            m->pos_x = (int16_t)(16 * j);
            m->pos_y = (int16_t)(16 * i);
            m->nb_a = j == 0 ? unavail : &mbs[k - 1];
            m->nb_d = (i == 0 || j == 0) ? unavail : &mbs[k - columns - 1];
            m->nb_b = i == 0 ? unavail : &mbs[k - columns];
            m->nb_c = (i == 0 || j == columns - 1) ? unavail : &mbs[k - columns + 1];
            m->mv_l0 = mv0 + 16 * k;
            m->mv_l1 = mv1 + 16 * k;
        }
    }
    return mbs;
}

// An MB array of `rows` MB rows from the pool, or a new one. The pool holds
// arrays of frame and of field height (the field MBs of MBAFF frames);
// arrays of another picture size are dropped as they are met.
static mb_info* free_mb_info_array(codec_context* codec, int rows) {
    dpb_context* dpb = &codec->dpb;
    const int cols = dpb->width / 16;
    const int32_t dims = (rows << 16) | cols;
    const int32_t frame_dims = ((dpb->height / 16) << 16) | cols;
    const int32_t field_dims = ((dpb->height / 32) << 16) | cols;
    for (int f = dpb->num_free_mb_arrays - 1; f >= 0; --f) {
        mb_info* a = dpb->free_mb_arrays[f];
        int i = 0;
        while (i < dpb->num_all_mb_arrays && dpb->all_mb_arrays[i] != a) ++i;
        const bool pooled = i < dpb->num_all_mb_arrays;
        const int32_t built = pooled ? dpb->mb_array_dims[i] : 0;
        if (pooled && built != dims && (built == frame_dims || built == field_dims))
            continue;  // the other height in use: kept for its own requests
        for (int k = f; k + 1 < dpb->num_free_mb_arrays; ++k)
            dpb->free_mb_arrays[k] = dpb->free_mb_arrays[k + 1];
        --dpb->num_free_mb_arrays;
        if (pooled && built == dims) return a;
        if (pooled) {
            // Built for another picture size: drop it from the pool.
            aligned_free(a);
            int last = --dpb->num_all_mb_arrays;
            dpb->all_mb_arrays[i] = dpb->all_mb_arrays[last];
            dpb->mb_array_dims[i] = dpb->mb_array_dims[last];
            dpb->all_mb_arrays[last] = nullptr;
        }
    }
    if (dpb->num_all_mb_arrays >= DPB_MAX_MB_ARRAYS) return nullptr;
    if (!codec->slice.unavail_mb) init_unavailable(&codec->slice);
    mb_info* a = mb_info_array_alloc(rows, cols, codec->slice.unavail_mb);
    if (!a) return nullptr;
    dpb->all_mb_arrays[dpb->num_all_mb_arrays] = a;
    dpb->mb_array_dims[dpb->num_all_mb_arrays] = dims;
    ++dpb->num_all_mb_arrays;
    return a;
}

mb_info* get_free_mb_info_array(codec_context* codec) {
    return free_mb_info_array(codec, codec->dpb.height / 16);
}

mb_info* get_free_field_mb_info_array(codec_context* codec) {
    return free_mb_info_array(codec, codec->dpb.height / 32);
}

int alloc_mbaff_row_info(slice_context* s) {
    size_t cols = (size_t)(s->pic_width / 16);
    size_t one = cols * sizeof(mb_entropy_info);
    auto* block = static_cast<uint8_t*>(std::calloc(5, one ? one : 1));
    if (!block) return CODEC_ERR_NO_MEMORY;
    std::free(s->mbaff_block);
    s->mbaff_block = block;
    for (int i = 0; i < 5; ++i)
        s->col_rows[2 + i] = reinterpret_cast<mb_entropy_info*>(block + i * one);
    s->col_rows[0] = s->rows[0];
    s->col_rows[1] = s->rows[1];
    for (auto& a : s->poc_dist_field_store) a[0] = REF_ID_NONE;
    return CODEC_OK;
}

int slice_init_params(slice_context* s, int slice_num, int qp, int direct_spatial_mv_pred_flag,
                      const pps_record* pps) {
    int prev = s->slice_num;
    s->slice_num = slice_num_word(slice_num, s->slice_type);
    s->qp = (int8_t)qp;
    s->direct_spatial_mv_pred_flag = (int8_t)direct_spatial_mv_pred_flag;
    s->pps = pps;
    return prev;
}

void clear_mb_slice_ids(slice_context* s) {
    int cols = s->pic_width / 16;
    int rows = s->frame_height / 16;
    if (s->mb_array)
        for (int i = 0; i < rows * cols; ++i) s->mb_array[i].slice_num = -1;
    mb_info* fields[2] = {s->mb_array_top_field, s->mb_array_bottom_field};
    for (mb_info* f : fields)
        if (f)
            for (int i = 0; i < (rows / 2) * cols; ++i) f[i].slice_num = -1;
}

void slice_ctx_load_quant_tables(slice_context* dst, const slice_context* src) {
    std::memcpy(&dst->scale, &src->scale, sizeof(dst->scale));
}

void slice_ctx_copy_quant_tables(slice_context* dst, const slice_context* src) {
    std::memcpy(&dst->scale2, &src->scale2, sizeof(dst->scale2));
}

void slice_ctx_copy(slice_context* dst, const slice_context* src) {
    dst->mb_array = src->mb_array;
    dst->structure = src->structure;
    dst->slice_type = src->slice_type;
    dst->num_ref_l0 = src->num_ref_l0;
    dst->num_ref_l1 = src->num_ref_l1;
    dst->cur_pic = src->cur_pic;
    dst->pic_height = src->pic_height;
    dst->ref_list[0] = src->ref_list[0];
    dst->ref_list[1] = src->ref_list[1];
    dst->col_mb_array = src->col_mb_array;
    dst->col_pic = src->col_pic;
    dst->col_structure = src->col_structure;
    dst->no_colocated = src->no_colocated;
    dst->col_num_ref_l1 = src->col_num_ref_l1;
    dst->qp = src->qp;
    dst->chroma_format_idc = src->chroma_format_idc;
    slice_ctx_load_quant_tables(dst, src);
    dst->poc_dist_store[0][0] = REF_ID_NONE;
    dst->poc_dist_store[1][0] = REF_ID_NONE;
    dst->poc_dist_l0 = &dst->poc_dist_store[0][1];
    dst->poc_dist_l1 = &dst->poc_dist_store[1][1];
    for (int i = 0; i < src->num_ref_l0 && i < CODEC_MAX_REFS; ++i) {
        dst->poc_dist_l0[i] = src->poc_dist_l0[i];
        dst->chroma_mv_dy_l0[i] = src->chroma_mv_dy_l0[i];
    }
    if (src->slice_type == 2) {
        for (int i = 0; i < src->num_ref_l1 && i < CODEC_MAX_REFS; ++i) {
            dst->poc_dist_l1[i] = src->poc_dist_l1[i];
            dst->chroma_mv_dy_l1[i] = src->chroma_mv_dy_l1[i];
        }
        std::memcpy(dst->col_map_p_l0, src->col_map_p_l0, sizeof(dst->col_map_p_l0));
        std::memcpy(dst->col_map_b_l0, src->col_map_b_l0, sizeof(dst->col_map_b_l0));
        std::memcpy(dst->col_map_b_l1, src->col_map_b_l1, sizeof(dst->col_map_b_l1));
        std::memcpy(dst->col_slice_map, src->col_slice_map, sizeof(dst->col_slice_map));
        dst->col_map_key = src->col_map_key;
    }
    dst->col_per_slice_map = src->slice_type == 2 ? src->col_per_slice_map : nullptr;
    dst->col_per_slice_b = src->col_per_slice_b;
    dst->col_per_slice_count = src->col_per_slice_count;
    dst->blk_offset =
        src->blk_offset == src->blk_offset_field ? dst->blk_offset_field : dst->blk_offset_frame;
    dst->wp = src->wp;
    dst->wp_active = src->wp_active;
}

}  // namespace vcodec
