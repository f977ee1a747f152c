// Field pictures: a frame coded as two field pictures into the field views
// of its picture record. The views share the frame's planes (twice the
// stride), so the macroblock coder, motion search, motion compensation and
// deblocking work on them as on a frame of half the height; the reference
// lists of field slices come from the shared list code.
#include "video_codec/encoder/field_coding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/dpb.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/predict/mbaff_nb.h"
#include "video_codec/common/ref_lists.h"
#include "video_codec/encoder/bit_writer.h"
#include "video_codec/encoder/cavlc_writer.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/input_adaptation.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/mb_coder.h"
#include "video_codec/encoder/mb_pair_decision.h"
#include "video_codec/encoder/mb_rd.h"
#include "video_codec/encoder/status.h"

namespace vcodec {

// What field pictures keep beside the frame records.
struct enc_field_state {
    enc_picture_info info[2 * DPB_MAX_POOL_PICTURES];  // per pool picture: top, bottom
};

namespace {

enc_field_state* field_state(enc_state* e) {
    if (e->fields) return e->fields;
    auto* f = new (std::nothrow) enc_field_state{};
    if (!f) return nullptr;
    for (enc_picture_info& info : f->info) {
        ref_planes_reset(&info.planes);
        info.pa_index = -1;
    }
    e->fields = f;
    return f;
}

int32_t rc_kind(int32_t type, int32_t reference) {
    if (type == 2) return RC_I;
    return reference ? RC_P : RC_B;
}

// The records of the references (field views) a field slice searches: list
// 0, and for a B slice list 1's first entry after it.
int lookup_field_refs(codec_context* codec, const slice_context* slice,
                      enc_picture_info* infos[ME_MAX_REFS]) {
    const int nrefs = enc_search_ref_count(codec->enc, slice);
    for (int r = 0; r < nrefs; ++r) infos[r] = enc_field_info_of(codec, slice->ref_list[0][r]);
    return std::max(nrefs, 0);
}

// The index of the next picture picked, without touching the output delay.
const enc_picture_info* next_picture(codec_context* codec) {
    enc_state* e = codec->enc;
    const int32_t delay = e->pic_output_delay;
    const int next = enc_pick_picture(codec);
    e->pic_output_delay = delay;
    return next < 0 ? nullptr : enc_info_of(codec, e->input[next]);
}

// The activity analyser of the field's parity, measured on the field (and
// its first reference field) at the field's QP; null when there is none.
aq_state* field_analyser(codec_context* codec, const codec_picture* field, int qp, int skip) {
    aq_state* aq = codec->enc->aq_fields[picture_is_bottom_field(field) ? 1 : 0];
    if (!aq || skip) return nullptr;
    enc_adaptation_analyse(codec, aq, field, &codec->slice, qp);
    return aq;
}

}  // namespace

namespace {

// As for frames: a reference field without planes takes the allocation of a
// field record whose frame is neither stored as a reference nor being coded.
// With workers the store holds many more pictures, and fresh memory costs
// more to write the first time than building the planes.
// Planes that pictures in flight build or search (`busy`) are left alone.
void reuse_stale_field_planes(codec_context* codec, const slice_context* slice,
                              enc_picture_info* const* refs, int nrefs,
                              enc_picture_info* const* busy, int nbusy) {
    enc_field_state* f = codec->enc->fields;
    const dpb_context& dpb = codec->dpb;
    const auto* stored_end = dpb.ref_frames + dpb.num_ref_frames;
    auto in_use = [&](const enc_picture_info* info) {
        return busy && std::find(busy, busy + nbusy, info) != busy + nbusy;
    };
    auto needed = [&](int32_t j) {
        const codec_picture* pic = dpb.all_pictures[j / 2];
        const enc_picture_info* info = &f->info[j];
        if (std::find(refs, refs + nrefs, info) != refs + nrefs || pic == dpb.current) return true;
        return info->planes_valid && std::find(dpb.ref_frames, stored_end, pic) != stored_end;
    };
    for (int r = 0; f && r < nrefs; ++r) {
        enc_picture_info* info = refs[r];
        if (!info || in_use(info) || info->planes_valid || info->planes.level >= 0) continue;
        const codec_picture* field = slice->ref_list[0][r];
        for (int32_t j = 0; j < 2 * dpb.num_all_pictures; ++j) {
            enc_picture_info& stale = f->info[j];
            if (in_use(&stale)) continue;
            const ref_planes& p = stale.planes;
            if (p.level < 1 || p.width != field->width || p.height != field->height || needed(j))
                continue;
            info->planes = p;
            ref_planes_reset(&stale.planes);
            stale.planes_valid = 0;
            break;
        }
    }
}

}  // namespace

int enc_field_lookup_refs(codec_context* codec, const slice_context* slice,
                          enc_picture_info* infos[ME_MAX_REFS], enc_picture_info* const* busy,
                          int nbusy) {
    const int nrefs = lookup_field_refs(codec, slice, infos);
    for (int r = 0; r < nrefs; ++r)
        if (!infos[r]) return -1;
    reuse_stale_field_planes(codec, slice, infos, nrefs, busy, nbusy);
    return nrefs;
}

int enc_field_begin(codec_context* codec, enc_field_job* job, int k) {
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    codec_picture* frame = job->frame;
    enc_picture_info* info = job->info;
    const bool bottom_first = p.interlace_mode == 2;
    const bool bottom = (k == 0) == bottom_first;
    codec_picture* field = bottom ? frame->bottom_field : frame->top_field;
    job->k = k;
    job->field = field;
    job->parity = bottom ? 2 : 1;
    dpb_context* dpb = &codec->dpb;
    dpb->structure = k == 0 ? (bottom ? 2 : 1) : (bottom ? 3 : 4);

    // The second field of an I frame is predicted from the first unless the
    // settings keep both intra.
    const bool p_second = k == 1 && info->type == 2 && !(p.interlace_flags & 0x2);
    field->slice_type = p_second ? 0 : info->type;
    field->idr_flag = k == 0 ? info->idr : 0;
    field->ref_marking = info->reference ? 1 : 0;
    field->poc = info->poc + k;
    field->output_state = 0;
    // Caller messages and captions travel once, with the first field.
    if (k == 1) std::memset(field->caption, 0, sizeof field->caption);

    job->before = e->queue.tail;
    if (field->idr_flag) enc_refresh_idr_lists(codec, field, &e->header);
    job->bytes = write_au_prefix(codec, k == 0 ? frame : field, dpb->structure);
    job->au_marked = false;
    if (enc_coded_slice* first = job->before ? job->before->next : e->queue.head) {
        first->au_start = 1;
        job->au_marked = true;
    }
    slice_context* slice = &codec->slice;
    codec->cur_header = &e->headers[0];
    std::memset(codec->cur_header, 0, sizeof(slice_header));
    const int status = enc_slice_header_setup(codec, slice, codec->cur_header, field, codec->list0,
                                              codec->list1, &e->header);
    if (status != CODEC_OK) return status;
    // The second field of a reference B frame finds the first field at the
    // head of list 1. Temporal direct would take the first field's motion,
    // whose references are not in this field's one-entry list 0: decoders
    // disagree there, so such a field predicts direct blocks spatially.
    slice_header* h = codec->cur_header;
    if (slice->slice_type == 2 && !h->direct_spatial_mv_pred_flag && slice->num_ref_l1 > 0 &&
        slice->ref_list[1][0]->frame == frame)
        h->direct_spatial_mv_pred_flag = 1;
    if (k == 0 && info->idr) e->frame_num_counter = 0;

    const int32_t kind = rc_kind(field->slice_type, info->reference);
    int qp = info->qp;
    if (qp < 0 || qp > 51) {
        if (job->frame_qp >= 0 && field->slice_type == info->type)
            qp = job->frame_qp;
        else
            qp = e->rc.picture_qp && info->rc ? e->rc.picture_qp(e->rc.state, kind, info->rc) : 26;
    }
    qp = std::clamp(qp, 0, 51);
    if (info->rc && info->qp >= 0) info->rc->qp = qp;
    if (job->frame_qp < 0) job->frame_qp = qp;
    frame->qp = field->qp = qp;
    job->qp = qp;

    job->field_info = *info;
    job->field_info.type = field->slice_type;
    job->field_info.idr = field->idr_flag;
    job->field_info.poc = field->poc;
    // The pre-analysis start vectors are a frame's.
    if (slice->slice_type != 0 && !job->skip) job->field_info.pa_index = -1;
    // The frame's activity analyser stands aside for the field's own until
    // the field ends.
    job->frame_aq = e->analysis.aq_handles[0];
    job->field_aq = job->frame_aq ? field_analyser(codec, field, qp, job->skip) : nullptr;
    e->analysis.aq_handles[0] = job->field_aq;
    return ENC_OK;
}

void enc_field_prepare_run(codec_context* codec, const enc_field_job& job,
                           const enc_coding_ctx& ctx, int32_t first_mb, int32_t mbs) {
    enc_state* e = codec->enc;
    const enc_picture_info* info = job.info;
    enc_prepare_run(codec, ctx, job.field, &job.field_info, first_mb, mbs);
    // The rate control's record of the run belongs to this field.
    if (e->rc.begin_segment && info->rc) {
        *ctx.segment = e->rc.begin_segment(e->rc.state, info->rc, job.parity, mbs, *ctx.segment);
        if (*ctx.segment) (*ctx.segment)->first_mb = first_mb;
        ctx.analysis->segment = *ctx.segment;
    }
    ctx.analysis->aq_handles[0] = job.field_aq;
}

int32_t enc_field_end(codec_context* codec, enc_field_job* job, int32_t bytes, bool deblocked) {
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    enc_picture_info* info = job->info;
    e->analysis.aq_handles[0] = job->frame_aq;
    if (bytes < 0) return bytes;
    if (!job->au_marked)
        if (enc_coded_slice* first = job->before ? job->before->next : e->queue.head)
            first->au_start = 1;
    if (e->queue.tail) e->queue.tail->last_in_picture = 1;
    if (e->rc.picture_done && info->rc) {
        const int32_t filler = e->rc.picture_done(e->rc.state, int64_t(bytes) * 8,
                                                  rc_kind(info->type, info->reference), info->rc,
                                                  job->skip, job->parity);
        if (p.rc_type == 3 && filler > 0) write_filler(codec, job->frame, filler);
    }
    // A reference field is filtered before the second field refers to it.
    if (!deblocked && (info->reference || p.calc_snr))
        deblock_frame(&e->deblock, &codec->slice, e->filters.recs.data(), e->filters.slices, 0);
    enc_picture_info* planes = enc_field_info_of(codec, job->field);
    if (planes) planes->planes_valid = 0;
    const int status = dpb_store_picture(codec, 0, 1);
    return status == CODEC_OK || status == CODEC_ERR_DPB_FULL ? bytes : status;
}

namespace {

// Codes field `k` (0 first, 1 second) of the pair on the caller's thread;
// its bytes or a negative status.
int32_t code_field(codec_context* codec, enc_field_job* job, int k) {
    enc_state* e = codec->enc;
    const int status = enc_field_begin(codec, job, k);
    if (status != ENC_OK) return status;
    const enc_coding_ctx ctx = enc_main_coding_ctx(codec);
    if (codec->slice.slice_type != 0 && !job->skip) {
        enc_picture_info* refs[ME_MAX_REFS] = {};
        if (enc_field_lookup_refs(codec, &codec->slice, refs) < 0 ||
            !enc_slice_setup_inter(codec, ctx, job->qp, job->field_info, refs))
            return enc_field_end(codec, job, ENC_ERR_NO_MEMORY, false);
    }
    enc_field_prepare_run(codec, *job, ctx, 0, codec->mbs_per_unit);
    const int32_t slice_bytes = enc_code_run(codec, ctx, job->field, &job->field_info, job->qp,
                                             job->skip, 0, -1, nullptr, nullptr);
    if (slice_bytes >= 0) e->slice_counter += e->filters.slices;
    return enc_field_end(codec, job, slice_bytes < 0 ? slice_bytes : job->bytes + slice_bytes,
                         false);
}

}  // namespace

void enc_frame_picture_units(codec_context* codec) {
    const sps_record* sps = codec->active_sps;
    if (!sps || sps->frame_mbs_only_flag || sps->mb_adaptive_frame_field_flag ||
        enc_codes_field_pairs(codec->enc))
        return;
    codec->mbs_per_unit = sps->pic_width_in_mbs * sps->frame_height_in_mbs;
}

bool enc_p_pairs_may_be_fields(const orvh_enc_params& p) { return p.interlace_mode == 3; }

bool enc_b_pairs_may_be_fields(const orvh_enc_params& p) {
    return p.interlace_mode == 3 && p.gop_bframes > 0;
}

bool enc_bad_fields(const orvh_enc_params& p) {
    return p.interlace_mode < 0 || p.interlace_mode > 3;
}

bool enc_mbaff_frame(const codec_context* codec) {
    const sps_record* sps = codec->active_sps;
    return sps && sps->mb_adaptive_frame_field_flag && codec->cur_header &&
           !codec->cur_header->field_pic_flag;
}

bool enc_mbaff_frame(const codec_context* codec, const enc_coding_ctx& ctx) {
    if (!ctx.header) return enc_mbaff_frame(codec);
    return ctx.slice->sps_mbaff_flag && !ctx.header->field_pic_flag;
}

int32_t enc_mbaff_address(int32_t index, int32_t width_mbs) {
    const int32_t pair = index >> 1;
    return (pair / width_mbs) * 2 * width_mbs + pair % width_mbs + (index & 1) * width_mbs;
}

void enc_mbaff_mb_begin(enc_cavlc_writer* w, const slice_context* slice, int32_t index) {
    w->mbaff = 1;
    w->mb_structure = 0;
    w->bottom_of_pair = index & 1;
    // The pair's top macroblock lies right above a bottom frame macroblock.
    const mb_info* mb = slice->cur_mb;
    w->above_skipped = w->bottom_of_pair && mb->nb_b->skip ? 1 : 0;
    w->pair_top_skipped = 0;
    const int pair = index >> 1, width_mbs = slice->pic_width >> 4;
    w->field_flag_inc = mbaff_field_flag_inc(slice, pair % width_mbs, pair / width_mbs);
}

bool enc_mbaff_pair_choice(const slice_context* slice) {
    if (!slice->mb_array_top_field || !slice->mb_array_bottom_field || !slice->col_rows[2])
        return false;
    if (slice->slice_type == 0) return true;
    const pps_record* pps = slice->pps;
    return (slice->slice_type == 1 || slice->slice_type == 2) && pps &&
           !pps->constrained_intra_pred_flag && !slice->wp_active;
}

namespace {

// The field views of every frame of the lists (list 0, and list 1 in B
// slices), which field macroblocks refer to.
bool field_views_ready(slice_context* slice) {
    const bool b = slice->slice_type == 2;
    for (int list = 0; list < (b ? 2 : 1); ++list) {
        const int n = list ? slice->num_ref_l1 : slice->num_ref_l0;
        for (int k = 0; k < n; ++k) {
            codec_picture* f = slice->ref_list[list][k];
            if (!f || picture_init_fields(f) != CODEC_OK) return false;
        }
        if (n <= 0 || 2 * n > CODEC_MAX_FIELD_REFS) return false;
    }
    return true;
}

// The QP the coding gives the current macroblock, fetched without the rate
// control counting it in its QP average: the coding fetches it again.
int32_t uncounted_mb_qp(const slice_context* slice, const mb_analysis_ctx* ctx) {
    rc_segment* seg = ctx->segment;
    const int32_t sum = seg ? seg->qp_sum : 0, count = seg ? seg->qp_count : 0;
    const int32_t qp = std::clamp(mb_get_qp(slice, ctx), 0, 51);
    if (seg) {
        seg->qp_sum = sum;
        seg->qp_count = count;
    }
    return qp;
}

// The pair whose top macroblock is the index-th one, analysed in one
// structure as its coding would analyse it.
struct pair_in_full {
    int32_t index, width_mbs;
    codec_picture* frame;
};

// Each macroblock of the structure entered as the coding enters it (frame or
// field record and view, lists in field form for field macroblocks), its
// source loaded and the coding's own analysis run: the bottom macroblock
// predicts from the top one's analysed motion. Intra prediction of a bottom
// frame macroblock reads the top one's last rows: with the rate-distortion
// decision those of the top one's trial coding, else its source. What the
// coding relies on is put back: the writer (skip run included) and the QP
// the trial codings leave, the coder's target, the current picture and its
// samples; the lists and the records' own links go back with each
// macroblock's end.
int32_t analyse_in_full(void* user, slice_context* slice, mb_analysis_ctx* ctx, int*, uint32_t,
                        int field, int32_t* top, int32_t* bottom) {
    const auto* p = static_cast<const pair_in_full*>(user);
    const int pair = p->index >> 1;
    const mbaff_pair_records rec =
        mbaff_pair_records_of(slice, pair % p->width_mbs, pair / p->width_mbs);
    for (mb_info* m : {rec.frame[0], rec.frame[1], rec.field[0], rec.field[1]})
        if (m) m->field_mb = static_cast<uint8_t>(field);
    enc_slice_state* st = slice->enc;
    enc_cavlc_writer scratch{};
    enc_cavlc_writer* w = st ? &st->cavlc : &scratch;
    const enc_cavlc_writer writer = *w;
    const int32_t prev_qp = st ? st->prev_qp : 0;
    enc_mb_coder* coder = ctx->coder;
    uint8_t* const dst[3] = {coder ? coder->luma_dst : nullptr, coder ? coder->cb_dst : nullptr,
                             coder ? coder->cr_dst : nullptr};
    const bool constrained = slice->pps && slice->pps->constrained_intra_pred_flag;
    const int32_t rd_levels[3] = {ctx->rd_level_i, ctx->rd_level_p, ctx->rd_level_b};
    const bool hand_over = !field && coder && rd_levels[std::min<int>(slice->slice_type, 2)] > 0;
    // The top macroblock's last luma, Cb and Cr rows: reconstructed, then
    // the source they stand in for; each row's place in the 32 bytes.
    uint8_t rows[32], source_rows[32];
    static constexpr int kRowAt[3] = {0, 16, 24}, kRowLength[3] = {16, 8, 8};
    for (int m = 0; m < 2; ++m) {
        enc_mbaff_pairs pairs{};
        const codec_picture* pic = enc_mbaff_pair_mb_begin(slice, w, &pairs, p->index + m,
                                                           p->width_mbs, constrained, p->frame);
        mb_info* mb = slice->cur_mb;
        enc_mb_enter_samples(slice, ctx, coder, pic);
        mb->mb_qp = static_cast<uint8_t>(uncounted_mb_qp(slice, ctx));
        const int32_t ls = pic->luma_stride, cs = pic->chroma_stride;
        uint8_t* const above[3] = {ctx->pos_y - ls, ctx->pos_cb - cs, ctx->pos_cr - cs};
        if (hand_over && m == 1)
            for (int k = 0; k < 3; ++k) {
                std::memcpy(source_rows + kRowAt[k], above[k], kRowLength[k]);
                std::memcpy(above[k], rows + kRowAt[k], kRowLength[k]);
            }
        int32_t& cost = m ? *bottom : *top;
        if (slice->slice_type == 0)
            cost = ctx->rd_level_i ? mb_analyse_intra_rd(slice, ctx) : mb_analyse_intra(slice, ctx);
        else
            cost = ctx->entry1(slice, ctx);
        if (hand_over && m == 0) mb_rd_trial(slice, coder, 0, rows);
        if (hand_over && m == 1)
            for (int k = 0; k < 3; ++k)
                std::memcpy(above[k], source_rows + kRowAt[k], kRowLength[k]);
        enc_mbaff_pair_mb_end(slice, &pairs);
        slice->cur_pic = p->frame;
    }
    *w = writer;
    if (st) st->prev_qp = prev_qp;
    if (coder) {
        coder->luma_dst = dst[0];
        coder->cb_dst = dst[1];
        coder->cr_dst = dst[2];
    }
    return *top + *bottom;
}

}  // namespace

void enc_mbaff_decide_pair(slice_context* slice, mb_analysis_ctx* ctx, int32_t index,
                           int32_t width_mbs, pixel_cost_fn sad16) {
    const int pair = index >> 1, px = pair % width_mbs, pr = pair / width_mbs;
    const int type = slice->slice_type;
    ctx->pair_analysed_both = 0;
    if (type != 0 &&
        (!(type == 2 ? ctx->b_field_pairs : ctx->p_field_pairs) || !field_views_ready(slice))) {
        enc_mbaff_frame_pair(slice, index, width_mbs);
        return;
    }
    // Without PAIR_ANALYSE_BOTH the pre-test's structure wins unanalysed:
    // the coding analyses its macroblocks in full anyway, so the costs are
    // those the coding computes, and the coding's sync after the bottom
    // macroblock brings the other structure's search records up to date.
    // With it both structures are analysed in full here, and the coding
    // analyses the winner again: the frame pass ran last and left the
    // per-macroblock state (entropy entries, prediction, trial results)
    // that the winner's coding needs rebuilt.
    // Field macroblocks left to the simple 16x16 field search (the slice's
    // lists longer than the field records) cost on another scale than the
    // full analysis of frame ones: such pairs keep the pre-test.
    const bool both = (ctx->flags & PAIR_ANALYSE_BOTH) && (type == 0 || ctx->field_search_ready);
    pair_in_full full{index, width_mbs, slice->cur_pic};
    const mbaff_pair_analyses a{both ? analyse_in_full : nullptr, nullptr, sad16, &full};
    const uint32_t flags = both ? ctx->flags : ctx->flags & ~PAIR_ANALYSE_BOTH;
    // Set before the analyses: with both structures analysed no pass syncs
    // the other's search records, nor does the coding.
    ctx->pair_analysed_both = both ? 1 : 0;
    int list_mode = 0;
    if (type == 0)
        mbaff_pair_decide_i(slice, ctx, &list_mode, flags, px, pr, a);
    else if (type == 2)
        mbaff_pair_decide_b(slice, ctx, &list_mode, flags, px, pr, a);
    else
        mbaff_pair_decide_p(slice, ctx, &list_mode, flags, px, pr, a);
}

void enc_mbaff_frame_pair(slice_context* slice, int32_t index, int32_t width_mbs) {
    const int pair = index >> 1;
    const mbaff_pair_records r = mbaff_pair_records_of(slice, pair % width_mbs, pair / width_mbs);
    for (mb_info* m : {r.frame[0], r.frame[1], r.field[0], r.field[1]})
        if (m) m->field_mb = 0;
}

codec_picture* enc_mbaff_pair_mb_begin(slice_context* slice, enc_cavlc_writer* w,
                                       enc_mbaff_pairs* pairs, int32_t index, int32_t width_mbs,
                                       bool constrained_intra, codec_picture* frame) {
    const int pair = index >> 1, bottom = index & 1;
    const int px = pair % width_mbs, pr = pair / width_mbs;
    if (!bottom) {
        // Runs coded side by side have their words set before they start,
        // and the runs next to this one read them: only a word still
        // missing is set.
        const mbaff_pair_records r = mbaff_pair_records_of(slice, px, pr);
        for (mb_info* m : {r.frame[0], r.frame[1], r.field[0], r.field[1]})
            if (m && m->slice_num != slice->slice_num)
                m->slice_num = static_cast<int16_t>(slice->slice_num);
    }
    const int field = mbaff_record(slice, px, pr, 0, 0)->field_mb;
    mb_info* mb = mbaff_record(slice, px, pr, bottom, field);
    pairs->field_lists = false;
    if (slice->slice_type != 0) {
        // Vector prediction, skip inference and direct prediction follow
        // the pairs' kinds.
        slice->mbaff_frame_flag = 1;
        if (field) {
            // Its lists in the field form of its parity, a field's height.
            mbaff_prepare_ref_lists(slice, pairs->lists);
            mbaff_switch_ref_lists(slice, pairs->lists, 1 + bottom);
            pairs->field_lists = true;
            pairs->frame_height = slice->pic_height;
            slice->pic_height = static_cast<int16_t>(slice->pic_height / 2);
        }
        w->ref_count_l0 = slice->num_ref_l0;
        w->ref_count_l1 = slice->num_ref_l1;
    }
    mb->pos_x = static_cast<int16_t>(16 * px);
    mb->pos_y = static_cast<int16_t>(field ? 16 * pr : 32 * pr + 16 * bottom);
    slice->cur_mb = mb;
    slice->mb_addr = enc_mbaff_address(index, width_mbs);
    codec_picture* pic = !field ? frame : bottom ? frame->bottom_field : frame->top_field;
    slice->cur_pic = pic;

    mbaff_entries& m = pairs->entries;
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 2; ++i) m.rows[r][i] = slice->col_rows[2 + 2 * r + i];
    mbaff_links& k = pairs->links;
    mbaff_find_links(slice, m, px, pr, bottom, field, k);
    mb_info** const own[4] = {&mb->nb_a, &mb->nb_b, &mb->nb_c, &mb->nb_d};
    for (int n = 0; n < 4; ++n) {
        pairs->saved_nb[n] = *own[n];
        *own[n] = k.at[n].mb;
    }
    slice->mbaff_cur_nb = k.at;
    slice->mbaff_cur_place = &k.place;
    slice->mbaff_cur_of = mb;
    slice->cur_nb_ctx = mbaff_entry_of(m, pr, bottom, px);
    slice->left_nb_ctx = k.left;
    slice->left_pair_nb_ctx[0] = k.left_pair[0];
    slice->left_pair_nb_ctx[1] = k.left_pair[1];
    slice->top_nb_ctx = k.top;
    enc_mb_enter(slice, w, constrained_intra, k.at[0].index >= 0, k.at[1].index >= 0);
    w->mbaff = 1;
    w->mb_structure = field ? 1 + bottom : 0;
    w->bottom_of_pair = bottom;
    // A frame pair's top macroblock lies right above its bottom one.
    w->above_skipped = bottom && !field && mb->nb_b->skip ? 1 : 0;
    // The bottom field macroblock carries the pair's flag when the top one
    // was skipped.
    w->pair_top_skipped = bottom && field && mbaff_record(slice, px, pr, 0, 1)->skip ? 1 : 0;
    w->field_flag_inc = mbaff_field_flag_inc(slice, px, pr);
    return pic;
}

void enc_mbaff_pair_mb_end(slice_context* slice, enc_mbaff_pairs* pairs) {
    mb_info* mb = slice->cur_mb;
    mb_info** const own[4] = {&mb->nb_a, &mb->nb_b, &mb->nb_c, &mb->nb_d};
    for (int n = 0; n < 4; ++n) *own[n] = pairs->saved_nb[n];
    slice->mbaff_cur_of = nullptr;
    if (pairs->field_lists) {
        pairs->field_lists = false;
        mbaff_switch_ref_lists(slice, pairs->lists, 0);
        slice->pic_height = pairs->frame_height;
    }
    slice->mbaff_frame_flag = 0;
}

void enc_deblock_picture(codec_context* codec) {
    enc_state* e = codec->enc;
    const slice_context* slice = &codec->slice;
    if (enc_mbaff_frame(codec))
        deblock_mbaff_rows(&e->deblock, slice, e->filters.recs.data(), e->filters.slices, 0,
                           slice->frame_height >> 5, 0);
    else
        deblock_frame(&e->deblock, slice, e->filters.recs.data(), e->filters.slices, 0);
}

bool enc_codes_field_pairs(const enc_state* e) {
    return e->params.interlace_mode == 1 || e->params.interlace_mode == 2;
}

enc_picture_info* enc_field_info_of(codec_context* codec, const codec_picture* field) {
    const codec_picture* frame = field ? field->frame : nullptr;
    if (!frame) return nullptr;
    const dpb_context& dpb = codec->dpb;
    int32_t index = -1;
    for (int32_t i = 0; i < dpb.num_all_pictures && index < 0; ++i)
        if (dpb.all_pictures[i] == frame) index = i;
    enc_field_state* f = index < 0 ? nullptr : field_state(codec->enc);
    return f ? &f->info[2 * index + (picture_is_bottom_field(field) ? 1 : 0)] : nullptr;
}

bool enc_mbaff_field_search_setup(codec_context* codec, const enc_coding_ctx& ctx, int qp) {
    mb_analysis_ctx* a = ctx.analysis;
    slice_context* slice = ctx.slice;
    me_set* me = ctx.me;
    a->field_search_ready = 0;
    a->me_bank = 0;
    const bool b = slice->slice_type == 2;
    if (!me || slice->slice_type == 0 || !(b ? a->b_field_pairs : a->p_field_pairs) ||
        !enc_mbaff_frame(codec, ctx))
        return true;
    // The fields of each frame the frame macroblocks search, list 1's after
    // list 0's as there.
    const int fields = std::min(2 * a->refs_per_mb, static_cast<int>(ME_MAX_REFS));
    int frames[2] = {b ? slice->num_ref_l0 : std::min<int>(slice->num_ref_l0, fields / 2),
                     b ? slice->num_ref_l1 : 0};
    // Lists longer than the records: such pairs keep the 16x16 field search.
    if (frames[0] < 1 || (b && frames[1] < 1) || 2 * (frames[0] + frames[1]) > fields) return true;
    for (int list = 0; list < 2; ++list)
        for (int k = 0; k < frames[list]; ++k) {
            codec_picture* frame = slice->ref_list[list] ? slice->ref_list[list][k] : nullptr;
            // Without the field views the pairs stay frame pairs anyway.
            if (!frame || picture_init_fields(frame) != CODEC_OK) return true;
            const ref_planes* planes[2];
            for (int parity = 0; parity < 2; ++parity) {
                codec_picture* field = parity ? frame->bottom_field : frame->top_field;
                planes[parity] = enc_search_planes(codec, field, enc_field_info_of(codec, field));
                if (!planes[parity]) return false;
            }
            const int first = list ? 2 * frames[0] : 0;
            for (int bank = 1; bank < ME_BANKS; ++bank)
                for (int i = 0; i < 2; ++i) {
                    const int parity = (bank - 1) ^ i;
                    for (int j = 0; j < SHAPE_COUNT; ++j) {
                        me_search_record* rec = &me->banks[bank][first + 2 * k + i][j];
                        if (rec->enable)
                            me_slice_init(qp, slice->pic_height / 2, planes[parity], rec,
                                          slice->mb_src_buf);
                    }
                }
        }
    a->field_search_ready = 1;
    return true;
}

void enc_forget_field_planes(codec_context* codec, const codec_picture* frame) {
    enc_state* e = codec->enc;
    if (!e->fields || !frame) return;
    const dpb_context& dpb = codec->dpb;
    for (int32_t i = 0; i < dpb.num_all_pictures; ++i)
        if (dpb.all_pictures[i] == frame) {
            e->fields->info[2 * i].planes_valid = 0;
            e->fields->info[2 * i + 1].planes_valid = 0;
        }
}

void enc_free_field_infos(enc_state* e) {
    if (!e->fields) return;
    for (enc_picture_info& info : e->fields->info) ref_planes_free(&info.planes);
    delete e->fields;
    e->fields = nullptr;
}

int enc_field_pair_begin(codec_context* codec, enc_field_job* job) {
    enc_state* e = codec->enc;
    const int32_t index = enc_pick_picture(codec);
    if (index < 0) return ENC_ERR_NOTHING_TO_OUTPUT;
    codec_picture* frame = e->input[index];
    enc_picture_info* info = enc_info_of(codec, frame);
    if (!info) return ENC_ERR_BAD_ARGUMENT;
    const int skip = enc_rate_skip(codec, info, index);
    if (picture_init_fields(frame) != CODEC_OK) return ENC_ERR_NO_MEMORY;
    dpb_context* dpb = &codec->dpb;
    dpb->current = frame;
    info->queue_state = 0;
    info->planes_valid = 0;
    if (e->psnr.source) picture_copy(e->psnr.source, frame);
    if (enc_adaptation_keep_source(e, info, frame) != ENC_OK) return ENC_ERR_NO_MEMORY;
    frame->slice_type = info->type;
    frame->idr_flag = info->idr;
    frame->ref_marking = info->reference ? 1 : 0;
    frame->poc = info->poc;
    frame->output_state = 0;
    e->header.frame_num = e->frame_num_counter;
    *job = enc_field_job{};
    job->frame = frame;
    job->info = info;
    job->skip = skip;
    job->frame_qp = -1;
    return ENC_OK;
}

void enc_field_pair_end(codec_context* codec, enc_field_job* job) {
    enc_state* e = codec->enc;
    codec_picture* frame = job->frame;
    enc_picture_info* info = job->info;
    codec->dpb.structure = 0;
    enc_psnr_add(e, frame);
    // With workers the caller learns which picture a slice belongs to when
    // it takes the slice: this end may run on a worker meanwhile.
    if (!e->threads) {
        e->last_coded = frame;
        e->last_coded_number = info->number;
    }
    enc_free_sei_list(&info->sei);
    enc_prune_input(codec);
    if (e->queue.tail) {
        const enc_picture_info* ni = next_picture(codec);
        e->queue.tail->last_in_picture = ni && !ni->reference ? 2 : 3;
    }
    if (info->reference)
        e->frame_num_counter = (e->frame_num_counter + 1) % codec->dpb.max_frame_num;
}

int enc_encode_field_pair(codec_context* codec) {
    enc_field_job job;
    const int status = enc_field_pair_begin(codec, &job);
    if (status != ENC_OK) return status;
    for (int k = 0; k < 2; ++k) {
        const int32_t bytes = code_field(codec, &job, k);
        if (bytes < 0) {
            codec->dpb.structure = 0;
            return bytes;
        }
    }
    enc_field_pair_end(codec, &job);
    return ENC_OK;
}

}  // namespace vcodec
