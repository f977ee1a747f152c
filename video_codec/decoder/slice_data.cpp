// Slice data loop, per-slice deblocking and the completion of damaged pictures.
#include "video_codec/decoder/slice_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/scaling.h"
#include "video_codec/decoder/cabac_readers.h"
#include "video_codec/decoder/conceal.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/dec_threads.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/slice_data_mbaff.h"
#include "video_codec/decoder/status.h"

namespace vcodec {

namespace {

int picture_mbs(const codec_context* codec, const slice_context* slice) {
    int total = codec->mbs_per_unit;
    if (slice->structure == 0 && codec->active_sps && !codec->active_sps->frame_mbs_only_flag)
        total *= 2;
    return total;
}

// Stream whose slices may come in any order: deblocked only once complete.
bool any_order_baseline(const sps_record* sps) {
    return sps->profile_idc == 66 && !sps->constraint_set_flags[1];
}

}  // namespace

bool dec_deblocking_allowed(const codec_context* codec) {
    const uint32_t flags = codec->dec->settings.flags;
    const codec_picture* cur = codec->slice.cur_pic;
    const bool ref = cur && cur->ref_marking != 0;
    return !(flags & (ref ? ORVH_DEC_NO_DEBLOCK_REF : ORVH_DEC_NO_DEBLOCK_NONREF));
}

slice_filter_rec dec_filter_record(const dec_state* dec, int i, const slice_ref_ids* ids) {
    const slice_table_entry& e = dec->slice_table[i];
    slice_filter_rec r = {
        e.slice_type,      e.field_pic_flag,  e.bottom_field_flag, e.disable_deblocking_filter_idc,
        e.filter_offset_a, e.filter_offset_b, e.slice_qp,          {nullptr, nullptr}};
    if (i < dec->slice_ids_capacity && ids != nullptr) {
        // Slices with equal lists share one table, which lets the strength
        // pass take equal indices for one picture across them.
        const slice_ref_ids& own = ids[ids[i].same_as];
        r.ref_ids[0] = own.l0 + 1;
        r.ref_ids[1] = own.l1 + 1;
    }
    return r;
}

bool dec_slice_deblocked_at_end(int32_t first_mb, int count, int32_t deblocked_up_to) {
    return count > 0 && (first_mb == 0 || first_mb == deblocked_up_to);
}

namespace {

// Filter records of the open picture's slices; null when none can be built.
const slice_filter_rec* filter_records(codec_context* codec, int* count) {
    dec_state* dec = codec->dec;
    mb_decoder* md = dec->slice_state.mb;
    if (dec->slice_count > md->filter_capacity) {
        const int cap = dec->slice_count + 64;
        auto* grown = static_cast<slice_filter_rec*>(
            std::realloc(md->filter_recs, sizeof(slice_filter_rec) * static_cast<size_t>(cap)));
        if (grown == nullptr) return nullptr;
        md->filter_recs = grown;
        md->filter_capacity = cap;
    }
    for (int i = 0; i < dec->slice_count; ++i)
        md->filter_recs[i] = dec_filter_record(dec, i, dec->slice_ids);
    *count = dec->slice_count;
    return md->filter_recs;
}

bool ensure_deblock(mb_decoder* md, int width) {
    if (md->dblk.work != nullptr && md->dblk_width >= width) return true;
    deblock_close(&md->dblk);
    md->dblk_width = 0;
    if (deblock_open(&md->dblk, width) != 0) return false;
    md->dblk_width = width;
    return true;
}

void deblock_range(codec_context* codec, slice_context* slice, int first, int count) {
    mb_decoder* md = codec->dec->slice_state.mb;
    int n = 0;
    const slice_filter_rec* recs = filter_records(codec, &n);
    if (recs == nullptr || !ensure_deblock(md, slice->pic_width)) return;
    deblock_mb_range(&md->dblk, slice, recs, n, first, count, 0);
}

}  // namespace

void dec_deblock_range(codec_context* codec, int first, int count) {
    deblock_range(codec, &codec->slice, first, count);
}

void dec_deblock_range_with(codec_context* codec, slice_context* slice, int first, int count) {
    deblock_range(codec, slice, first, count);
}

void deblock_pair_rows(codec_context* codec, int first_row, int rows) {
    if (rows < 1 || !dec_deblocking_allowed(codec)) return;
    mb_decoder* md = codec->dec->slice_state.mb;
    slice_context* slice = &codec->slice;
    int n = 0;
    const slice_filter_rec* recs = filter_records(codec, &n);
    if (recs == nullptr || !ensure_deblock(md, slice->pic_width)) return;
    deblock_mbaff_rows(&md->dblk, slice, recs, n, first_row, rows, 0);
}

mb_info* enter_mb_entropy_rows(slice_context* slice, int addr, int width) {
    const int col = addr % width, row = addr / width;
    mb_entropy_info* cur_row = slice->rows[row & 1];
    slice->cur_nb_ctx = cur_row + col;
    slice->left_nb_ctx = col > 0 ? cur_row + col - 1 : slice->unavail_nb_ctx;
    slice->top_nb_ctx = row > 0 ? slice->rows[(row + 1) & 1] + col : slice->unavail_nb_ctx;
    mb_entropy_info* e = slice->cur_nb_ctx;
    std::memset(e->total_coeff, 0, sizeof e->total_coeff);
    e->cbf_bits = 0;
    return &slice->mb_array[addr];
}

int decode_slice_data(codec_context* codec, slice_context* slice, const slice_header* h,
                      int* new_positions) {
    mb_decoder* md = mb_decoder_of(slice);
    bit_reader* br = &slice->dec->reader;
    md->br = br;
    *new_positions = 0;
    dec_state* dec = codec->dec;
    dec->slice_deblocked_to = h->first_mb_in_slice;
    const sps_record* sps = codec->active_sps;
    const pps_record* pps = codec->active_pps;
    if (sps == nullptr || pps == nullptr) {
        br->status = MB_ERR_UNSUPPORTED;
        return 0;
    }
    // Chroma formats and bit depths other than 8-bit 4:2:0 never get past the
    // SPS parser.
    if (slice_init_entropy_readers(md, pps, sps, h) != 0) {
        br->status = MB_ERR_UNSUPPORTED;
        return 0;
    }
    build_level_scale(codec);
    if (pps->entropy_coding_mode_flag) cabac_start_slice(slice, h);
    slice->mbaff_frame_flag = 0;
    slice->error = 0;
    md->skip_run_left = -1;
    // Stands for every neighbour outside the slice: no modes, no counts.
    std::memset(slice->unavail_nb_ctx, 0, sizeof(mb_entropy_info));
    std::memset(slice->unavail_nb_ctx->intra_modes, -1, sizeof slice->unavail_nb_ctx->intra_modes);
    if (sps->mb_adaptive_frame_field_flag && !h->field_pic_flag)
        return decode_slice_data_mbaff(codec, slice, h, new_positions);

    const int total = picture_mbs(codec, slice);
    const int width = slice->pic_width / 16;
    if (width <= 0 || slice->mb_array == nullptr) {
        br->status = MB_ERR_UNSUPPORTED;
        return 0;
    }
    const uint16_t* links = nullptr;
    if (pps->num_slice_groups > 1) {
        // The links run over map units, which are the macroblocks of fields and
        // of frames of frame-coded streams only; a frame of a field-coded
        // stream (never Baseline) has twice as many macroblocks.
        if (pps->slice_group_links == nullptr || pps->slice_group_link_count != total) {
            br->status = DEC_ERR_SLICE_GROUPS;
            return 0;
        }
        links = pps->slice_group_links;
    }
    // A slice in picture order is deblocked a row behind its decoding, while
    // the row is still in the cache: once row r is complete nothing decoded
    // later reads the unfiltered samples of row r - 1, and filtering row r - 1
    // touches only it and the row above. slice_done filters the rest.
    const bool deblock_rows =
        links == nullptr && sps->frame_mbs_only_flag && !any_order_baseline(sps) &&
        dec_deblocking_allowed(codec) &&
        (h->first_mb_in_slice == 0 || h->first_mb_in_slice == dec->deblocked_up_to) &&
        dec->slice_bound == 0;
    const int end = dec->slice_bound > 0 ? std::min(total, int{dec->slice_bound}) : total;
    if (links == nullptr && dec_split_slice(codec, h))
        return dec_decode_slice_on_workers(codec, slice, h, total, width, deblock_rows,
                                           new_positions);
    int addr = h->first_mb_in_slice;
    int count = 0;
    while (addr < end) {
        const int col = addr % width, row = addr / width;
        mb_info* mb = enter_mb_entropy_rows(slice, addr, width);
        slice->cur_mb = mb;
        slice->mb_addr = addr;
        mb->field_mb = slice->structure != 0 ? 1 : 0;
        const bool was_decoded = mb->slice_num >= 0;

        decode_mb_and_reconstruct(slice);

        const bool now_decoded = mb->slice_num >= 0;
        *new_positions += (now_decoded ? 1 : 0) - (was_decoded ? 1 : 0);
        if (br->status != 0) return count;
        ++count;
        if (deblock_rows && col == width - 1 && row * width > dec->slice_deblocked_to) {
            deblock_range(codec, &codec->slice, dec->slice_deblocked_to,
                          row * width - dec->slice_deblocked_to);
            dec->slice_deblocked_to = row * width;
        }
        if (md->readers.end_of_slice(slice)) return count;
        if (links != nullptr) {
            const int next = links[addr];
            if (next == 0) return count;
            addr = next;
        } else {
            ++addr;
        }
    }
    br->status = MB_ERR_SLICE_OVERRUN;
    return count;
}

int slice_done(codec_context* codec, slice_context* slice, const slice_header* h, int count) {
    if (slice->mbaff_frame_flag) return slice_done_mbaff(codec, slice, h, count);
    dec_state* dec = codec->dec;
    const sps_record* sps = codec->active_sps;
    const bool baseline_any_order = any_order_baseline(sps);
    if (!baseline_any_order &&
        dec_slice_deblocked_at_end(h->first_mb_in_slice, count, dec->deblocked_up_to)) {
        // The rows filtered while the slice was decoded are left out.
        const int from = std::max(h->first_mb_in_slice, dec->slice_deblocked_to);
        const int end = h->first_mb_in_slice + count;
        if (dec_deblocking_allowed(codec) && end > from)
            deblock_range(codec, slice, from, end - from);
        dec->deblocked_up_to = end;
    }
    if (dec->decoded_mbs < picture_mbs(codec, slice)) return 0;
    if (baseline_any_order && dec_deblocking_allowed(codec))
        deblock_range(codec, &codec->slice, 0, picture_mbs(codec, slice));
    return 1;
}

bool slice_ids_append(codec_context* codec, const slice_context* slice) {
    dec_state* dec = codec->dec;
    const int index = dec->slice_count - 1;
    if (index < 0) return true;
    if (index >= dec->slice_ids_capacity) {
        const int cap = std::max(dec->slice_capacity, index + 1);
        auto* grown = static_cast<slice_ref_ids*>(
            std::realloc(dec->slice_ids, sizeof(slice_ref_ids) * static_cast<size_t>(cap)));
        if (grown == nullptr) return false;
        dec->slice_ids = grown;
        dec->slice_ids_capacity = cap;
    }
    slice_ref_ids& e = dec->slice_ids[index];
    const codec_picture* pic = slice->cur_pic;
    // Tables as the picture holds them after this slice's list set-up: list 0
    // of P (and I) slices in the P row, B slices' lists in their own rows.
    const int l0_row = slice->slice_type == 2 ? 1 : 0;
    if (pic != nullptr) {
        std::memcpy(e.l0, pic->ref_id_store[l0_row], sizeof e.l0);
        std::memcpy(e.l1, pic->ref_id_store[2], sizeof e.l1);
    } else {
        std::fill(e.l0, e.l0 + 1 + CODEC_MAX_REFS, -1);
        std::fill(e.l1, e.l1 + 1 + CODEC_MAX_REFS, -1);
    }
    e.l0[0] = e.l1[0] = REF_ID_NONE;
    e.same_as = index;
    if (index > 0) {
        const slice_ref_ids& prev = dec->slice_ids[index - 1];
        if (std::memcmp(prev.l0, e.l0, sizeof e.l0) == 0 &&
            std::memcmp(prev.l1, e.l1, sizeof e.l1) == 0)
            e.same_as = prev.same_as;
    }
    return true;
}

int32_t take_picture_qp_sum(codec_context* codec) {
    mb_decoder* md = codec->dec->slice_state.mb;
    const int32_t sum = md->qp_sum;
    md->qp_sum = 0;
    return sum;
}

namespace {

bool decoded(const mb_info* mb) { return mb->slice_num >= 0; }

bool prefers_spatial(const slice_context* s, const mb_info* mb) {
    if (s->slice_type == 0) return true;
    if (mb->pos_y > 0) {
        if (!mb->nb_b->intra) return false;
        return mb->pos_x == 0 ? true : mb->nb_a->intra != 0;
    }
    return mb->pos_x == 0 ? false : mb->nb_a->intra != 0;
}

bool conceal_mb_zero_motion(slice_context* s, mb_info* mb) {
    if (s->ref_list[0] == nullptr || s->ref_list[0][0] == nullptr || s->num_ref_l0 < 1)
        return false;
    mark_as_concealed(mb, s->qp, false);
    codec_picture* pic = s->cur_pic;
    const dsp_kernels& k = dsp_kernel_table;
    mc_luma_16x16(mb, s);
    k.copy_16x16(pic->y + mb->pos_y * pic->luma_stride + mb->pos_x, pic->luma_stride, s->pred_buf);
    mc_chroma_16x16(mb, s);
    const int off = (mb->pos_y / 2) * pic->chroma_stride + mb->pos_x / 2;
    k.copy_8x8(pic->u + off, pic->chroma_stride, s->pred_buf);
    k.copy_8x8(pic->v + off, pic->chroma_stride, s->pred_buf + 8);
    return true;
}

// Fills a size x size block at p: every row a copy of `row` (step 0), or every
// sample of a row a copy of the sample at `col` of that row.
void fill_rows_from(uint8_t* p, int stride, int size, const uint8_t* row) {
    for (int r = 0; r < size; ++r) std::memcpy(p + r * stride, row, static_cast<size_t>(size));
}
void fill_from_column(uint8_t* p, int stride, int size, int col) {
    for (int r = 0; r < size; ++r)
        std::memset(p + r * stride, p[r * stride + col], static_cast<size_t>(size));
}

void conceal_mb_extend(slice_context* s, mb_info* mb) {
    codec_picture* pic = s->cur_pic;
    const int ys = pic->luma_stride, cs = pic->chroma_stride;
    uint8_t* planes[3] = {pic->y + mb->pos_y * ys + mb->pos_x,
                          pic->u + (mb->pos_y / 2) * cs + mb->pos_x / 2,
                          pic->v + (mb->pos_y / 2) * cs + mb->pos_x / 2};
    const int strides[3] = {ys, cs, cs};
    const int sizes[3] = {16, 8, 8};
    const bool has_below = mb->pos_y + 16 < s->pic_height;
    const bool has_right = mb->pos_x + 16 < s->pic_width;
    const mb_info* below = has_below ? mb + s->pic_width / 16 : nullptr;
    const mb_info* right = has_right ? mb + 1 : nullptr;
    int rule;
    if (mb->pos_y > 0 && decoded(mb->nb_b))
        rule = 1;
    else if (mb->pos_x > 0 && decoded(mb->nb_a))
        rule = 2;
    else if (below && decoded(below))
        rule = 3;
    else if (right && decoded(right))
        rule = 4;
    else if (mb->pos_y > 0)
        rule = 1;
    else if (mb->pos_x > 0)
        rule = 2;
    else
        rule = 7;
    for (int p = 0; p < 3; ++p) {
        uint8_t* b = planes[p];
        const int st = strides[p], n = sizes[p];
        switch (rule) {
            case 1:
                fill_rows_from(b, st, n, b - st);
                break;
            case 2:
                fill_from_column(b, st, n, -1);
                break;
            case 3:
                fill_rows_from(b, st, n, b + n * st);
                break;
            case 4:
                fill_from_column(b, st, n, n);
                break;
            default:
                for (int r = 0; r < n; ++r) std::memset(b + r * st, 128, static_cast<size_t>(n));
        }
    }
    mark_as_concealed(mb, s->qp, true);
}

}  // namespace

void conceal_picture_simple(slice_context* s) {
    const int n = (s->pic_width / 16) * (s->pic_height / 16);
    for (int i = 0; i < n; ++i) {
        mb_info* mb = &s->mb_array[i];
        if (decoded(mb)) continue;
        if (prefers_spatial(s, mb) || !conceal_mb_zero_motion(s, mb)) conceal_mb_extend(s, mb);
    }
    fill_slice_numbers(s->mb_array, n);
}

void conceal_and_deblock_picture(codec_context* codec) {
    slice_context* s = &codec->slice;
    const sps_record* sps = codec->active_sps;
    if (sps == nullptr || s->mb_array == nullptr || s->cur_pic == nullptr ||
        sps->mb_adaptive_frame_field_flag)
        return;
    const int n = (s->pic_width / 16) * (s->pic_height / 16);
    int first = 0;
    if (!any_order_baseline(sps)) {
        first = n;
        for (int i = 0; i < n; ++i) {
            if (s->mb_array[i].slice_num < 0) {
                first = i;
                break;
            }
        }
    }
    // MBs concealed this way are predicted from (and filtered with) the
    // settings of the last slice seen.
    if (!(codec->dec->settings.flags & ORVH_DEC_CONCEAL_HISTORY) || !conceal_open_picture(codec))
        conceal_picture_simple(s);
    if (first < n && dec_deblocking_allowed(codec))
        deblock_range(codec, &codec->slice, first, n - first);
}

}  // namespace vcodec
