#include "video_codec/common/predict/mc.h"

#include <cassert>

#include "video_codec/common/predict/dsp.h"

namespace vcodec {

const uint8_t quadrant_first_block[4] = {0, 2, 8, 10};
const uint8_t quadrant_luma_offset[4] = {0, 8, 128, 136};
const uint8_t quadrant_chroma_offset[4] = {0, 4, 64, 68};
const uint8_t quadrant_dx[4] = {0, 32, 0, 32};
const uint8_t quadrant_dy[4] = {0, 0, 32, 32};

namespace {

// One block of a partition: luma offset and size in samples inside the MB,
// and the 4x4 block whose vector it uses.
struct block {
    int ox, oy, w, h, vec;
};

// A partition: its blocks, the reference-index entry and its luma area.
struct partition {
    block blocks[4];
    int count;
    int entry;
    int ox, oy, w, h;
};

inline void one_block(partition& p, int ox, int oy, int w, int h, int vec, int entry) {
    p.blocks[0] = {ox, oy, w, h, vec};
    p.count = 1;
    p.entry = entry;
    p.ox = ox;
    p.oy = oy;
    p.w = w;
    p.h = h;
}

int partitions_of(int shape, const mb_info* mb, partition out[4]) {
    switch (shape) {
        // One-block partitions set only what is read (no zeroing of the
        // unused blocks).
        case 0:
            one_block(out[0], 0, 0, 16, 16, 0, 0);
            return 1;
        case 1:
            one_block(out[0], 0, 0, 16, 8, 0, 0);
            one_block(out[1], 0, 8, 16, 8, 8, 2);
            return 2;
        case 2:
            one_block(out[0], 0, 0, 8, 16, 0, 0);
            one_block(out[1], 8, 0, 8, 16, 2, 1);
            return 2;
        default: {
            int n = 0;
            for (int k = 0; k < 4; ++k) {
                const int qx = quadrant_dx[k] / 4;
                const int qy = quadrant_dy[k] / 4;
                const int v = quadrant_first_block[k];
                partition& p = out[n];
                p.entry = k;
                p.ox = qx;
                p.oy = qy;
                p.w = 8;
                p.h = 8;
                switch (mb->sub_shape[k]) {
                    case 0:
                        p.blocks[0] = {qx, qy, 8, 8, v};
                        p.count = 1;
                        break;
                    case 1:
                        p.blocks[0] = {qx, qy, 8, 4, v};
                        p.blocks[1] = {qx, qy + 4, 8, 4, v + 4};
                        p.count = 2;
                        break;
                    case 2:
                        p.blocks[0] = {qx, qy, 4, 8, v};
                        p.blocks[1] = {qx + 4, qy, 4, 8, v + 1};
                        p.count = 2;
                        break;
                    case 3:
                        p.blocks[0] = {qx, qy, 4, 4, v};
                        p.blocks[1] = {qx + 4, qy, 4, 4, v + 1};
                        p.blocks[2] = {qx, qy + 4, 4, 4, v + 4};
                        p.blocks[3] = {qx + 4, qy + 4, 4, 4, v + 5};
                        p.count = 4;
                        break;
                    default:
                        continue;  // no block: the quadrant keeps what the buffer holds
                }
                ++n;
            }
            return n;
        }
    }
}

// Fetches every block of a partition from one list into buf (luma, or Cb
// with Cr at buf_cr), rows `stride` apart.
template <bool chroma>
[[gnu::always_inline]] inline void fetch(const mb_info* mb, const slice_context* slice,
                                         const partition& p, int list, uint8_t* buf,
                                         uint8_t* buf_cr, int32_t stride) {
    const int r = (list == 0 ? mb->ref_idx_l0 : mb->ref_idx_l1)[p.entry];
    const packed_mv* mvs = list == 0 ? mb->mv_l0 : mb->mv_l1;
    assert(r >= 0 && r < CODEC_MAX_REFS);
    const codec_picture* ref = slice->ref_list[list][r];
    assert(ref && "motion compensation from a missing reference");
    const dsp_kernels& k = dsp_kernel_table;
    for (int i = 0; i < p.count; ++i) {
        const block& b = p.blocks[i];
        const int x = 4 * mb->pos_x + 4 * b.ox + mv_x(mvs[b.vec]);
        const int y = 4 * mb->pos_y + 4 * b.oy + mv_y(mvs[b.vec]);
        if (!chroma) {
            if (b.w == 16 && b.h == 16 && ((x | y) & 3) == 0 && x >= 0 && y >= 0 &&
                (x >> 2) <= slice->pic_width - 16 && (y >> 2) <= slice->pic_height - 16) {
                // As for chroma below: a whole MB at a whole-sample position
                // inside the picture is a copy.
                copy_fixed<16, 16>(ref->y + int64_t{y >> 2} * ref->luma_stride + (x >> 2),
                                   ref->luma_stride, buf + stride * b.oy + b.ox, stride);
                continue;
            }
            k.interp_luma(x, y, b.w, b.h, ref->y, slice->pic_width, slice->pic_height,
                          ref->luma_stride, buf + stride * b.oy + b.ox, stride);
            continue;
        }
        const int dy = (list == 0 ? slice->chroma_mv_dy_l0 : slice->chroma_mv_dy_l1)[r];
        const int at = stride * (b.oy / 2) + b.ox / 2;
        const int cw = slice->pic_width / 2;
        const int ch = slice->pic_height / 2;
        const int cy = y + dy;
        if (b.w == 16 && b.h == 16 && ((x | cy) & 7) == 0 && x >= 0 && cy >= 0 &&
            (x >> 3) <= cw - 8 && (cy >> 3) <= ch - 8) {
            // A whole MB at a whole-sample position inside the picture (a
            // still background, mostly): both 8x8 blocks copied here,
            // without the interpolation's dispatch.
            const int64_t from = int64_t{cy >> 3} * ref->chroma_stride + (x >> 3);
            copy_fixed<8, 8>(ref->u + from, ref->chroma_stride, buf + at, stride);
            copy_fixed<8, 8>(ref->v + from, ref->chroma_stride, buf_cr + at, stride);
            continue;
        }
        k.interp_chroma(x, y + dy, b.w / 2, b.h / 2, ref->u, cw, ch, ref->chroma_stride, buf + at,
                        stride);
        k.interp_chroma(x, y + dy, b.w / 2, b.h / 2, ref->v, cw, ch, ref->chroma_stride,
                        buf_cr + at, stride);
    }
}

// Default two-list prediction in place over w x h samples of rows 16 apart:
// the block kernels wherever the area splits into 8x8 blocks.
void average_area(uint8_t* p, const uint8_t* q, int w, int h) {
    const dsp_kernels& k = dsp_kernel_table;
    if (w == 16 && h == 16) {
        k.avg_16x16(p, 16, p, 16, q, 16);
        return;
    }
    if (((w | h) & 7) == 0) {
        for (int y = 0; y < h; y += 8)
            for (int x = 0; x < w; x += 8)
                k.avg_8x8(p + 16 * y + x, 16, p + 16 * y + x, 16, q + 16 * y + x, 16);
        return;
    }
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            p[16 * r + c] = static_cast<uint8_t>((p[16 * r + c] + q[16 * r + c] + 1) >> 1);
        }
    }
}

template <bool chroma>
void predict_mb(const mb_info* mb, slice_context* slice, int shape,
                mc_combine_fn combine = nullptr) {
    // The shape is the operation's own: concealment calls the 16x16 forms
    // whatever the record's part_shape says.
    partition parts[4];
    const int n = partitions_of(shape, mb, parts);
    for (int i = 0; i < n; ++i) {
        const partition& p = parts[i];
        const int r1 = mb->ref_idx_l1[p.entry];
        const int r0 = mb->ref_idx_l0[p.entry];
        if (r1 < 0) {
            fetch<chroma>(mb, slice, p, 0, slice->pred_buf, slice->pred_buf + 8, 16);
            if (combine) combine(mb, slice, p.entry, 1, p.ox, p.oy, p.w, p.h);
            continue;
        }
        fetch<chroma>(mb, slice, p, 1, slice->pred_buf, slice->pred_buf + 8, 16);
        if (r0 < 0) {
            if (combine) combine(mb, slice, p.entry, 2, p.ox, p.oy, p.w, p.h);
            continue;
        }
        fetch<chroma>(mb, slice, p, 0, slice->pred_buf2, slice->pred_buf2 + 8, 16);
        if (combine) {
            combine(mb, slice, p.entry, 3, p.ox, p.oy, p.w, p.h);
        } else if (!chroma) {
            const int off = 16 * p.oy + p.ox;
            average_area(slice->pred_buf + off, slice->pred_buf2 + off, p.w, p.h);
        } else {
            // Cb and Cr side by side.
            const int off = 16 * (p.oy / 2) + p.ox / 2;
            average_area(slice->pred_buf + off, slice->pred_buf2 + off, p.w / 2, p.h / 2);
            average_area(slice->pred_buf + off + 8, slice->pred_buf2 + off + 8, p.w / 2, p.h / 2);
        }
    }
}

// A whole MB from list 0 at a whole-sample position inside the picture (a
// still background, mostly: most MBs of a call's P pictures), copied without
// the partition set-up; false when it is not such an MB. The same copies as
// fetch() makes for it.
template <bool chroma>
[[gnu::always_inline]] inline bool copy_whole_mb(const mb_info* mb, const slice_context* slice,
                                                 uint8_t* dst, uint8_t* dst_cr, int32_t stride) {
    const int r = mb->ref_idx_l0[0];
    const int x = 4 * mb->pos_x + mv_x(mb->mv_l0[0]);
    const int y = 4 * mb->pos_y + mv_y(mb->mv_l0[0]);
    if (!chroma) {
        if (((x | y) & 3) != 0 || x < 0 || y < 0 || (x >> 2) > slice->pic_width - 16 ||
            (y >> 2) > slice->pic_height - 16)
            return false;
        const codec_picture* ref = slice->ref_list[0][r];
        copy_fixed<16, 16>(ref->y + int64_t{y >> 2} * ref->luma_stride + (x >> 2), ref->luma_stride,
                           dst, stride);
        return true;
    }
    const int cy = y + slice->chroma_mv_dy_l0[r];
    if (((x | cy) & 7) != 0 || x < 0 || cy < 0 || (x >> 3) > slice->pic_width / 2 - 8 ||
        (cy >> 3) > slice->pic_height / 2 - 8)
        return false;
    const codec_picture* ref = slice->ref_list[0][r];
    const int64_t from = int64_t{cy >> 3} * ref->chroma_stride + (x >> 3);
    copy_fixed<8, 8>(ref->u + from, ref->chroma_stride, dst, stride);
    copy_fixed<8, 8>(ref->v + from, ref->chroma_stride, dst_cr, stride);
    return true;
}

// Every partition of the MB's shape from list 0 alone straight into the
// picture; false (nothing written) when a partition uses list 1 or a
// quadrant has no block shape (the buffer path leaves such a quadrant as the
// buffer holds it).
template <bool chroma>
[[gnu::noinline]] bool predict_partitions_list0_to(const mb_info* mb, const slice_context* slice,
                                                   uint8_t* dst, uint8_t* dst_cr, int32_t stride) {
    if (mb->part_shape == 0) {
        // P_Skip and 16x16: one block, its constants known here.
        partition whole;
        one_block(whole, 0, 0, 16, 16, 0, 0);
        fetch<chroma>(mb, slice, whole, 0, dst, dst_cr, stride);
        return true;
    }
    partition parts[4];
    const int n = partitions_of(mb->part_shape, mb, parts);
    if (mb->part_shape >= 3 && n < 4) return false;
    for (int i = 0; i < n; ++i) {
        if (mb->ref_idx_l1[parts[i].entry] >= 0) return false;
    }
    for (int i = 0; i < n; ++i) fetch<chroma>(mb, slice, parts[i], 0, dst, dst_cr, stride);
    return true;
}

// The whole-MB copy first, in a function small enough to need no stack
// frame; the partition work behind it.
template <bool chroma>
bool predict_list0_to(const mb_info* mb, const slice_context* slice, uint8_t* dst, uint8_t* dst_cr,
                      int32_t stride) {
    if (mb->part_shape == 0) {
        if (mb->ref_idx_l1[0] >= 0) return false;
        if (copy_whole_mb<chroma>(mb, slice, dst, dst_cr, stride)) return true;
    }
    return predict_partitions_list0_to<chroma>(mb, slice, dst, dst_cr, stride);
}

// A whole MB from both lists at whole-sample positions inside the picture
// (B_Skip over a still background, mostly), averaged straight from the two
// reference planes; false (nothing written) when it is not such an MB.
template <bool chroma>
bool average_whole_mb(const mb_info* mb, const slice_context* slice, uint8_t* dst, uint8_t* dst_cr,
                      int32_t stride) {
    if (mb->part_shape != 0 || mb->ref_idx_l0[0] < 0 || mb->ref_idx_l1[0] < 0) return false;
    constexpr int kSize = chroma ? 8 : 16;  // luma and each chroma plane
    constexpr int kFraction = chroma ? 7 : 3;
    constexpr int kShift = chroma ? 3 : 2;
    const int w = chroma ? slice->pic_width / 2 : slice->pic_width;
    const int h = chroma ? slice->pic_height / 2 : slice->pic_height;
    int64_t at[2];
    const codec_picture* ref[2];
    for (int list = 0; list < 2; ++list) {
        const int r = (list == 0 ? mb->ref_idx_l0 : mb->ref_idx_l1)[0];
        const packed_mv mv = (list == 0 ? mb->mv_l0 : mb->mv_l1)[0];
        const int x = 4 * mb->pos_x + mv_x(mv);
        int y = 4 * mb->pos_y + mv_y(mv);
        if (chroma) y += (list == 0 ? slice->chroma_mv_dy_l0 : slice->chroma_mv_dy_l1)[r];
        if (((x | y) & kFraction) != 0 || x < 0 || y < 0 || (x >> kShift) > w - kSize ||
            (y >> kShift) > h - kSize)
            return false;
        ref[list] = (list == 0 ? slice->ref_list[0] : slice->ref_list[1])[r];
        const int32_t ref_stride = chroma ? ref[list]->chroma_stride : ref[list]->luma_stride;
        at[list] = int64_t{y >> kShift} * ref_stride + (x >> kShift);
    }
    const dsp_kernels& k = dsp_kernel_table;
    if (!chroma) {
        k.avg_16x16(dst, stride, ref[0]->y + at[0], ref[0]->luma_stride, ref[1]->y + at[1],
                    ref[1]->luma_stride);
        return true;
    }
    k.avg_8x8(dst, stride, ref[0]->u + at[0], ref[0]->chroma_stride, ref[1]->u + at[1],
              ref[1]->chroma_stride);
    k.avg_8x8(dst_cr, stride, ref[0]->v + at[0], ref[0]->chroma_stride, ref[1]->v + at[1],
              ref[1]->chroma_stride);
    return true;
}

}  // namespace

bool mc_luma_bi_whole_to(const mb_info* mb, const slice_context* slice, uint8_t* dst,
                         int32_t stride) {
    return average_whole_mb<false>(mb, slice, dst, nullptr, stride);
}

bool mc_chroma_bi_whole_to(const mb_info* mb, const slice_context* slice, uint8_t* cb, uint8_t* cr,
                           int32_t stride) {
    return average_whole_mb<true>(mb, slice, cb, cr, stride);
}

bool mc_luma_list0_to(const mb_info* mb, const slice_context* slice, uint8_t* dst, int32_t stride) {
    return predict_list0_to<false>(mb, slice, dst, nullptr, stride);
}

bool mc_chroma_list0_to(const mb_info* mb, const slice_context* slice, uint8_t* cb, uint8_t* cr,
                        int32_t stride) {
    return predict_list0_to<true>(mb, slice, cb, cr, stride);
}

void mc_luma_16x16(const mb_info* mb, slice_context* slice) { predict_mb<false>(mb, slice, 0); }
void mc_luma_16x8(const mb_info* mb, slice_context* slice) { predict_mb<false>(mb, slice, 1); }
void mc_luma_8x16(const mb_info* mb, slice_context* slice) { predict_mb<false>(mb, slice, 2); }
void mc_luma_8x8(const mb_info* mb, slice_context* slice) { predict_mb<false>(mb, slice, 3); }
void mc_chroma_16x16(const mb_info* mb, slice_context* slice) { predict_mb<true>(mb, slice, 0); }
void mc_chroma_16x8(const mb_info* mb, slice_context* slice) { predict_mb<true>(mb, slice, 1); }
void mc_chroma_8x16(const mb_info* mb, slice_context* slice) { predict_mb<true>(mb, slice, 2); }
void mc_chroma_8x8(const mb_info* mb, slice_context* slice) { predict_mb<true>(mb, slice, 3); }

void mc_predict_luma_with(const mb_info* mb, slice_context* slice, int shape,
                          mc_combine_fn combine) {
    predict_mb<false>(mb, slice, shape, combine);
}
void mc_predict_chroma_with(const mb_info* mb, slice_context* slice, int shape,
                            mc_combine_fn combine) {
    predict_mb<true>(mb, slice, shape, combine);
}

const mc_partition_fn mc_partition_table[8] = {
    mc_luma_16x16,   mc_luma_16x8,   mc_luma_8x16,   mc_luma_8x8,
    mc_chroma_16x16, mc_chroma_16x8, mc_chroma_8x16, mc_chroma_8x8,
};

}  // namespace vcodec
