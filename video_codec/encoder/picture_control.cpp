// Picture control and the slice loop of the single-threaded encoder: what
// each queued picture becomes, which one is coded next, and the coding of one
// picture (access-unit prefix, slice-header set-up, inter set-up, the slices
// macroblock by macroblock, deblocking, storage as a reference).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "video_codec/common/codec_pool.h"
#include "video_codec/common/dpb.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/predict/weighted.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/field_coding.h"
#include "video_codec/encoder/input_adaptation.h"
#include "video_codec/encoder/mb_analysis_b_hc.h"
#include "video_codec/encoder/mb_analysis_p_hc.h"
#include "video_codec/encoder/mb_rd.h"
#include "video_codec/encoder/mb_search_support.h"
#include "video_codec/encoder/status.h"
#include "video_codec/encoder/weight_estimate.h"

namespace vcodec {

namespace {

enum { KIND_I = 2, KIND_P = 0, KIND_B = 1 };

int32_t rc_kind(const enc_picture_info& info) {
    if (info.type == 2) return RC_I;
    return info.reference ? RC_P : RC_B;
}

// 2 x its queue index + 2 when a reference picture goes ahead of older ones.
int32_t find_reference(codec_context* codec, int32_t* taken) {
    enc_state* e = codec->enc;
    for (int32_t i = 0; i < e->input_count; ++i) {
        const enc_picture_info* info = enc_info_of(codec, e->input[i]);
        // Pictures whose type is not decided yet wait behind the others.
        if (info && !info->decided) break;
        if (info && info->reference) {
            *taken = info->queue_state != 2;
            return i;
        }
    }
    return -1;
}

// Puts the source of a macroblock back into the picture (a macroblock that
// is coded again in the next slice).
void mb_buffer_to_picture(const slice_context* slice, codec_picture* pic, const mb_info* mb) {
    uint8_t* y = pic->y + mb->pos_y * pic->luma_stride + mb->pos_x;
    for (int r = 0; r < 16; ++r)
        std::memcpy(y + r * pic->luma_stride, slice->mb_src_buf + 16 * r, 16);
    const int cx = mb->pos_x / 2, cy = mb->pos_y / 2;
    for (int r = 0; r < 8; ++r) {
        std::memcpy(pic->u + (cy + r) * pic->chroma_stride + cx, slice->mb_src_buf + 256 + 16 * r,
                    8);
        std::memcpy(pic->v + (cy + r) * pic->chroma_stride + cx, slice->mb_src_buf + 264 + 16 * r,
                    8);
    }
}

int32_t analyse_skip(slice_context* slice, mb_analysis_ctx*) {
    mb_info* mb = slice->cur_mb;
    mb->skip = 1;
    return 0;
}

}  // namespace

void source_to_mb_buffer(slice_context* slice, const codec_picture* pic, const mb_info* mb) {
    const uint8_t* y = pic->y + mb->pos_y * pic->luma_stride + mb->pos_x;
    for (int r = 0; r < 16; ++r)
        std::memcpy(slice->mb_src_buf + 16 * r, y + r * pic->luma_stride, 16);
    const int cx = mb->pos_x / 2, cy = mb->pos_y / 2;
    for (int r = 0; r < 8; ++r) {
        std::memcpy(slice->mb_src_buf + 256 + 16 * r, pic->u + (cy + r) * pic->chroma_stride + cx,
                    8);
        std::memcpy(slice->mb_src_buf + 264 + 16 * r, pic->v + (cy + r) * pic->chroma_stride + cx,
                    8);
    }
}

void enc_mb_enter_samples(slice_context* slice, mb_analysis_ctx* ctx, enc_mb_coder* coder,
                          const codec_picture* pic) {
    mb_info* mb = slice->cur_mb;
    const int32_t ls = pic->luma_stride, cs = pic->chroma_stride;
    const int64_t cy = mb->pos_y / 2, cx = mb->pos_x / 2;
    ctx->pos_y = pic->y + int64_t(mb->pos_y) * ls + mb->pos_x;
    ctx->pos_cb = pic->u + cy * cs + cx;
    ctx->pos_cr = pic->v + cy * cs + cx;
    ctx->luma_stride = ls;
    ctx->chroma_stride = cs;
    if (coder) {
        coder->luma_dst = ctx->pos_y;
        coder->cb_dst = ctx->pos_cb;
        coder->cr_dst = ctx->pos_cr;
    }
    source_to_mb_buffer(slice, pic, mb);
    mb_weight_sources(slice, ctx);
    ctx->saved_inter_cost = ME_NO_CANDIDATE;
    mb->skip = 0;
    mb->direct = 0;
    mb->transform_8x8 = 0;
}

ref_planes* enc_planes_to_build(codec_context* codec, const codec_picture* ref,
                                enc_picture_info* info) {
    ref_planes* p = &info->planes;
    if (p->level < 0 && ref_planes_alloc(p, ref->width, ref->height, 1, 1) != 0) return nullptr;
    p->state = -1;
    p->build_rows = codec->enc->kernels.planes_build_rows;
    return p;
}

// The search planes of a reference picture, built once per coding of it.
const ref_planes* enc_search_planes(codec_context* codec, codec_picture* ref,
                                    enc_picture_info* info) {
    if (!info) return nullptr;
    if (!info->planes_valid) {
        ref_planes* p = enc_planes_to_build(codec, ref, info);
        if (!p) return nullptr;
        codec->enc->kernels.planes_update(ref->y, ref->width, ref->height, ref->luma_stride, p,
                                          codec->enc->params.me_pel_resolution);
        info->planes_valid = 1;
    }
    return &info->planes;
}

// A picture's planes are no longer needed once it is neither a stored
// reference nor being coded, but the allocation stays with the picture.
// Handing it on keeps a few allocations in use instead of one per picture of
// the store: fresh memory costs more to write the first time than building
// the planes.
void enc_reuse_stale_planes(codec_context* codec, enc_picture_info* const* refs, int nrefs,
                            enc_picture_info* const* busy, int nbusy) {
    enc_state* e = codec->enc;
    const dpb_context& dpb = codec->dpb;
    const int32_t pictures = dpb.num_all_pictures;
    auto in_use = [&](const enc_picture_info* info) {
        return busy && std::find(busy, busy + nbusy, info) != busy + nbusy;
    };
    auto needed = [&](const enc_picture_info* info, const codec_picture* pic) {
        if (std::find(refs, refs + nrefs, info) != refs + nrefs || pic == dpb.current) return true;
        return info->planes_valid && std::find(dpb.ref_frames, dpb.ref_frames + dpb.num_ref_frames,
                                               pic) != dpb.ref_frames + dpb.num_ref_frames;
    };
    for (int r = 0; r < nrefs; ++r) {
        enc_picture_info* info = refs[r];
        // Field records have planes of their own size.
        if (!info || info < e->info || info >= e->info + pictures || in_use(info) ||
            info->planes_valid || info->planes.level >= 0)
            continue;
        const codec_picture* pic = dpb.all_pictures[info - e->info];
        for (int32_t i = 0; pic && i < pictures; ++i) {
            enc_picture_info& stale = e->info[i];
            if (in_use(&stale)) continue;
            const ref_planes& p = stale.planes;
            if (p.level < 1 || p.width != pic->width || p.height != pic->height ||
                needed(&stale, dpb.all_pictures[i]))
                continue;
            info->planes = p;
            ref_planes_reset(&stale.planes);
            stale.planes_valid = 0;
            break;
        }
    }
}

enc_coding_ctx enc_main_coding_ctx(codec_context* codec) {
    enc_state* e = codec->enc;
    return enc_coding_ctx{&codec->slice, &e->slice_state, &e->coder,
                          &e->analysis,  e->me,           &e->segment};
}

// The motion-search records of a P slice: cost tables at the picture QP,
// each reference's planes, the coarse start from the pre-analysis.
int enc_search_ref_count(const enc_state* e, const slice_context* slice) {
    // A B slice searches every active entry of both lists: list 1 follows
    // list 0 in the combined list the slice set-up makes.
    if (slice->slice_type == 2)
        return std::min(slice->num_ref_l0 + slice->num_ref_l1, int(ME_MAX_REFS));
    return std::min({int(slice->num_ref_l0), e->refs_per_mb, int(ME_MAX_REFS)});
}

int enc_me_records(const orvh_enc_params& p) {
    // B slices: list 0's references and up to two in list 1. A B picture
    // a caller requests in a stream without B pictures searches list 0 only:
    // as a field pair, its second field would predict from the first through
    // list 1, which ffmpeg reads otherwise than our decoder.
    const int b = p.profile_idc != 66 && !p.gop_emulate_b && p.gop_bframes > 0 ? 2 : 0;
    return std::min(std::max(p.me_max_refs, 1) + b, int(ME_MAX_REFS));
}

int enc_lookup_refs(codec_context* codec, const slice_context* slice,
                    enc_picture_info* infos[ME_MAX_REFS]) {
    const int nrefs = enc_search_ref_count(codec->enc, slice);
    for (int r = 0; r < nrefs; ++r) infos[r] = enc_info_of(codec, slice->ref_list[0][r]);
    return std::max(nrefs, 0);
}

bool enc_slice_setup_inter(codec_context* codec, const enc_coding_ctx& ctx, int qp,
                           const enc_picture_info& cur, enc_picture_info* const* refs) {
    enc_state* e = codec->enc;
    slice_context* slice = ctx.slice;
    enc_picture_info* own[ME_MAX_REFS] = {};
    if (!refs) {
        enc_reuse_stale_planes(codec, own, enc_lookup_refs(codec, slice, own));
        refs = own;
    }
    const int nrefs = enc_search_ref_count(e, slice);
    const ref_planes* planes[ME_MAX_REFS] = {};
    for (int r = 0; r < nrefs; ++r) {
        planes[r] = enc_search_planes(codec, slice->ref_list[0][r], refs[r]);
        if (!planes[r]) return false;
    }
    me_slice_setup(ctx.me, qp, slice->pic_height, planes, nrefs, slice->mb_src_buf);
    wp_set_inverse_weights(slice, ctx.analysis, nrefs);
    me_set* me = ctx.me;
    me->coarse_start = (e->params.me_flags & 4) && cur.reference && cur.type == 0 &&
                       e->pa.enabled && cur.pa_index >= 0;
    me->coarse_engine = &e->pa;
    me->coarse_current = {cur.pa_index, -1};
    for (int r = 0; r < nrefs; ++r) me->coarse_refs[r] = {refs[r] ? refs[r]->pa_index : -1, -1};
    // The pairs' search starts from nothing the contexts coded before: a
    // picture codes the same on whichever contexts it is given.
    if (enc_mbaff_frame(codec, ctx)) me_clear_vectors(me);
    return enc_mbaff_field_search_setup(codec, ctx, qp);
}

namespace {

struct writer_snapshot {
    enc_cavlc_writer writer;
    int32_t prev_qp;
};

// Ends the slice in the record: pending skip run, trailing bits.
void finish_slice(enc_slice_state* st) {
    st->writers.write_end_of_slice(&st->cavlc);
    bw_trailing(&st->cavlc.bw);
}

struct slice_job {
    codec_context* codec;
    enc_coding_ctx ctx;
    codec_picture* pic;
    enc_picture_info* info;
    enc_coded_slice* record;  // may be replaced by a larger one
    int32_t qp;
    int32_t first_mb;
    int32_t count;
    int32_t slice_index;  // in the picture
    int32_t budget;       // bytes; 0 without a byte budget
    int32_t skip;
    int32_t next_mb;   // out: where the next slice starts; -1 at the end of the group
    bool views_ready;  // the picture's field views are set up
};

// Room that any one macroblock fits in: 384 coefficients at the longest
// escape code, with every header element.
constexpr int32_t kLargestMbBytes = 4096;

// Moves the slice written so far into a record with room for `more` bytes;
// the writer follows. False when out of memory (the record is kept).
bool grow_record(enc_coded_slice** record, enc_bit_writer* bw, int32_t more) {
    enc_coded_slice* old = *record;
    const int32_t used = int32_t(bw->cur - bw->start);
    const int32_t capacity = std::max(old->capacity * 2, used + more);
    auto* grown =
        static_cast<enc_coded_slice*>(std::calloc(1, sizeof(enc_coded_slice) + size_t(capacity)));
    if (!grown) return false;
    *grown = *old;
    grown->data = reinterpret_cast<uint8_t*>(grown + 1);
    grown->capacity = capacity;
    std::memcpy(grown->data, old->data, size_t(used));
    bw->start = grown->data;
    bw->cur = grown->data + used;
    bw->end = grown->data + capacity;
    std::free(old);
    *record = grown;
    return true;
}

// Codes macroblocks from job.first_mb into the record; the number coded.
int32_t encode_slice_data(slice_job& job) {
    codec_context* codec = job.codec;
    enc_state* e = codec->enc;
    slice_context* slice = job.ctx.slice;
    codec_picture* pic = job.pic;
    const slice_header* header = job.ctx.header ? job.ctx.header : codec->cur_header;
    enc_slice_state* st = job.ctx.state;
    mb_analysis_ctx* ctx = job.ctx.analysis;
    enc_mb_coder* coder = job.ctx.coder;
    rc_segment* segment = *job.ctx.segment;
    const int width_mbs = codec->active_sps->pic_width_in_mbs;
    // Macroblock-adaptive frames count in pairs: the loop walks macroblocks.
    const int pairs = enc_mbaff_frame(codec, job.ctx) ? 1 : 0;
    const int total = (job.ctx.mbs > 0 ? job.ctx.mbs : codec->mbs_per_unit) << pairs;
    // Slice groups: the map's links give the order, and a group's end ends
    // the slice.
    const uint16_t* links = e->group_count > 1 ? codec->active_pps->slice_group_links : nullptr;
    const int count =
        links ? job.count : std::min(job.count << pairs, total - (job.first_mb << pairs));
    const bool constrained = codec->active_pps->constrained_intra_pred_flag != 0;
    const int high = codec->active_sps->profile_idc >= 100 ? 1 : 0;

    enc_cavlc_writer* w4 = &st->cavlc;
    bw_init(&w4->bw, job.record->data, job.record->capacity);
    write_slice_header(codec, header, &w4->bw, job.first_mb, job.qp, job.info->reference,
                       &slice->wp, &e->params);
    slice_init_params(slice, job.slice_index, job.qp, header->direct_spatial_mv_pred_flag,
                      codec->active_pps);
    // Runs on workers find the field views set up for them.
    const bool pair_links = pairs && slice->mb_array_top_field && slice->mb_array_bottom_field &&
                            slice->col_rows[2] &&
                            (job.views_ready || picture_init_fields(pic) == CODEC_OK);
    // A picture skipped whole codes frame pairs.
    const bool pair_choice = pair_links && !job.skip && enc_mbaff_pair_choice(slice);
    enc_mbaff_pairs pair_state;
    slice_init_entropy_writers(slice, st, &e->quant, job.qp, high);
    slice_init_ref_maps(slice, coder);
    st->quant_pair = e->kernels.quant_pair;
    st->quant_single = e->kernels.quant_single;
    std::memset(slice->unavail_nb_ctx, 0, sizeof(mb_entropy_info));
    std::memset(slice->unavail_nb_ctx->intra_modes, -1, sizeof slice->unavail_nb_ctx->intra_modes);

    const int32_t update = e->params.rc_mb_update;
    int32_t since_report = 0;
    int64_t reported_bits = 0;
    writer_snapshot before{*w4, st->prev_qp};
    int coded = 0;
    int addr = job.first_mb << pairs;
    job.next_mb = -1;
    for (; coded < count; ++coded) {
        if (coded > 0) {
            const int next = links ? links[addr] : addr + 1;
            if (next == 0 || next >= total) break;
            addr = next;
        }
        if (w4->bw.end - w4->bw.cur < kLargestMbBytes &&
            !grow_record(&job.record, &w4->bw, kLargestMbBytes)) {
            w4->bw.overflow = 1;
            break;
        }
        codec_picture* mb_pic = pic;
        codec_picture* const slice_pic = slice->cur_pic;
        if (pair_links) {
            if (!(addr & 1) && pair_choice)
                enc_mbaff_decide_pair(slice, ctx, addr, width_mbs, e->kernels.sad[SHAPE_16x16]);
            else if (!(addr & 1))
                enc_mbaff_frame_pair(slice, addr, width_mbs);
            mb_pic =
                enc_mbaff_pair_mb_begin(slice, w4, &pair_state, addr, width_mbs, constrained, pic);
        } else {
            enc_mb_begin(slice, w4, pairs ? enc_mbaff_address(addr, width_mbs) : addr, width_mbs,
                         constrained);
            if (pairs) enc_mbaff_mb_begin(w4, slice, addr);
        }
        mb_info* mb = slice->cur_mb;
        enc_mb_enter_samples(slice, ctx, coder, mb_pic);
        mb->mb_qp = static_cast<uint8_t>(std::clamp(mb_get_qp(slice, ctx), 0, 51));
        if (job.skip && slice->slice_type != 0)
            analyse_skip(slice, ctx);
        else if (slice->slice_type == 0)
            ctx->rd_level_i ? mb_analyse_intra_rd(slice, ctx) : mb_analyse_intra(slice, ctx);
        else
            ctx->entry1(slice, ctx);
        encode_mb(slice, mb, coder);
        if (pair_links) enc_mbaff_pair_mb_end(slice, &pair_state);
        slice->cur_pic = slice_pic;
        if (job.budget > 0) {
            // Trial end of the slice after this macroblock.
            const writer_snapshot after{*w4, st->prev_qp};
            finish_slice(st);
            const bool over = bw_bytes(&w4->bw) > job.budget || w4->bw.overflow;
            if (over && coded > 0) {
                // The snapshot's pointers may be into a record since replaced.
                const ptrdiff_t cur = before.writer.bw.cur - before.writer.bw.start;
                *w4 = before.writer;
                w4->bw.start = job.record->data;
                w4->bw.cur = job.record->data + cur;
                w4->bw.end = job.record->data + job.record->capacity;
                st->prev_qp = before.prev_qp;
                mb_buffer_to_picture(slice, mb_pic, mb);
                mb->slice_num = -1;
                job.next_mb = addr;
                break;
            }
            *w4 = after.writer;
            st->prev_qp = after.prev_qp;
            before = after;
        }
        if (update > 0 && ++since_report == update) {
            const int64_t bits = bw_bits_written(&w4->bw);
            if (e->rc.update_segment && segment)
                e->rc.update_segment(e->rc.state, update, bits - reported_bits, segment);
            reported_bits = bits;
            since_report = 0;
        }
    }
    if (job.next_mb < 0 && coded == count) {
        const int next = links ? links[addr] : addr + 1;
        if (next != 0 && next < total) job.next_mb = next >> pairs;
    }
    finish_slice(st);
    job.record->length = bw_bytes(&w4->bw);
    if (update > 0 && since_report > 0 && e->rc.update_segment && segment)
        e->rc.update_segment(e->rc.state, since_report,
                             int64_t(job.record->length) * 8 - reported_bits, segment);
    int32_t* info = job.record->info;
    info[ENC_INFO_SLICE_TYPE] = header->slice_type;
    info[ENC_INFO_FRAME_NUM] = header->frame_num;
    info[2] = 0;
    info[ENC_INFO_IDR] = header->idr_flag;
    info[ENC_INFO_QP] = job.qp;
    info[ENC_INFO_MB_COUNT] = coded;
    info[ENC_INFO_REFERENCE] = job.info->reference;
    info[ENC_INFO_TIME_A] = pic->time_a;
    info[ENC_INFO_TIME_B] = pic->time_b;
    job.record->marker = 0;
    job.record->last_in_picture = 0;
    return coded;
}

}  // namespace

bool enc_grow_filter_records(enc_filter_store* store, int32_t count) {
    if (size_t(count) <= store->recs.size()) return true;
    try {
        store->recs.resize(size_t(count) + 16);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

const slice_layout& enc_picture_layout(const enc_state* e, const enc_picture_info& info) {
    return !info.reference ? e->layouts[2] : info.type == 2 ? e->layouts[0] : e->layouts[1];
}

void enc_prepare_run(codec_context* codec, const enc_coding_ctx& ctx, const codec_picture* pic,
                     const enc_picture_info* info, int32_t first_mb, int32_t mbs) {
    enc_state* e = codec->enc;
    const mb_analysis_ctx* a = ctx.analysis;
    // The rate-distortion decision trial-codes what the search found.
    mb_analysis_fn entry2 = mb_analyse_p_search;
    if (ctx.slice->slice_type == 2) {
        if (a->rd_level_b) {
            ctx.analysis->entry1 = mb_analyse_b_rd;
        } else {
            const b_analysis_entries b = enc_select_b_analysis(
                a->flags, e->params.me_flags, info->reference != 0, mb_analyse_p_search);
            ctx.analysis->entry1 = b.entry1;
            entry2 = b.entry2;
        }
    } else {
        ctx.analysis->entry1 = a->rd_level_p ? mb_analyse_inter_intra_rd : mb_analyse_with_intra;
        if (ctx.slice->slice_type == 1 && !a->rd_level_p)
            entry2 = enc_select_p_analysis(a->flags, e->params.me_flags, info->reference != 0);
    }
    // Field macroblocks of P and B pairs take their own analysis; frame ones go
    // on to the entry chosen above.
    if (ctx.slice->slice_type == 1 && a->p_field_pairs) {
        ctx.analysis->frame_entry1 = ctx.analysis->entry1;
        ctx.analysis->entry1 = mb_analyse_p_pair_mb;
    } else if (ctx.slice->slice_type == 2 && a->b_field_pairs) {
        ctx.analysis->frame_entry1 = ctx.analysis->entry1;
        ctx.analysis->entry1 = mb_analyse_b_pair_mb;
    }
    ctx.analysis->entry2 = entry2;
    // Every run decides from the encoder's current block-motion results.
    ctx.analysis->bm_results = e->analysis.bm_results;
    select_residual_coders(ctx.coder, pic->ref_marking, 1);
    // A worker's copy of the slice has the weights but not their tables.
    if (ctx.slice->wp_active) init_weighted_prediction(codec->active_pps, ctx.slice);
    if (e->rc.begin_segment && info->rc) {
        // The rate control counts macroblocks; pairs hold two.
        const int32_t count = enc_mbaff_frame(codec) ? 2 * mbs : mbs;
        *ctx.segment = e->rc.begin_segment(e->rc.state, info->rc, 0, count, *ctx.segment);
        if (*ctx.segment) (*ctx.segment)->first_mb = first_mb;
        ctx.analysis->segment = *ctx.segment;
    }
}

int32_t enc_code_run(codec_context* codec, const enc_coding_ctx& ctx, codec_picture* pic,
                     enc_picture_info* info, int qp, int skip, int32_t first_slice, int32_t slices,
                     enc_record_list* out, codec_pool* pool) {
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    const int total = ctx.mbs > 0 ? ctx.mbs : codec->mbs_per_unit;
    const slice_layout& layout = enc_picture_layout(e, *info);
    const bool whole = slices < 0;
    enc_filter_store* const filters = ctx.filters ? ctx.filters : &e->filters;
    int32_t bytes = 0;
    int32_t slice_index = whole ? 0 : first_slice;
    int layout_slice = slice_index;
    const bool grouped = e->group_count > 1;
    const int32_t per_slice =
        info->type == 2 && p.slice_i_param > 0 ? p.slice_i_param : p.slice_param;
    for (int32_t g = 0; g < (whole ? e->group_count : 1); ++g) {
        int addr = !whole ? layout.first_mb[first_slice] : grouped ? e->group_first[g] : 0;
        while (addr >= 0 && addr < total && (whole || layout_slice < first_slice + slices)) {
            int32_t count = total;
            if (grouped && p.slice_mode == 1)
                count = std::max(per_slice, 1);
            else if (!grouped && p.slice_mode != 2 && layout_slice < layout.slice_count)
                count = layout.mb_count[layout_slice];
            enc_coded_slice* record;
            {
                codec_lock_guard lock(pool);
                record = coded_slice_get(&e->queue);
            }
            if (!record) return ENC_ERR_NO_MEMORY;
            if (ctx.filter_records && !enc_grow_filter_records(filters, slice_index + 1)) {
                codec_lock_guard lock(pool);
                record->next = e->queue.free;
                e->queue.free = record;
                return ENC_ERR_NO_MEMORY;
            }
            slice_job job{codec,
                          ctx,
                          pic,
                          info,
                          record,
                          qp,
                          addr,
                          count,
                          slice_index,
                          p.slice_mode == 2 ? p.slice_param : 0,
                          skip,
                          -1,
                          pool != nullptr};
            const int32_t coded = encode_slice_data(job);
            record = job.record;
            record->picture = pic;
            record->picture_number = info->number;
            if (out)
                out->push_back(record);
            else
                coded_slice_append(&e->queue, record);
            if (ctx.filter_records) {
                slice_filter_rec& fr = filters->recs[size_t(slice_index)];
                fr = slice_filter_rec_from_header(ctx.header ? ctx.header : codec->cur_header);
                fr.slice_qp = static_cast<int8_t>(qp);
            }
            if (ctx.state->cavlc.bw.overflow || coded <= 0) return ENC_ERR_NO_MEMORY;
            bytes += record->length + 4;
            addr = job.next_mb;
            ++slice_index;
            ++layout_slice;
        }
    }
    if (whole) filters->slices = slice_index;
    return bytes;
}

namespace {

// The picture's slices on the caller's thread. Macroblock-adaptive frames
// (`pairs`) count their picture, slices and runs in macroblock pairs, and
// so does the rate control's record of the run. Error resilience, which the
// checks never combine with such frames, plans frames only.
int32_t encode_picture_slices(codec_context* codec, codec_picture* pic, enc_picture_info* info,
                              int qp, int skip, bool pairs) {
    enc_state* e = codec->enc;
    // A picture coded as skipped refreshes nothing: the schedule waits for
    // the next one coded.
    if (!pairs && e->er_ready)
        er_begin_picture(&e->er, info->type == 2, e->expected_loss, e->region_height,
                         info->reference && !skip);
    const enc_coding_ctx ctx = enc_main_coding_ctx(codec);
    enc_prepare_run(codec, ctx, pic, info, 0, codec->mbs_per_unit);
    const int32_t bytes = enc_code_run(codec, ctx, pic, info, qp, skip, 0, -1, nullptr, nullptr);
    if (bytes >= 0) e->slice_counter += e->filters.slices;
    return bytes;
}

}  // namespace

int32_t enc_encode_slices(codec_context* codec, codec_picture* pic, enc_picture_info* info, int qp,
                          int skip) {
    return encode_picture_slices(codec, pic, info, qp, skip, false);
}

int32_t enc_encode_slices_mbaff(codec_context* codec, codec_picture* pic, enc_picture_info* info,
                                int qp, int skip) {
    return encode_picture_slices(codec, pic, info, qp, skip, true);
}

namespace {

double plane_psnr(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int w, int h) {
    int64_t sse = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = a[y * sa + x] - b[y * sb + x];
            sse += d * d;
        }
    const double samples = double(w) * h;
    return 10.0 * std::log10(65025.0 / (double(std::max<int64_t>(sse, 1)) / samples));
}

void psnr_update(enc_psnr_state* ps, const codec_picture* pic) {
    if (!ps->source) return;
    double values[3];
    enc_psnr_measure(ps->source, pic, values);
    for (int k = 0; k < 3; ++k) {
        ps->last[k] = values[k];
        ps->sum[k] += values[k];
    }
    ++ps->count;
}

}  // namespace

void enc_psnr_measure(const codec_picture* s, const codec_picture* pic, double out[3]) {
    const int w = s->width, h = s->height;
    out[0] = plane_psnr(s->y, s->luma_stride, pic->y, pic->luma_stride, w, h);
    out[1] = plane_psnr(s->u, s->chroma_stride, pic->u, pic->chroma_stride, w / 2, h / 2);
    out[2] = plane_psnr(s->v, s->chroma_stride, pic->v, pic->chroma_stride, w / 2, h / 2);
}

void enc_psnr_sum(enc_state* e, const double values[3]) {
    enc_psnr_state* ps = &e->psnr;
    for (int k = 0; k < 3; ++k) {
        ps->last[k] = values[k];
        ps->sum[k] += values[k];
    }
    ++ps->count;
}

void enc_psnr_add(enc_state* e, const codec_picture* pic) { psnr_update(&e->psnr, pic); }

void enc_decide_picture_type(codec_context* codec, codec_picture* pic, const int32_t* options) {
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    enc_picture_info* info = enc_info_of(codec, pic);
    const int32_t n = ++e->pictures_in;
    info->number = n;
    const int32_t opt_type = options && options[0] >= 0 ? options[0] : -1;
    const int32_t opt_idr = options && options[1] >= 0 ? options[1] : -1;
    const int32_t opt_qp = options && options[2] >= 0 ? options[2] : -1;
    const int32_t K = p.gop_keyframes, P = p.gop_idr_period, B = p.gop_bframes;
    bool idr = n == 1 || opt_idr >= 1;
    int32_t type = opt_type;
    if (!idr) {
        if (opt_type < 0 && K > 0 && n - e->last_i_index > K) type = 2;
        if (opt_idr < 0 && type == 2 && P != 0 && int64_t(n) - e->last_idr_index > int64_t(P) * K)
            idr = true;
    }
    info->key_request = opt_idr >= 1 ? 1 : 0;
    const bool b_position = e->b_run < B;
    info->reference = !b_position;
    info->qp = opt_qp;
    if (e->rc.new_picture) {
        rc_input_picture input{pic->y,      pic->luma_stride, idr || type == 2,
                               !b_position, info->qp,         info->pa_index};
        if (info->counted) input.luma_counts = info->luma_counts;
        rc_picture* handle = e->rc.new_picture(e->rc.state, &input, info->rc);
        if (handle) info->rc = handle;
        if (handle && e->rc.scene_flag && e->rc.scene_flag(e->rc.state, handle) > 0 && opt_idr < 0)
            idr = true;
    }
    if (idr) {
        type = 2;
        e->poc_counter = 0;
        e->last_idr_index = n - 1;
    } else {
        e->poc_counter += 2;
    }
    info->poc = e->poc_counter;
    info->idr = idr ? 1 : 0;
    if (type == 2) {
        info->reference = 1;
        e->last_i_index = n - 1;
    } else if (type != 0 && type != 1) {
        type = b_position ? 1 : 0;
    }
    if (b_position && type != 2) info->reference = 0;
    // Without B slices a picture at a B position is a P picture nobody refers to.
    if (type == 1 && (p.gop_emulate_b || p.profile_idc == 66)) type = 0;
    info->type = type;
    if (info->rc) info->rc->slice_type = rc_kind(*info);
    // The B run before an IDR picture needs a reference of its own.
    int32_t at = e->input_count - 1;
    while (at > 0 && e->input[at] != pic) --at;
    if (idr && at >= 1) {
        enc_picture_info* older = enc_info_of(codec, e->input[at - 1]);
        if (older && !older->reference && older->queue_state == 2) {
            older->reference = 1;
            older->type = 0;
            older->qp = -1;
            if (older->rc) older->rc->slice_type = RC_P;
        }
    }
    e->b_run = info->reference ? 0 : e->b_run + 1;
    info->queue_state = 2;
    info->planes_valid = 0;
    info->stats.valid = 0;
    info->decided = 1;
}

int enc_pick_picture(codec_context* codec) {
    enc_state* e = codec->enc;
    int32_t taken = 0;
    const int32_t i = find_reference(codec, &taken);
    if (i < 0) return -1;
    if (!taken) {
        e->pic_output_delay = 2 * i + 2;
        return i;
    }
    e->pic_output_delay = 0;
    return 0;
}

int enc_rate_skip(codec_context* codec, const enc_picture_info* info, int32_t index) {
    enc_state* e = codec->enc;
    if (!e->rc.drain) return 0;
    const int rc_type = e->params.rc_type;
    const int64_t room = e->rc.drain(e->rc.state, info->reference ? index + 1 : 0);
    if (info->idr) return 0;
    if ((rc_type == 2 || rc_type == 3) && room < 0) return 1;
    if (!info->reference || !info->rc) return 0;
    const rc_drop decision = rc_must_drop(e->rc.state, info->rc);
    rc_count_drop(e->rc.state, decision);
    return decision == rc_drop::drop ? 1 : 0;
}

int enc_begin_picture(codec_context* codec, enc_picture_job* job) {
    enc_state* e = codec->enc;
    const int32_t index = enc_pick_picture(codec);
    if (index < 0) return ENC_ERR_NOTHING_TO_OUTPUT;
    codec_picture* pic = e->input[index];
    enc_picture_info* info = enc_info_of(codec, pic);
    const int skip = enc_rate_skip(codec, info, index);
    dpb_context* dpb = &codec->dpb;
    dpb->current = pic;
    dpb->structure = 0;
    info->queue_state = 0;
    info->planes_valid = 0;
    enc_forget_field_planes(codec, pic);
    if (e->psnr.source) picture_copy(e->psnr.source, pic);
    if (enc_adaptation_keep_source(e, info, pic) != ENC_OK) return ENC_ERR_NO_MEMORY;
    pic->slice_type = info->type;
    pic->idr_flag = info->idr;
    pic->ref_marking = info->reference ? 1 : 0;
    pic->poc = info->poc;
    pic->output_state = 0;
    e->header.frame_num = e->frame_num_counter;
    enc_coded_slice* before = e->queue.tail;
    job->before = before;
    job->pic = pic;
    job->info = info;
    job->skip = skip;
    // Lists computed from an IDR picture travel in the parameter sets of its
    // own access unit, so they are made before that prefix is written (the
    // slice set-up below makes the same lists again).
    enc_refresh_idr_lists(codec, pic, &e->header);
    job->bytes = write_au_prefix(codec, pic, 0);
    // The access unit starts with its first NAL unit: a prefix unit queued
    // now, or else the first slice.
    job->au_marked = false;
    if (enc_coded_slice* first = before ? before->next : e->queue.head) {
        first->au_start = 1;
        job->au_marked = true;
    }
    slice_context* slice = &codec->slice;
    codec->cur_header = &e->headers[0];
    std::memset(codec->cur_header, 0, sizeof(slice_header));
    // The field views of a macroblock-adaptive frame take its fields' order
    // counts with the header: the field macroblocks' lists and direct
    // prediction count from them.
    if (e->params.interlace_mode == 3 && picture_init_fields(pic) != CODEC_OK)
        return ENC_ERR_NO_MEMORY;
    const int status = enc_slice_header_setup(codec, slice, codec->cur_header, pic, codec->list0,
                                              codec->list1, &e->header);
    if (status != CODEC_OK) return status;
    slice->wp_active = 0;
    if (!skip) enc_estimate_weights(codec, slice, pic, info);
    if (info->idr) e->frame_num_counter = 0;
    int qp = info->qp;
    if (qp < 0 || qp > 51) {
        qp = e->rc.picture_qp && info->rc ? e->rc.picture_qp(e->rc.state, rc_kind(*info), info->rc)
                                          : 26;
    }
    qp = std::clamp(qp, 0, 51);
    if (info->rc && info->qp >= 0) info->rc->qp = qp;
    pic->qp = qp;
    job->qp = qp;
    if (!skip) enc_adaptation_begin_picture(codec, pic, slice, qp);
    return ENC_OK;
}

int32_t enc_next_picture_mark(codec_context* codec) {
    enc_state* e = codec->enc;
    int32_t taken = 0;
    const int32_t next = find_reference(codec, &taken);
    const enc_picture_info* ni =
        next < 0 ? nullptr : enc_info_of(codec, e->input[taken ? 0 : next]);
    return ni && !ni->reference ? 2 : 3;
}

int enc_end_picture(codec_context* codec, enc_picture_job* job, bool deblocked) {
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    codec_picture* pic = job->pic;
    enc_picture_info* info = job->info;
    if (e->queue.tail) e->queue.tail->last_in_picture = 1;
    if (e->rc.picture_done && info->rc) {
        const int32_t filler = e->rc.picture_done(e->rc.state, int64_t(job->bytes) * 8,
                                                  rc_kind(*info), info->rc, job->skip, 0);
        if (p.rc_type == 3 && filler > 0) write_filler(codec, pic, filler);
    }
    if (!deblocked && (info->reference || p.calc_snr)) enc_deblock_picture(codec);
    psnr_update(&e->psnr, pic);
    // With workers the caller learns which picture a slice belongs to when
    // it takes the slice.
    if (!e->threads) {
        e->last_coded = pic;
        e->last_coded_number = info->number;
    }
    enc_free_sei_list(&info->sei);
    const int status = dpb_store_picture(codec, 0, 1);
    enc_prune_input(codec);
    // The tail mark says whether the next picture is one nobody refers to.
    if (e->queue.tail) e->queue.tail->last_in_picture = enc_next_picture_mark(codec);
    if (info->reference)
        e->frame_num_counter = (e->frame_num_counter + 1) % codec->dpb.max_frame_num;
    return status == CODEC_ERR_DPB_FULL ? ENC_OK : status;
}

int enc_encode_picture(codec_context* codec) {
    if (enc_codes_field_pairs(codec->enc)) return enc_encode_field_pair(codec);
    enc_picture_job job{};
    int status = enc_begin_picture(codec, &job);
    if (status != ENC_OK) return status;
    if (codec->slice.slice_type != 0 && !job.skip &&
        !enc_slice_setup_inter(codec, enc_main_coding_ctx(codec), job.qp, *job.info, nullptr))
        return ENC_ERR_NO_MEMORY;
    const int32_t slice_bytes =
        enc_mbaff_frame(codec) ? enc_encode_slices_mbaff(codec, job.pic, job.info, job.qp, job.skip)
                               : enc_encode_slices(codec, job.pic, job.info, job.qp, job.skip);
    if (slice_bytes < 0) return slice_bytes;
    job.bytes += slice_bytes;
    if (!job.au_marked) {
        // No prefix: the access unit starts with the first slice, just queued.
        enc_state* e = codec->enc;
        if (enc_coded_slice* first = job.before ? job.before->next : e->queue.head)
            first->au_start = 1;
    }
    return enc_end_picture(codec, &job, false);
}

}  // namespace vcodec
