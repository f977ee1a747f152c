#include "video_codec/common/deblock/deblock.h"

#include <cstring>

#include "video_codec/common/deblock/deblock_internal.h"
#include "video_codec/common/deblock/deblock_tables.h"
#include "video_codec/common/picture.h"

namespace vcodec {

slice_filter_rec slice_filter_rec_from_header(const slice_header* h) {
    slice_filter_rec r;
    r.slice_type = h->slice_type;
    r.field_pic_flag = h->field_pic_flag;
    r.bottom_field_flag = h->bottom_field_flag;
    r.disable_deblocking_filter_idc = h->disable_deblocking_filter_idc;
    r.filter_offset_a = h->filter_offset_a;
    r.filter_offset_b = h->filter_offset_b;
    r.slice_qp = h->slice_qp;
    r.ref_ids[0] = r.ref_ids[1] = nullptr;
    return r;
}

// Regions of the work area, in order: the unpack words, one word that stays 0
// (read as "the word before the stream"), the stream of one row (at most four
// words per MB), the luma, Cb and Cr index records of one row, and the motion
// an MBAFF row keeps for the next (two MBs per column).
namespace {

constexpr size_t kUnpackBytes = 8 * sizeof(bs_word);
constexpr size_t kGuardBytes = sizeof(uint32_t);

size_t stream_bytes(int32_t mbs) { return (size_t)mbs * 4 * sizeof(uint32_t); }
size_t index_bytes(int32_t mbs) { return (size_t)mbs * sizeof(deblock_indices); }
// Rounded up to whole words, as the kept motion after them holds words.
size_t index_area_bytes(int32_t mbs) { return (3 * index_bytes(mbs) + 7) & ~(size_t)7; }
size_t kept_bytes(int32_t mbs) { return (size_t)mbs * 2 * sizeof(mbaff_kept_motion); }

}  // namespace

size_t deblock_work_size(int32_t mbs_per_row) {
    return kUnpackBytes + kGuardBytes + stream_bytes(mbs_per_row) + index_area_bytes(mbs_per_row) +
           kept_bytes(mbs_per_row);
}

int deblock_open(deblock_context* dctx, int32_t max_luma_width) {
    if (!dctx) return DEBLOCK_ERR_ARGS;
    std::memset(dctx, 0, sizeof(*dctx));
    int32_t mbs = max_luma_width >> 4;
    if (mbs < 1) return DEBLOCK_ERR_ARGS;
    auto* work = static_cast<uint8_t*>(aligned_malloc(deblock_work_size(mbs)));
    if (!work) return CODEC_ERR_NO_MEMORY;
    dctx->work = work;
    dctx->max_mbs_per_row = mbs;
    dctx->bs_words = reinterpret_cast<bs_word*>(work);
    auto* guard = reinterpret_cast<uint32_t*>(work + kUnpackBytes);
    *guard = 0;
    dctx->bs_stream = guard + 1;
    uint8_t* idx = work + kUnpackBytes + kGuardBytes + stream_bytes(mbs);
    dctx->idx_y = reinterpret_cast<deblock_indices*>(idx);
    dctx->idx_cb = dctx->idx_y + mbs;
    dctx->idx_cr = dctx->idx_cb + mbs;
    dctx->mbaff_kept = reinterpret_cast<mbaff_kept_motion*>(idx + index_area_bytes(mbs));
    return CODEC_OK;
}

void deblock_close(deblock_context* dctx) {
    if (!dctx) return;
    aligned_free(dctx->work);
    std::memset(dctx, 0, sizeof(*dctx));
}

namespace {

inline int clip51(int x) { return x < 0 ? 0 : (x > 51 ? 51 : x); }

// w: the MB's QP, e: its left neighbour's, v: the upper neighbour's (all of
// this plane).
void fill_indices(deblock_indices* r, int w, int e, int v, int off_a, int off_b) {
    int left = (e + w + 1) >> 1;
    int top = (w + v + 1) >> 1;
    r->pair[index_a_left] = (uint8_t)clip51(off_a + left);
    r->pair[index_b_left] = (uint8_t)clip51(off_b + left);
    r->pair[index_a_inner] = (uint8_t)clip51(off_a + w);
    r->pair[index_b_inner] = (uint8_t)clip51(off_b + w);
    r->pair[index_a_top] = (uint8_t)clip51(off_a + top);
    r->pair[index_b_top] = (uint8_t)clip51(off_b + top);
}

inline int chroma_qp(int offset, int qp) { return qpc_table[clip51(offset + qp)]; }

}  // namespace

void compute_row_indices(deblock_row_ctx* ctx) {
    const mb_info* first = ctx->cur;
    const uint32_t* pos = ctx->bs_in;
    const int count = (int)(ctx->last - first) + 1;
    const int cb = ctx->cb_qp_offset;
    const int cr = ctx->cr_qp_offset;
    uint64_t last_key = ~uint64_t{0};
    int last_i = -1;
    for (int i = 0; i < count; ++i) {
        if (pos) {
            // MBs with nothing to filter need no record.
            if (*pos & BS_MARKER) {
                i += (int)(*pos++ & 0xffff) - 1;
                continue;
            }
            pos += 4;
        }
        const mb_info* m = first + i;
        const slice_filter_rec* rec = deblock_slice_rec(ctx, m->slice_num);
        const int off_a = rec ? rec->filter_offset_a : 0;
        const int off_b = rec ? rec->filter_offset_b : 0;
        const int w = m->mb_qp;
        const int e = i > 0 || ctx->left_avail ? m[-1].mb_qp : w;
        const int v = ctx->above ? ctx->above[i].mb_qp : w;
        // Neighbouring MBs mostly share their QPs: the records of the MB
        // worked out last then hold.
        const uint64_t key = (uint64_t)(uint32_t)(w | e << 8 | v << 16) << 16 |
                             (uint64_t)(uint8_t)off_a << 8 | (uint8_t)off_b;
        if (key == last_key) {
            ctx->idx_y[i] = ctx->idx_y[last_i];
            ctx->idx_cb[i] = ctx->idx_cb[last_i];
            ctx->idx_cr[i] = ctx->idx_cr[last_i];
            continue;
        }
        last_key = key;
        last_i = i;
        fill_indices(&ctx->idx_y[i], w, e, v, off_a, off_b);
        fill_indices(&ctx->idx_cb[i], chroma_qp(cb, w), chroma_qp(cb, e), chroma_qp(cb, v), off_a,
                     off_b);
        // Cr mostly has Cb's QP offset, and then Cb's records.
        if (cr == cb)
            ctx->idx_cr[i] = ctx->idx_cb[i];
        else
            fill_indices(&ctx->idx_cr[i], chroma_qp(cr, w), chroma_qp(cr, e), chroma_qp(cr, v),
                         off_a, off_b);
    }
}

int unpack_bs_luma(bs_word* words, const uint32_t** pos) {
    const uint32_t* s = *pos;
    if (s[0] & BS_MARKER) {
        *pos = s + 1;
        return (int)(s[0] & 0xffff);
    }
    for (int i = 0; i < 4; ++i) {
        words[2 * i] = s[i] & 0x0f0f0f0fu;
        words[2 * i + 1] = (s[i] >> 4) & 0x0f0f0f0fu;
    }
    *pos = s + 4;
    return 0;
}

int unpack_bs_chroma(bs_word* words, const uint32_t** pos) {
    const uint32_t* s = *pos;
    if (s[0] & BS_MARKER) {
        *pos = s + 1;
        return (int)(s[0] & 0xffff);
    }
    for (int i = 0; i < 4; ++i) words[i] = s[i] & 0x0f0f0f0fu;
    *pos = s + 4;
    return 0;
}

namespace {

// Cb and Cr of one MB one after the other, from one reading of its strengths
// (their edges are the same).
void chroma_pass(const deblock_row_job* job) {
    const deblock_filters& f = deblock_filter_table;
    bs_word* w = job->bs_words;
    const uint32_t* pos = job->bs_in;
    int32_t stride = job->stride_c;
    // A marker that reaches the end of the run ends the pass without reading
    // past it.
    for (int32_t i = 0; i < job->mb_count;) {
        int skip = unpack_bs_chroma(w, &pos);
        if (skip) {
            i += skip;
            continue;
        }
        const bool strong_left = w[0] == BS_WORD_STRONG;
        const bool strong_top = w[2] == BS_WORD_STRONG;
        if (strong_left) w[0] = 0;
        if (strong_top) w[2] = 0;
        uint8_t* const planes[2] = {job->row_cb + 8 * i, job->row_cr + 8 * i};
        const uint8_t* const pairs[2] = {job->idx_cb[i].pair, job->idx_cr[i].pair};
        if (std::memcmp(pairs[0], pairs[1], sizeof job->idx_cb[i].pair) == 0) {
            // Cb and Cr share their indices (mostly): their normal edges in
            // one call each way, each plane's vertical edges still first.
            for (uint8_t* pix : planes)
                if (strong_left) f.chroma_vert_strong(pix, stride, pairs[0] + index_a_left);
            f.chroma_vert_normal_pair(planes[0], planes[1], stride, pairs[0] + index_a_left, w);
            for (uint8_t* pix : planes)
                if (strong_top) f.chroma_horz_strong(pix, stride, pairs[0] + index_a_top);
            f.chroma_horz_normal_pair(planes[0], planes[1], stride, pairs[0] + index_a_top, w + 2);
            ++i;
            continue;
        }
        for (int c = 0; c < 2; ++c) {
            uint8_t* pix = planes[c];
            const uint8_t* pair = pairs[c];
            if (strong_left) f.chroma_vert_strong(pix, stride, pair + index_a_left);
            f.chroma_vert_normal(pix, stride, pair + index_a_left, w);
            if (strong_top) f.chroma_horz_strong(pix, stride, pair + index_a_top);
            f.chroma_horz_normal(pix, stride, pair + index_a_top, w + 2);
        }
        ++i;
    }
}

}  // namespace

void filter_mb_row(const deblock_row_job* job) {
    const deblock_filters& f = deblock_filter_table;
    bs_word* w = job->bs_words;
    const uint32_t* pos = job->bs_in;
    int32_t stride = job->stride_y;
    for (int32_t i = 0; i < job->mb_count;) {
        int skip = unpack_bs_luma(w, &pos);
        if (skip) {
            i += skip;
            continue;
        }
        uint8_t* pix = job->row_y + 16 * i;
        const uint8_t* pair = job->idx_y[i].pair;
        if (w[0] == BS_WORD_STRONG) {
            f.luma_vert_strong(pix, stride, pair + index_a_left);
            w[0] = 0;
        }
        f.luma_vert_normal(pix, stride, pair + index_a_left, w);
        if (w[4] == BS_WORD_STRONG) {
            f.luma_horz_strong(pix, stride, pair + index_a_top);
            w[4] = 0;
        }
        f.luma_horz_normal(pix, stride, pair + index_a_top, w + 4);
        ++i;
    }
    chroma_pass(job);
}

namespace {

// Filters MBs first .. first + count - 1 row by row. Arguments are checked.
void filter_run(deblock_context* dctx, const slice_context* slice, const slice_filter_rec* recs,
                int32_t num_recs, int32_t single_rec, int32_t first, int32_t count, int32_t w) {
    const codec_picture* pic = slice->cur_pic;
    deblock_row_ctx rc{};
    rc.idx_y = dctx->idx_y;
    rc.idx_cb = dctx->idx_cb;
    rc.idx_cr = dctx->idx_cr;
    rc.cb_qp_offset = slice->pps ? slice->pps->chroma_qp_index_offset : 0;
    rc.cr_qp_offset = slice->pps ? slice->pps->second_chroma_qp_index_offset : 0;
    rc.field_pic = recs[0].field_pic_flag & 1;
    rc.ids_p_l0 = pic->ref_ids_p;
    rc.ids_b_l0 = pic->ref_ids_l0;
    rc.ids_b_l1 = pic->ref_ids_l1;
    rc.slice_recs = recs;
    rc.num_slice_recs = num_recs;
    rc.single_rec = single_rec;

    deblock_row_job job{};
    job.idx_y = dctx->idx_y;
    job.idx_cb = dctx->idx_cb;
    job.idx_cr = dctx->idx_cr;
    job.bs_in = dctx->bs_stream;
    job.bs_words = dctx->bs_words;
    job.stride_y = pic->luma_stride;
    job.stride_c = pic->chroma_stride;

    int32_t addr = first;
    int32_t remaining = count;
    while (remaining > 0) {
        int32_t x = addr % w;
        int32_t y = addr / w;
        int32_t n = w - x < remaining ? w - x : remaining;
        const mb_info* cur = slice->mb_array + addr;
        rc.cur = cur;
        rc.last = cur + n - 1;
        rc.above = y > 0 ? cur - w : nullptr;
        rc.left_avail = x > 0 ? ~0u : 0u;
        rc.bs_out = dctx->bs_stream;
        if (cur->slice_num & 1)
            compute_row_bs_b(&rc);
        else
            compute_row_bs_p(&rc);
        rc.bs_in = dctx->bs_stream;
        compute_row_indices(&rc);
        job.row_y = pic->y + 16 * x + (ptrdiff_t)16 * y * pic->luma_stride;
        job.row_cb = pic->u + 8 * x + (ptrdiff_t)8 * y * pic->chroma_stride;
        job.row_cr = pic->v + 8 * x + (ptrdiff_t)8 * y * pic->chroma_stride;
        job.mb_count = n;
        filter_mb_row(&job);
        addr += n;
        remaining -= n;
    }
}

bool usable(const deblock_context* dctx, const slice_context* slice, const slice_filter_rec* recs,
            int32_t num_recs) {
    if (!dctx || !dctx->work || !slice || !recs || num_recs < 1) return false;
    if (!slice->cur_pic || !slice->mb_array) return false;
    const codec_picture* pic = slice->cur_pic;
    if (!pic->y || !pic->u || !pic->v) return false;
    int32_t w = slice->pic_width >> 4;
    return w >= 1 && w <= dctx->max_mbs_per_row;
}

}  // namespace

int deblock_frame(deblock_context* dctx, const slice_context* slice,
                  const slice_filter_rec* slice_recs, int32_t num_recs, int32_t single_rec) {
    if (!usable(dctx, slice, slice_recs, num_recs)) return DEBLOCK_ERR_ARGS;
    int32_t w = slice->pic_width >> 4;
    int32_t h = slice->pic_height >> 4;
    if (h < 1) return DEBLOCK_ERR_ARGS;
    filter_run(dctx, slice, slice_recs, num_recs, single_rec, 0, w * h, w);
    return CODEC_OK;
}

int deblock_mb_range(deblock_context* dctx, const slice_context* slice,
                     const slice_filter_rec* slice_recs, int32_t num_recs, int32_t first_mb,
                     int32_t count, int32_t single_rec) {
    if (count < 1) return CODEC_OK;
    if (!usable(dctx, slice, slice_recs, num_recs)) return DEBLOCK_ERR_ARGS;
    int32_t w = slice->pic_width >> 4;
    int32_t h = slice->pic_height >> 4;
    if (first_mb < 0 || (int64_t)first_mb + count > (int64_t)w * h) return DEBLOCK_ERR_ARGS;
    filter_run(dctx, slice, slice_recs, num_recs, single_rec, first_mb, count, w);
    return CODEC_OK;
}

}  // namespace vcodec
