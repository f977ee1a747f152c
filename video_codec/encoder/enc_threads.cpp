#include "video_codec/encoder/enc_threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/dpb.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/encoder/adaptive_qp.h"
#include "video_codec/encoder/field_coding.h"
#include "video_codec/encoder/mb_rd.h"
#include "video_codec/encoder/status.h"

namespace vcodec {

namespace {

struct task_arg {
    codec_context* codec;
    int32_t index;  // run, or slot
};

// A reference's half-sample planes are built in this many bands of rows
// beside each other; every band gives the same samples whatever the split.
constexpr int32_t kPlaneBands = 8;

// Pictures nobody refers to coded at once beside the next picture.
constexpr int32_t kMaxSlots = 16;

// The build of one reference's search planes.
struct plane_build {
    codec_context* codec;
    codec_picture* ref;
    enc_picture_info* info;
    ref_planes* record;
    std::atomic<int32_t> next_fill;
    std::atomic<int32_t> next_band;
    std::atomic<bool> band_failed;
};

// A picture nobody refers to, set up on the main contexts like any other and
// then coded in contexts of its own while the next picture starts. The
// reference picture started after it is stored only once it has finished, so
// its references stay in the picture store meanwhile.
struct enc_slot {
    enc_thread_ctx ctx;
    // A picture split into runs codes them beside each other as the picture
    // in flight does, run r on contexts[r] (the first is ctx).
    enc_thread_ctx* contexts[ENC_MAX_RUNS];
    int32_t run_count;
    int32_t run_first_slice[ENC_MAX_RUNS];
    int32_t run_slices[ENC_MAX_RUNS];  // -1: the whole picture in its own slicing
    enc_record_list run_records[ENC_MAX_RUNS];
    int32_t run_bytes[ENC_MAX_RUNS];  // or a negative status
    task_arg run_args[ENC_MAX_RUNS];  // index: slot * ENC_MAX_RUNS + run
    codec_picture* list0[CODEC_MAX_REFS];
    codec_picture* list1[CODEC_MAX_REFS];
    slice_header header;
    enc_picture_job job;
    enc_picture_info* ref_infos[ME_MAX_REFS];
    int32_t ref_count;
    plane_build builds[ME_MAX_REFS];
    enc_coded_slice* hold;  // where its slices go in the queue
    enc_record_list records;
    int32_t mbs;   // of the picture: the next set-up rewrites the codec's count
    int32_t mark;  // of its last slice
    bool busy;
    task_arg arg;
    // What the next picture's set-up rewrites on the encoder: the macroblock
    // QPs of adaptive quantisation, error resilience (which stands aside for
    // such a picture), the source copy for the PSNR, the slices' deblocking
    // records and count.
    aq_state* aq;
    er_state er;
    codec_picture* psnr_source;
    deblock_context deblock;  // "calc_snr": filtered for the PSNR
    enc_filter_store filters;
    bool measured;  // its PSNR waits to be summed in coding order
    double psnr[3];
    // Macroblock-adaptive frames: the pairs' field records go with the
    // picture as its macroblock records do, and each run but the last keeps
    // the first source line after its end.
    bool pairs;
    std::vector<uint8_t> run_edge_lines;
    // Field pictures: each field of a pair nobody refers to has a slot of
    // its own, both set up one after the other before either is coded. The
    // second ends the pair (the frame's PSNR, the frame back to the store)
    // once the first has ended.
    bool is_field;
    bool second;
    enc_field_job field;
};

}  // namespace

struct enc_threading {
    codec_pool* pool = nullptr;
    int32_t runs = 1;  // runs of a picture (the layouts are split into as many)
    enc_thread_ctx* ctx[ENC_MAX_RUNS] = {};
    task_arg run_args[ENC_MAX_RUNS];
    task_arg close_arg;
    plane_build builds[ME_MAX_REFS];
    // The records of the picture's references, looked up at its start.
    enc_picture_info* ref_infos[ME_MAX_REFS];
    // The picture in flight (codec lock, but for what the tasks fill).
    bool busy = false;
    enc_picture_job job{};
    int32_t run_count = 0;
    int32_t run_first_slice[ENC_MAX_RUNS];
    int32_t run_slices[ENC_MAX_RUNS];  // -1: the whole picture in its own slicing
    int32_t run_first_mb[ENC_MAX_RUNS];
    int32_t run_mbs[ENC_MAX_RUNS];
    enc_record_list run_records[ENC_MAX_RUNS];
    int32_t run_bytes[ENC_MAX_RUNS];  // or a negative status
    // Macroblock-adaptive frames in runs: per run but the last, the first
    // source line of each pair after the run's end (see mb_analysis_ctx).
    std::vector<uint8_t> run_edge_lines;
    bool deblock_runs = false;
    int32_t failure = 0;  // a picture that failed stops the encoder
    bool flush_pending = false;
    // Pictures nobody refers to in slots of their own (none: they are coded
    // one at a time like the others).
    enc_slot* slots[kMaxSlots] = {};
    int32_t slot_count = 0;
    int32_t slots_busy = 0;
    // Slot tasks started since the last reference picture started: the next
    // one is stored after them.
    uint16_t slot_tasks[kMaxSlots];
    int32_t slot_task_count = 0;
    // Plane builds the slots started, with the task that ends each; later
    // pictures wait for them instead of building again.
    enc_picture_info* building[kMaxSlots * ME_MAX_REFS];
    uint16_t building_task[kMaxSlots * ME_MAX_REFS];
    int32_t building_count = 0;
    // Slots whose PSNR is still to be summed, in coding order.
    int32_t psnr_order[kMaxSlots];
    int32_t psnr_waiting = 0;
    // Input pictures whose pre-analysis a worker still owes, in input order,
    // one at a time (the first while `measuring`). With one worker the
    // caller measures beside it instead.
    bool measure_on_workers = false;
    codec_picture* to_measure[ENC_MAX_INPUT];
    int32_t measure_count = 0;
    bool measuring = false;
    task_arg measure_arg;
    // The picture in flight is a field pair: its fields are coded one after
    // the other, each in runs as a picture is, the second set up once the
    // first is stored.
    bool fields = false;
    enc_field_job field{};
};

namespace {

std::atomic<bool> slots_wanted{true};

enc_threading* threads_of(const codec_context* codec) {
    return codec->enc ? codec->enc->threads : nullptr;
}

// Runs of a picture: one when nothing is sliced, and also where coding must
// follow macroblock order across the whole picture: the error-resilience
// refresh state, byte-budget slices and slice groups. Slices of
// macroblock-adaptive frames count macroblock pairs, and so do their runs.
int32_t run_count_for(const enc_state* e) {
    const orvh_enc_params& p = e->params;
    if (p.mt_disable || p.slice_mode == 0 || p.slice_mode == 2 || e->group_count > 1 ||
        (e->er_ready && er_is_enabled(&e->er)))
        return 1;
    return std::clamp(p.mt_num_groups, 1, int32_t(ENC_MAX_RUNS));
}

// Slots for pictures nobody refers to: one per B picture of a run. Only at a
// constant QP: rate control would learn of such a picture only after the
// next reference picture is set up, and it sets that picture's QP from what
// it learnt. Not with slice groups: the motion search keeps the vectors of
// the macroblock rows it coded last, and where a group leaves gaps in a row
// those come from the picture its contexts coded before, which differs in a
// slot. Nor with one worker: nothing would be coded beside anything, and
// the slots' contexts only compete for the cache with the others.
// Macroblock-adaptive frames are coded in slots as frames are; field pairs
// take two slots, one per field.
int32_t slot_count_for(const enc_state* e, int workers) {
    const orvh_enc_params& p = e->params;
    if (!slots_wanted || p.gop_bframes <= 0 || p.rc_type != 0 || e->group_count > 1 || workers < 2)
        return 0;
    return std::min(enc_codes_field_pairs(e) ? 2 * p.gop_bframes : p.gop_bframes, kMaxSlots);
}

enc_coding_ctx coding_ctx(codec_context* codec, int32_t run) {
    if (run == 0) return enc_main_coding_ctx(codec);
    enc_thread_ctx* t = codec->enc->threads->ctx[run];
    return enc_coding_ctx{&t->slice, &t->state, &t->coder, &t->analysis, t->me, &t->segment};
}

// A run's contexts take the picture's slice state and the encoder's current
// settings.
void load_thread_ctx(codec_context* codec, enc_thread_ctx* t) {
    enc_state* e = codec->enc;
    slice_context* main = &codec->slice;
    slice_ctx_copy(&t->slice, main);
    slice_ctx_copy_quant_tables(&t->slice, main);
    t->slice.pps = main->pps;
    t->slice.direct_spatial_mv_pred_flag = main->direct_spatial_mv_pred_flag;
    t->slice.direct_8x8_inference_flag = main->direct_8x8_inference_flag;
    t->slice.mb_adaptive_frame_field_flag = main->mb_adaptive_frame_field_flag;
    t->analysis.flags = e->analysis.flags;
    t->analysis.rc = e->analysis.rc;
    t->analysis.rc_mb_qp = e->analysis.rc_mb_qp;
    std::copy(std::begin(e->analysis.aq_handles), std::end(e->analysis.aq_handles),
              t->analysis.aq_handles);
    t->analysis.aq_mb_qp = e->analysis.aq_mb_qp;
    // Every run decides its pairs as the first run does.
    t->analysis.p_field_pairs = e->analysis.p_field_pairs;
    t->analysis.b_field_pairs = e->analysis.b_field_pairs;
    t->coder.flags = e->coder.flags;
    // Macroblock-adaptive frames: the picture's field records of the pairs,
    // and what the lists of field macroblocks count from.
    t->slice.sps_mbaff_flag = main->sps_mbaff_flag;
    t->slice.mb_array_top_field = main->mb_array_top_field;
    t->slice.mb_array_bottom_field = main->mb_array_bottom_field;
    t->slice.col_frame = main->col_frame;
    std::memcpy(t->slice.poc_dist_field_store, main->poc_dist_field_store,
                sizeof main->poc_dist_field_store);
    std::memcpy(t->slice.chroma_mv_dy_l0, main->chroma_mv_dy_l0, sizeof main->chroma_mv_dy_l0);
    std::memcpy(t->slice.chroma_mv_dy_l1, main->chroma_mv_dy_l1, sizeof main->chroma_mv_dy_l1);
}

// Every macroblock carries its slice's word before the runs start. A run
// decides whether a neighbour is in its own slice from that word, and a
// neighbour at a run's edge belongs to another run coding beside it: the
// word must not change while the runs go on.
// Slices of macroblock-adaptive frames count pairs: both macroblocks of a
// pair and its two field records carry the word.
void mark_slices(slice_context* slice, const slice_layout& layout, bool pairs) {
    const int32_t width_mbs = slice->pic_width / 16;
    for (int32_t s = 0; s < layout.slice_count; ++s) {
        const auto word = static_cast<int16_t>(slice_num_word(s, slice->slice_type));
        if (!pairs) {
            mb_info* first = slice->mb_array + layout.first_mb[s];
            std::for_each(first, first + layout.mb_count[s],
                          [word](mb_info& mb) { mb.slice_num = word; });
            continue;
        }
        for (int32_t pair = layout.first_mb[s]; pair < layout.first_mb[s] + layout.mb_count[s];
             ++pair) {
            slice->mb_array[enc_mbaff_address(2 * pair, width_mbs)].slice_num = word;
            slice->mb_array[enc_mbaff_address(2 * pair + 1, width_mbs)].slice_num = word;
            if (slice->mb_array_top_field) slice->mb_array_top_field[pair].slice_num = word;
            if (slice->mb_array_bottom_field) slice->mb_array_bottom_field[pair].slice_num = word;
        }
    }
}

// Rows of a band: whole macroblock rows, kPlaneBands bands cover the picture.
int32_t band_rows(int32_t height) { return ((height + kPlaneBands - 1) / kPlaneBands + 15) & ~15; }

// One band of a reference's full-sample plane per run of the task, copied and
// padded before the half-sample bands read across band edges.
int32_t full_plane_task(void* arg) {
    auto* b = static_cast<plane_build*>(arg);
    const codec_picture* ref = b->ref;
    const int32_t rows = band_rows(ref->height);
    ref_planes_fill_rows(ref->y, ref->width, ref->height, ref->luma_stride, b->record,
                         b->next_fill.fetch_add(1) * rows, rows);
    return 0;
}

// One band of a reference's half-sample planes per run of the task. The
// builders keep one row of sums in the record's scratch, so each band works
// through a copy of the record with a scratch row of its own.
int32_t plane_band_task(void* arg) {
    auto* b = static_cast<plane_build*>(arg);
    const int32_t band_index = b->next_band.fetch_add(1);
    ref_planes band = *b->record;
    if (band.level < 1 || b->codec->enc->params.me_pel_resolution < 1) return 0;
    band.state = 0;  // the full plane is filled: this task waits for its bands
    const int32_t rows = band_rows(band.height);
    std::unique_ptr<int16_t[]> scratch(new (std::nothrow) int16_t[size_t(band.stride) * 8]);
    if (!scratch) {
        b->band_failed = true;
        return 0;
    }
    band.scratch = scratch.get();
    band.build_rows(&band, band_index * rows, rows);
    return 0;
}

int32_t planes_done_task(void* arg) {
    auto* b = static_cast<plane_build*>(arg);
    ref_planes* p = b->record;
    const int32_t pel = b->codec->enc->params.me_pel_resolution;
    p->state = 0;
    if (b->band_failed) {
        // A band without scratch memory: the whole build, here alone.
        const codec_picture* ref = b->ref;
        b->codec->enc->kernels.planes_update(nullptr, ref->width, ref->height, ref->luma_stride, p,
                                             pel);
    } else if (p->level >= 1 && pel >= 1) {
        p->state = 1;
    }
    b->info->planes_valid = 1;
    return 0;
}

// The records of the references a picture searches (its slice's lists; the
// field views of the references for a field) go to `infos`; the search
// planes those lack are built by tasks described in `builds`. The tasks to
// wait for (these builds, and builds the slots started) go to `deps`.
// Builds of a slot (`shared`) are listed for the pictures after it. The
// number of references, or -1 when out of memory.
int request_planes(codec_context* codec, const slice_context* slice, bool field,
                   enc_picture_info** infos, plane_build* builds, bool shared, uint16_t* deps,
                   int* dep_count) {
    enc_threading* t = codec->enc->threads;
    *dep_count = 0;
    // Planes that running pictures build or search stay with their pictures.
    enc_picture_info* busy[2 * kMaxSlots * ME_MAX_REFS];
    int nbusy = 0;
    for (int32_t i = 0; i < t->building_count; ++i) busy[nbusy++] = t->building[i];
    for (int32_t j = 0; j < t->slot_count; ++j) {
        const enc_slot* s = t->slots[j];
        if (s->busy)
            nbusy = int(std::copy(s->ref_infos, s->ref_infos + s->ref_count, busy + nbusy) - busy);
    }
    const int nrefs = field ? enc_field_lookup_refs(codec, slice, infos, busy, nbusy)
                            : enc_lookup_refs(codec, slice, infos);
    if (nrefs < 0) return -1;
    if (!field) enc_reuse_stale_planes(codec, infos, nrefs, busy, nbusy);
    int own = 0;
    for (int i = 0; i < nrefs; ++i) {
        codec_picture* ref = slice->ref_list[0][i];
        enc_picture_info* ri = infos[i];
        if (!ri) continue;
        enc_picture_info** end = t->building + t->building_count;
        enc_picture_info** at = std::find(t->building, end, ri);
        if (at != end) {
            const uint16_t task = t->building_task[at - t->building];
            if (std::find(deps, deps + *dep_count, task) == deps + *dep_count)
                deps[(*dep_count)++] = task;
            continue;
        }
        bool known = false;
        for (int k = 0; k < own; ++k) known |= builds[k].info == ri;
        if (ri->planes_valid || known) continue;
        ref_planes* record = enc_planes_to_build(codec, ref, ri);
        if (!record) return -1;
        plane_build& b = builds[own++];
        b.codec = codec;
        b.ref = ref;
        b.info = ri;
        b.record = record;
        b.next_fill = 0;
        b.next_band = 0;
        b.band_failed = false;
        const int full = codec_pool_submit(t->pool, nullptr, 0, kPlaneBands, full_plane_task, &b);
        const uint16_t full_dep = static_cast<uint16_t>(full);
        const int bands =
            full < 0 ? full
                     : codec_pool_submit(t->pool, &full_dep, 1, kPlaneBands, plane_band_task, &b);
        const uint16_t bands_dep = static_cast<uint16_t>(bands);
        const int done =
            bands < 0 ? bands : codec_pool_submit(t->pool, &bands_dep, 1, 0, planes_done_task, &b);
        if (done < 0) return -1;
        deps[(*dep_count)++] = static_cast<uint16_t>(done);
        if (shared) {
            t->building[t->building_count] = ri;
            t->building_task[t->building_count++] = static_cast<uint16_t>(done);
        }
    }
    return nrefs;
}

int32_t run_task(void* arg) {
    auto* a = static_cast<task_arg*>(arg);
    codec_context* codec = a->codec;
    enc_threading* t = codec->enc->threads;
    const int32_t r = a->index;
    const enc_coding_ctx ctx = coding_ctx(codec, r);
    const enc_picture_job& job = t->job;
    if (ctx.slice->slice_type != 0 && !job.skip &&
        !enc_slice_setup_inter(codec, ctx, job.qp, *job.info, t->ref_infos)) {
        t->run_bytes[r] = ENC_ERR_NO_MEMORY;
        return 0;
    }
    t->run_bytes[r] =
        enc_code_run(codec, ctx, job.pic, job.info, job.qp, job.skip, t->run_first_slice[r],
                     t->run_slices[r], &t->run_records[r], t->pool);
    return 0;
}

// Runs are deblocked in order, each once coded: a run's filtering reaches
// into the run above, whose own edges are filtered by then.
int32_t deblock_task(void* arg) {
    auto* a = static_cast<task_arg*>(arg);
    codec_context* codec = a->codec;
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    const int32_t r = a->index;
    if (t->run_bytes[r] >= 0)
        deblock_mb_range(&e->deblock, &codec->slice, e->filters.recs.data(), e->filters.slices,
                         t->run_first_mb[r], t->run_mbs[r], 0);
    return 0;
}

void recycle_records(enc_state* e, enc_record_list* list) {
    for (enc_coded_slice* record : *list) {
        record->next = e->queue.free;
        e->queue.free = record;
    }
    list->clear();
}

bool close_field(codec_context* codec, int status);

int32_t close_task(void* arg) {
    auto* a = static_cast<task_arg*>(arg);
    codec_context* codec = a->codec;
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    codec_lock_guard lock(t->pool);
    int status = 0;
    for (int32_t r = 0; r < t->run_count; ++r)
        if (t->run_bytes[r] < 0 && status == 0) status = t->run_bytes[r];
    if (status == 0) {
        int32_t slices = 0;
        for (int32_t r = 0; r < t->run_count; ++r) {
            t->job.bytes += t->run_bytes[r];
            for (enc_coded_slice* record : t->run_records[r]) {
                if (!t->job.au_marked) {
                    record->au_start = 1;
                    t->job.au_marked = true;
                }
                // A field's slices hold the frame back from the caller.
                if (t->fields) record->picture = t->field.frame;
                coded_slice_append(&e->queue, record);
                ++slices;
            }
            t->run_records[r].clear();
        }
        e->slice_counter += slices;
        if (!t->fields) status = enc_end_picture(codec, &t->job, t->deblock_runs);
    }
    for (int32_t r = 0; r < t->run_count; ++r) recycle_records(e, &t->run_records[r]);
    if (t->fields) {
        if (close_field(codec, status)) return 0;
        status = t->failure;
    }
    if (status < 0 && t->failure == 0) t->failure = status;
    t->busy = false;
    // The slots it waited for are done, and so are their plane builds.
    t->building_count = 0;
    enc_schedule(codec);
    return 0;
}

enc_coding_ctx slot_ctx(enc_slot* s, int32_t run) {
    enc_thread_ctx* c = s->contexts[run];
    enc_coding_ctx ctx{&c->slice, &c->state, &c->coder, &c->analysis, c->me, &c->segment};
    ctx.header = &s->header;
    ctx.mbs = s->mbs;
    ctx.filters = &s->filters;
    return ctx;
}

// The slot's slices take the place of its stand-in record in the queue.
void replace_hold(enc_slice_queue* q, enc_coded_slice* hold, enc_record_list* records) {
    enc_coded_slice* prev = nullptr;
    for (enc_coded_slice* r = q->head; r && r != hold; r = r->next) prev = r;
    for (size_t i = 0; i + 1 < records->size(); ++i) (*records)[i]->next = (*records)[i + 1];
    enc_coded_slice* last = records->back();
    last->next = hold->next;
    (prev ? prev->next : q->head) = records->front();
    if (q->tail == hold) q->tail = last;
    hold->next = q->free;
    q->free = hold;
    records->clear();
}

// PSNRs of slots that ended, summed in the order the slots started.
void sum_slot_psnr(enc_threading* t, enc_state* e) {
    int32_t done = 0;
    while (done < t->psnr_waiting && !t->slots[t->psnr_order[done]]->busy) {
        enc_slot* s = t->slots[t->psnr_order[done++]];
        if (s->measured) enc_psnr_sum(e, s->psnr);
        s->measured = false;
    }
    std::copy(t->psnr_order + done, t->psnr_order + t->psnr_waiting, t->psnr_order);
    t->psnr_waiting -= done;
}

// The end of a slot's picture, under the codec lock: its slices into the
// queue, rate control, and the picture back to the store.
void end_slot(codec_context* codec, enc_slot* s, int32_t bytes) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    enc_picture_job& job = s->job;
    if (bytes >= 0 && s->records.empty()) bytes = ENC_ERR_NO_MEMORY;
    if (bytes >= 0) {
        if (!job.au_marked) s->records.front()->au_start = 1;
        s->records.back()->last_in_picture = s->mark;
        // A field's slices hold its frame back from the caller.
        if (s->is_field)
            for (enc_coded_slice* record : s->records) record->picture = s->field.frame;
        e->slice_counter += int32_t(s->records.size());
        replace_hold(&e->queue, s->hold, &s->records);
        s->hold = nullptr;
        job.bytes += bytes;
        if (e->rc.picture_done && job.info->rc)
            e->rc.picture_done(e->rc.state, int64_t(job.bytes) * 8, RC_B, job.info->rc, job.skip,
                               s->is_field ? s->field.parity : 0);
        codec_picture* pic = job.pic;
        dpb_context* dpb = &codec->dpb;
        if (pic->mb_array && pic->mb_array != s->ctx.slice.mb_array) dpb_return_mb_array(dpb, pic);
        pic->mb_array = s->ctx.slice.mb_array;
        // A pair's frame goes back with its second field.
        if (!s->is_field || s->second) dpb_release_picture(dpb, s->is_field ? s->field.frame : pic);
    }
    s->ctx.slice.mb_array = nullptr;
    if (s->pairs) {
        // Nobody refers to the picture: its pairs' field records are free.
        dpb_give_back_mb_array(&codec->dpb, s->ctx.slice.mb_array_top_field);
        dpb_give_back_mb_array(&codec->dpb, s->ctx.slice.mb_array_bottom_field);
        for (int32_t r = 0; r < s->run_count; ++r)
            s->contexts[r]->slice.mb_array_top_field = s->contexts[r]->slice.mb_array_bottom_field =
                nullptr;
    }
    recycle_records(e, &s->records);
    if (bytes < 0 && t->failure == 0) t->failure = bytes;
    s->busy = false;
    --t->slots_busy;
    sum_slot_psnr(t, e);
}

void code_slot_run(codec_context* codec, enc_slot* s, int32_t r) {
    const enc_coding_ctx ctx = slot_ctx(s, r);
    const enc_picture_job& job = s->job;
    s->run_bytes[r] = ENC_ERR_NO_MEMORY;
    if (ctx.slice->slice_type == 0 || job.skip ||
        enc_slice_setup_inter(codec, ctx, job.qp, *job.info, s->ref_infos))
        s->run_bytes[r] =
            enc_code_run(codec, ctx, job.pic, job.info, job.qp, job.skip, s->run_first_slice[r],
                         s->run_slices[r], &s->run_records[r], codec->enc->threads->pool);
}

// The runs' slices in order; with "calc_snr" the picture is deblocked and
// measured here, beside the next picture.
void finish_slot(codec_context* codec, enc_slot* s) {
    enc_threading* t = codec->enc->threads;
    int32_t bytes = 0;
    for (int32_t r = 0; r < s->run_count; ++r) {
        if (bytes >= 0) bytes = s->run_bytes[r] < 0 ? s->run_bytes[r] : bytes + s->run_bytes[r];
        s->records.insert(s->records.end(), s->run_records[r].begin(), s->run_records[r].end());
        s->run_records[r].clear();
    }
    s->measured = false;
    if (bytes >= 0 && s->psnr_source) {
        const slice_context* slice = &s->ctx.slice;
        if (s->pairs)
            deblock_mbaff_rows(&s->deblock, slice, s->filters.recs.data(), s->filters.slices, 0,
                               slice->frame_height >> 5, 0);
        else
            deblock_frame(&s->deblock, slice, s->filters.recs.data(), s->filters.slices, 0);
        // A pair is measured as a frame once both fields are filtered: the
        // first field's slot ended before this one's end started.
        if (!s->is_field || s->second) {
            enc_psnr_measure(s->psnr_source, s->is_field ? s->field.frame : s->job.pic, s->psnr);
            s->measured = true;
        }
    }
    codec_lock_guard lock(t->pool);
    end_slot(codec, s, bytes);
    enc_schedule(codec);
}

// A picture in one run: coded and ended in one task.
int32_t slot_task(void* arg) {
    auto* a = static_cast<task_arg*>(arg);
    enc_slot* s = a->codec->enc->threads->slots[a->index];
    code_slot_run(a->codec, s, 0);
    finish_slot(a->codec, s);
    return 0;
}

int32_t slot_run_task(void* arg) {
    auto* a = static_cast<task_arg*>(arg);
    enc_slot* s = a->codec->enc->threads->slots[a->index / ENC_MAX_RUNS];
    code_slot_run(a->codec, s, a->index % ENC_MAX_RUNS);
    return 0;
}

int32_t slot_end_task(void* arg) {
    auto* a = static_cast<task_arg*>(arg);
    finish_slot(a->codec, a->codec->enc->threads->slots[a->index]);
    return 0;
}

bool ready_mbaff_runs(codec_context* codec, codec_picture* pic, slice_context* slice,
                      const slice_layout& layout, int32_t run_count, const int32_t* run_first_mb,
                      const int32_t* run_mbs, std::vector<uint8_t>* lines,
                      mb_analysis_ctx* const* analyses);

// The field views of the frames in the lists of a macroblock-adaptive
// frame and, where its pairs may be field pairs, their search planes, made
// once before its runs start: otherwise the runs (and a picture coding
// beside them) would build the same planes at once. False when out of memory.
bool ready_reference_fields(codec_context* codec, const slice_context* slice,
                            const mb_analysis_ctx& a, bool skip) {
    const bool b = slice->slice_type == 2;
    const bool field_pairs =
        slice->slice_type != 0 && !skip && (b ? a.b_field_pairs : a.p_field_pairs);
    for (int list = 0; field_pairs && list < (b ? 2 : 1); ++list) {
        const int n = list ? slice->num_ref_l1 : slice->num_ref_l0;
        for (int k = 0; k < n; ++k) {
            codec_picture* frame = slice->ref_list[list][k];
            if (!frame || picture_init_fields(frame) != CODEC_OK) return false;
            for (codec_picture* field : {frame->top_field, frame->bottom_field})
                if (!enc_search_planes(codec, field, enc_field_info_of(codec, field))) return false;
        }
    }
    return true;
}

// A macroblock-adaptive frame in slot `s`: its references' fields are made
// ready before the picture started next searches the same references beside
// it. Then its runs are readied as those of the picture in flight. False when
// out of memory.
bool ready_slot_pairs(codec_context* codec, enc_slot* s, const slice_layout& layout) {
    if (!ready_reference_fields(codec, &s->ctx.slice, s->ctx.analysis, s->job.skip)) return false;
    int32_t first[ENC_MAX_RUNS], mbs[ENC_MAX_RUNS];
    mb_analysis_ctx* analyses[ENC_MAX_RUNS];
    for (int32_t r = 0; r < s->run_count; ++r) {
        const bool whole = s->run_count == 1;
        first[r] = whole ? 0 : layout.first_mb[layout.run_first[r]];
        mbs[r] = whole ? s->mbs : layout.run_mbs[r];
        analyses[r] = &s->contexts[r]->analysis;
    }
    return ready_mbaff_runs(codec, s->job.pic, &s->ctx.slice, layout, s->run_count, first, mbs,
                            &s->run_edge_lines, analyses);
}

// Sets the next picture up on the main contexts as `job`; false when none
// was begun (a failure stops the encoder).
bool begin_job(codec_context* codec, enc_picture_job* job) {
    *job = enc_picture_job{};
    const int status = enc_begin_picture(codec, job);
    if (status == ENC_OK) return true;
    if (status != ENC_ERR_NOTHING_TO_OUTPUT) codec->enc->threads->failure = status;
    return false;
}

// Hands the picture (or field) set up on the main contexts as its `job` to
// slot `index`: the header, lists and macroblock records go with it, its
// contexts take the picture's state and begin their runs (the rate
// control's records of the runs are begun here, in coding order), and a
// stand-in holds its place in the queue. The next picture's set-up takes
// new macroblock records. False when out of memory.
bool load_slot(codec_context* codec, int32_t index) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    enc_slot* s = t->slots[index];
    const enc_picture_job& job = s->job;
    s->header = *codec->cur_header;
    std::copy(std::begin(codec->list0), std::end(codec->list0), s->list0);
    std::copy(std::begin(codec->list1), std::end(codec->list1), s->list1);
    const slice_layout& layout = enc_picture_layout(e, *job.info);
    s->run_count = t->runs > 1 ? layout.run_count : 1;
    s->mbs = codec->mbs_per_unit;
    // A field's macroblock QPs come from its parity's analyser (none for a
    // skipped field), which measures the next field of that parity meanwhile.
    aq_state* const analyser = s->is_field ? static_cast<aq_state*>(s->field.field_aq) : e->aq;
    if (s->aq && analyser) aq_copy_classes(s->aq, analyser);
    if (e->er_ready) {
        // Field pictures never refresh (the checks never combine error
        // resilience with them).
        if (!s->is_field)
            er_begin_picture(&e->er, job.info->type == 2, e->expected_loss, e->region_height, 0);
        // Its maps stay with the encoder: the copy never reads them. (Error
        // resilience codes pictures as one run: one copy serves.)
        s->er = e->er;
        s->er.fast_map = s->er.full_map = nullptr;
    }
    s->pairs = !s->is_field && enc_mbaff_frame(codec);
    for (int32_t r = 0; r < s->run_count; ++r) {
        enc_thread_ctx* c = s->contexts[r];
        load_thread_ctx(codec, c);
        c->slice.ref_list[0] = s->list0;
        c->slice.ref_list[1] = s->list1;
        c->slice.mb_array = codec->slice.mb_array;
        c->analysis.run_edge_line = nullptr;
        if (s->aq) c->analysis.aq_handles[0] = s->aq;
        if (e->er_ready) c->analysis.er = &s->er;
        const bool whole = s->run_count == 1;
        s->run_first_slice[r] = whole ? 0 : layout.run_first[r];
        s->run_slices[r] = whole ? -1 : layout.run_slices[r];
        s->run_bytes[r] = 0;
        s->run_records[r].clear();
        const int32_t first_mb = whole ? 0 : layout.first_mb[layout.run_first[r]];
        const int32_t mbs = whole ? s->mbs : layout.run_mbs[r];
        if (s->is_field) {
            enc_field_prepare_run(codec, s->field, slot_ctx(s, r), first_mb, mbs);
            c->analysis.aq_handles[0] = analyser ? s->aq : nullptr;
        } else {
            enc_prepare_run(codec, slot_ctx(s, r), job.pic, job.info, first_mb, mbs);
        }
    }
    codec->slice.mb_array = nullptr;
    slice_context* slice = &s->ctx.slice;
    if (s->pairs) {
        // The next picture's set-up clears the records it finds there.
        codec->slice.mb_array_top_field = get_free_field_mb_info_array(codec);
        codec->slice.mb_array_bottom_field = get_free_field_mb_info_array(codec);
        if (!codec->slice.mb_array_top_field || !codec->slice.mb_array_bottom_field ||
            !ready_slot_pairs(codec, s, layout))
            return false;
    }
    if (s->run_count > 1) {
        if (!s->pairs) mark_slices(slice, layout, false);
        // The runs write their slices' records beside each other.
        if (!enc_grow_filter_records(&s->filters, layout.slice_count)) return false;
        s->filters.slices = layout.slice_count;
    }
    s->hold = coded_slice_get(&e->queue);
    if (!s->hold) return false;
    s->hold->hold = 1;
    s->hold->last_in_picture = -1;
    coded_slice_append(&e->queue, s->hold);
    return true;
}

// The source copy for the PSNR goes with the slot that measures it.
void take_psnr_source(enc_threading* t, enc_state* e, int32_t index) {
    enc_slot* s = t->slots[index];
    if (!s->psnr_source) return;
    std::swap(s->psnr_source, e->psnr.source);
    t->psnr_order[t->psnr_waiting++] = index;
}

// Submits the tasks of the loaded slot `index`, its end after task `after`
// (when not negative); the task that ends it, or -1 when out of memory.
int submit_slot(codec_context* codec, int32_t index, int after) {
    enc_threading* t = codec->enc->threads;
    enc_slot* s = t->slots[index];
    const slice_context* slice = &s->ctx.slice;
    uint16_t deps[ME_MAX_REFS];
    int dep_count = 0;
    std::fill(std::begin(s->ref_infos), std::end(s->ref_infos), nullptr);
    s->ref_count = 0;
    if (slice->slice_type != 0 && !s->job.skip) {
        s->ref_count = request_planes(codec, slice, s->is_field, s->ref_infos, s->builds, true,
                                      deps, &dep_count);
        if (s->ref_count < 0) {
            s->ref_count = 0;
            return -1;
        }
    }
    s->arg = {codec, index};
    int task = -1;
    if (s->run_count == 1 && after < 0) {
        task = codec_pool_submit(t->pool, deps, dep_count, 0, slot_task, &s->arg);
    } else {
        uint16_t ends[ENC_MAX_RUNS + 1];
        for (int32_t r = 0; r < s->run_count; ++r) {
            s->run_args[r] = {codec, index * ENC_MAX_RUNS + r};
            const int run =
                codec_pool_submit(t->pool, deps, dep_count, 0, slot_run_task, &s->run_args[r]);
            if (run < 0) return -1;
            ends[r] = static_cast<uint16_t>(run);
        }
        int end_count = s->run_count;
        if (after >= 0) ends[end_count++] = static_cast<uint16_t>(after);
        task = codec_pool_submit(t->pool, ends, end_count, 0, slot_end_task, &s->arg);
    }
    if (task < 0) return -1;
    t->slot_tasks[t->slot_task_count++] = static_cast<uint16_t>(task);
    s->busy = true;
    ++t->slots_busy;
    return task;
}

// Sets the picture nobody refers to up on the main contexts, as any picture,
// and hands it to slot `index`; false when none was started.
bool start_slot(codec_context* codec, int32_t index) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    enc_slot* s = t->slots[index];
    s->is_field = s->second = false;
    if (!begin_job(codec, &s->job)) return false;
    if (!load_slot(codec, index)) {
        t->failure = ENC_ERR_NO_MEMORY;
        return false;
    }
    take_psnr_source(t, e, index);
    // What the picture's end does apart from its slices happens now, in
    // coding order.
    enc_free_sei_list(&s->job.info->sei);
    codec->dpb.current = nullptr;
    enc_prune_input(codec);
    s->mark = enc_next_picture_mark(codec);
    if (submit_slot(codec, index, -1) < 0) {
        t->failure = ENC_ERR_NO_MEMORY;
        return false;
    }
    return true;
}

// Sets the field pair nobody refers to up on the main contexts, field by
// field, and hands each field to its slot (`first`, `second`). Nobody refers
// to the first field: the second is set up without storing it. The fields
// are coded beside each other; the second ends after the first. False when
// none was started.
bool start_field_slots(codec_context* codec, int32_t first, int32_t second) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    enc_field_job f;
    const int status = enc_field_pair_begin(codec, &f);
    if (status != ENC_OK) {
        if (status != ENC_ERR_NOTHING_TO_OUTPUT) t->failure = status;
        return false;
    }
    for (int k = 0; k < 2; ++k) {
        const int32_t index = k ? second : first;
        enc_slot* s = t->slots[index];
        const int begun = enc_field_begin(codec, &f, k);
        if (begun != ENC_OK) {
            codec->dpb.structure = 0;
            t->failure = begun;
            return false;
        }
        s->is_field = true;
        s->second = k == 1;
        s->field = f;
        s->job = enc_picture_job{f.field,  &s->field.field_info, f.skip, f.qp, f.bytes,
                                 f.before, f.au_marked};
        const bool loaded = load_slot(codec, index);
        // The frame's analyser is back in place for the next picture.
        e->analysis.aq_handles[0] = f.frame_aq;
        if (!loaded) {
            codec->dpb.structure = 0;
            t->failure = ENC_ERR_NO_MEMORY;
            return false;
        }
        // The field gets new samples: planes of its view are stale.
        if (enc_picture_info* planes = enc_field_info_of(codec, f.field)) planes->planes_valid = 0;
    }
    // The pair's end apart from its slices, in coding order.
    codec->dpb.structure = 0;
    take_psnr_source(t, e, second);
    enc_free_sei_list(&f.info->sei);
    codec->dpb.current = nullptr;
    enc_prune_input(codec);
    t->slots[first]->mark = 1;
    t->slots[second]->mark = enc_next_picture_mark(codec);
    const int ended = submit_slot(codec, first, -1);
    if (ended < 0 || submit_slot(codec, second, ended) < 0) {
        t->failure = ENC_ERR_NO_MEMORY;
        return false;
    }
    return true;
}

// A free slot other than `taken`, or -1; `tasks` slot tasks are to start.
int32_t free_slot(const enc_threading* t, int32_t taken = -1, int32_t tasks = 1) {
    if (t->slot_task_count + tasks > kMaxSlots) return -1;
    const int32_t* waiting = t->psnr_order + t->psnr_waiting;
    for (int32_t j = 0; j < t->slot_count; ++j)
        if (j != taken && !t->slots[j]->busy && std::find(t->psnr_order, waiting, j) == waiting)
            return j;
    return -1;
}

// The next picture whose type is still open, decided now: 1; 0 when none,
// -1 when its pre-analysis is still running (its end schedules again).
int decide_next(codec_context* codec) {
    enc_state* e = codec->enc;
    for (int32_t i = 0; i < e->input_count; ++i) {
        enc_picture_info* info = enc_info_of(codec, e->input[i]);
        if (info && !info->decided) {
            if (!info->measured) return -1;
            enc_decide_picture_type(codec, e->input[i], info->options);
            return 1;
        }
    }
    return 0;
}

int32_t measure_task(void* arg);

// The first waiting picture is measured: the next one may start (under the
// codec lock).
void pop_measured(enc_threading* t, enc_picture_info* info) {
    info->measured = 1;
    std::copy(t->to_measure + 1, t->to_measure + t->measure_count, t->to_measure);
    --t->measure_count;
    t->measuring = false;
}

// The next picture's pre-analysis onto a worker, unless one runs (under the
// codec lock). A full ring measures here instead.
void start_measure(codec_context* codec) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    while (!t->measuring && t->measure_count > 0) {
        t->measuring = true;
        t->measure_arg = {codec, 0};
        if (codec_pool_submit(t->pool, nullptr, 0, 0, measure_task, &t->measure_arg) >= 0) return;
        codec_picture* pic = t->to_measure[0];
        enc_picture_info* info = enc_info_of(codec, pic);
        pa_measure_picture(&e->pa, info->pa_index, pic->y, pic->luma_stride,
                           e->params.interlace_mode);
        pop_measured(t, info);
    }
}

// The first waiting picture's pre-analysis, off the caller's thread: its
// reduced picture, block motion and cost maps for the rate control. The
// caller queues further pictures meanwhile but touches neither this one nor
// its record.
int32_t measure_task(void* arg) {
    codec_context* codec = static_cast<task_arg*>(arg)->codec;
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    codec_picture* pic;
    enc_picture_info* info;
    {
        // The caller adds pictures to the store meanwhile.
        codec_lock_guard lock(t->pool);
        pic = t->to_measure[0];
        info = enc_info_of(codec, pic);
    }
    pa_measure_picture(&e->pa, info->pa_index, pic->y, pic->luma_stride, e->params.interlace_mode);
    // The rate control's histogram too, which it would take under the lock.
    const bool count = e->rc.new_picture && e->rc.luma_counts;
    if (count) e->rc.luma_counts(e->rc.state, pic->y, pic->luma_stride, info->luma_counts);
    codec_lock_guard lock(t->pool);
    info->counted = count ? 1 : 0;
    pop_measured(t, info);
    start_measure(codec);
    enc_schedule(codec);
    return 0;
}

// The slices of a macroblock-adaptive frame, counted in pairs, readied for
// runs beside each other: the frame's field views set up once for all runs
// (a run finds them ready). With more than one run every pair's four records
// carry its slice's word, and each run but the last gets the first source
// line of the pairs after its end, which the pair pre-test reads while the
// run beside codes them. False when out of memory.
bool ready_mbaff_runs(codec_context* codec, codec_picture* pic, slice_context* slice,
                      const slice_layout& layout, int32_t run_count, const int32_t* run_first_mb,
                      const int32_t* run_mbs, std::vector<uint8_t>* lines,
                      mb_analysis_ctx* const* analyses) {
    if (picture_init_fields(pic) != CODEC_OK) return false;
    if (run_count == 1) return true;
    mark_slices(slice, layout, true);
    const int32_t width_pairs = slice->pic_width >> 4, total = codec->mbs_per_unit;
    const size_t line = size_t(16) * width_pairs;
    try {
        lines->resize(line * size_t(run_count - 1));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t r = 0; r + 1 < run_count; ++r) {
        const int32_t end = run_first_mb[r] + run_mbs[r];
        uint8_t* copy = lines->data() + line * size_t(r);
        // One pair row's worth: each column once.
        for (int32_t pair = end; pair < std::min(end + width_pairs, total); ++pair) {
            const int32_t px = pair % width_pairs, pr = pair / width_pairs;
            std::memcpy(copy + 16 * px, pic->y + int64_t(32) * pr * pic->luma_stride + 16 * px, 16);
        }
        analyses[r]->run_edge_line = copy;
        analyses[r]->run_edge_pair = end;
    }
    return true;
}

// Splits the picture (or field) set up on the main contexts as `t->job` into
// its runs and submits their tasks and the closing task; false when out of
// memory.
bool submit_picture(codec_context* codec) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    const orvh_enc_params& p = e->params;
    const enc_picture_job& job = t->job;
    const slice_layout& layout = enc_picture_layout(e, *job.info);
    const int32_t total = codec->mbs_per_unit;
    t->run_count = t->runs > 1 ? layout.run_count : 1;
    if (t->run_count > 1) {
        e->filters.slices = layout.slice_count;
        if (!enc_grow_filter_records(&e->filters, layout.slice_count)) {
            t->failure = ENC_ERR_NO_MEMORY;
            return false;
        }
    }
    for (int32_t r = 0; r < t->run_count; ++r) {
        if (t->run_count == 1) {
            t->run_first_slice[r] = 0;
            t->run_slices[r] = -1;
            t->run_first_mb[r] = 0;
            t->run_mbs[r] = total;
        } else {
            t->run_first_slice[r] = layout.run_first[r];
            t->run_slices[r] = layout.run_slices[r];
            t->run_first_mb[r] = layout.first_mb[layout.run_first[r]];
            t->run_mbs[r] = layout.run_mbs[r];
        }
        t->run_bytes[r] = 0;
        t->run_records[r].clear();
        if (r > 0) load_thread_ctx(codec, t->ctx[r]);
        coding_ctx(codec, r).analysis->run_edge_line = nullptr;
        if (t->fields)
            enc_field_prepare_run(codec, t->field, coding_ctx(codec, r), t->run_first_mb[r],
                                  t->run_mbs[r]);
        else
            enc_prepare_run(codec, coding_ctx(codec, r), job.pic, job.info, t->run_first_mb[r],
                            t->run_mbs[r]);
    }
    if (enc_mbaff_frame(codec)) {
        mb_analysis_ctx* analyses[ENC_MAX_RUNS];
        for (int32_t r = 0; r < t->run_count; ++r) analyses[r] = coding_ctx(codec, r).analysis;
        if (!ready_reference_fields(codec, &codec->slice, e->analysis, job.skip) ||
            !ready_mbaff_runs(codec, job.pic, &codec->slice, layout, t->run_count, t->run_first_mb,
                              t->run_mbs, &t->run_edge_lines, analyses)) {
            t->failure = ENC_ERR_NO_MEMORY;
            return false;
        }
    } else if (t->run_count > 1) {
        mark_slices(&codec->slice, layout, false);
    }
    // Search planes of the references that have none yet, built beside each
    // other before the runs search them.
    uint16_t plane_tasks[ME_MAX_REFS];
    int plane_count = 0;
    const slice_context* slice = &codec->slice;
    std::fill(std::begin(t->ref_infos), std::end(t->ref_infos), nullptr);
    if (slice->slice_type != 0 && !job.skip &&
        request_planes(codec, slice, t->fields, t->ref_infos, t->builds, false, plane_tasks,
                       &plane_count) < 0) {
        t->failure = ENC_ERR_NO_MEMORY;
        return false;
    }
    // Pairs of macroblock-adaptive frames are deblocked pair row by pair row
    // at the picture's end.
    t->deblock_runs = (job.info->reference || p.calc_snr) && !enc_mbaff_frame(codec);
    uint16_t closing[ENC_MAX_RUNS + kMaxSlots];
    int closing_count = 0;
    // The pictures in slots search this picture's references: it is stored
    // once they are done.
    for (int32_t i = 0; i < t->slot_task_count; ++i) closing[closing_count++] = t->slot_tasks[i];
    t->slot_task_count = 0;
    int last_deblock = -1;
    for (int32_t r = 0; r < t->run_count; ++r) {
        t->run_args[r] = {codec, r};
        const int run =
            codec_pool_submit(t->pool, plane_tasks, plane_count, 0, run_task, &t->run_args[r]);
        if (run < 0) {
            // The ring holds one picture's tasks many times over.
            t->failure = ENC_ERR_NO_MEMORY;
            return false;
        }
        if (!t->deblock_runs) {
            closing[closing_count++] = static_cast<uint16_t>(run);
            continue;
        }
        const uint16_t deps[2] = {static_cast<uint16_t>(run), static_cast<uint16_t>(last_deblock)};
        last_deblock = codec_pool_submit(t->pool, deps, last_deblock >= 0 ? 2 : 1, 0, deblock_task,
                                         &t->run_args[r]);
        if (last_deblock < 0) {
            t->failure = ENC_ERR_NO_MEMORY;
            return false;
        }
    }
    if (t->deblock_runs) closing[closing_count++] = static_cast<uint16_t>(last_deblock);
    t->close_arg = {codec, 0};
    if (codec_pool_submit(t->pool, closing, closing_count, 0, close_task, &t->close_arg) < 0) {
        t->failure = ENC_ERR_NO_MEMORY;
        return false;
    }
    return true;
}

// Sets field `k` of the pair in flight up and submits its tasks; false when
// it failed.
bool start_field(codec_context* codec, int k) {
    enc_threading* t = codec->enc->threads;
    enc_field_job& f = t->field;
    const int status = enc_field_begin(codec, &f, k);
    if (status != ENC_OK) {
        codec->dpb.structure = 0;
        t->failure = status;
        return false;
    }
    t->job = enc_picture_job{};
    t->job.pic = f.field;
    t->job.info = &f.field_info;
    t->job.skip = f.skip;
    t->job.qp = f.qp;
    t->job.bytes = f.bytes;
    t->job.before = f.before;
    t->job.au_marked = f.au_marked;
    if (submit_picture(codec)) return true;
    enc_field_end(codec, &f, ENC_ERR_NO_MEMORY, false);
    codec->dpb.structure = 0;
    return false;
}

// The pair in flight's next step once a field's runs are closed (under the
// codec lock): the field's end, then the second field's tasks, or the
// pair's end. True while the pair goes on.
bool close_field(codec_context* codec, int status) {
    enc_threading* t = codec->enc->threads;
    enc_field_job& f = t->field;
    const int32_t bytes =
        enc_field_end(codec, &f, status < 0 ? status : t->job.bytes, t->deblock_runs);
    if (bytes < 0) {
        codec->dpb.structure = 0;
        if (t->failure == 0) t->failure = bytes;
    } else if (f.k == 0) {
        if (start_field(codec, 1)) return true;
    } else {
        enc_field_pair_end(codec, &f);
    }
    t->fields = false;
    return false;
}

// Sets the next frame up as a field pair and submits the first field's
// tasks; false when none can be started.
bool enc_start_field_tasks(codec_context* codec) {
    enc_threading* t = codec->enc->threads;
    const int status = enc_field_pair_begin(codec, &t->field);
    if (status == ENC_ERR_NOTHING_TO_OUTPUT) return false;
    if (status != ENC_OK) {
        t->failure = status;
        return false;
    }
    t->busy = true;
    t->fields = true;
    if (start_field(codec, 0)) return true;
    t->fields = false;
    return false;
}

// Sets the picture up and submits its tasks; false when no picture can be
// started.
bool start_picture(codec_context* codec) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    if (enc_codes_field_pairs(e)) return enc_start_field_tasks(codec);
    if (!begin_job(codec, &t->job)) return false;
    const enc_picture_job& job = t->job;
    t->busy = true;
    if (e->er_ready)
        er_begin_picture(&e->er, job.info->type == 2, e->expected_loss, e->region_height,
                         job.info->reference && !job.skip);
    return submit_picture(codec);
}

}  // namespace

codec_pool* enc_pool(const codec_context* codec) {
    const enc_threading* t = threads_of(codec);
    return t ? t->pool : nullptr;
}

int enc_thread_ctx_init(codec_context* codec, enc_thread_ctx* t) {
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    *t = enc_thread_ctx{};
    const int32_t width = codec->dpb.width, height = codec->dpb.height;
    if (slice_ctx_alloc(&t->slice, width, height, width) != CODEC_OK) return ENC_ERR_NO_MEMORY;
    t->slice.mb_src_buf = t->state.src_mb;
    if (p.interlace_mode == 3 && alloc_mbaff_row_info(&t->slice) != CODEC_OK) {
        enc_thread_ctx_free(codec, t);
        return ENC_ERR_NO_MEMORY;
    }
    t->me = me_init(p, enc_me_records(p), e->kernels);
    if (!t->me) {
        enc_thread_ctx_free(codec, t);
        return ENC_ERR_NO_MEMORY;
    }
    // Error resilience codes the picture as one run, on the main contexts.
    mb_analysis_init(&t->analysis, e->kernels, p.me_sad_type,
                     static_cast<uint32_t>(p.high_compression_mode), t->me, nullptr,
                     e->refs_per_mb);
    t->analysis.bm_results = e->analysis.bm_results;
    t->coder = e->coder;
    mb_rd_configure(&t->analysis, &t->coder, p.rd_enable_i, p.rd_enable_p, p.rd_enable_b);
    return ENC_OK;
}

void enc_thread_ctx_free(codec_context* codec, enc_thread_ctx* t) {
    enc_state* e = codec->enc;
    if (t->segment && e->rc.free_segment) e->rc.free_segment(t->segment);
    me_free(t->me);
    slice_ctx_free(&t->slice);
    *t = enc_thread_ctx{};
}

int enc_init_threads(codec_context* codec) {
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    if (p.mt_disable) return ENC_OK;
    // One run per picture and nothing in slots: the workers would only code
    // each picture in turn while the caller waits, handing the picture's
    // state from core to core. The caller's thread codes the same stream
    // for less.
    const int32_t runs = run_count_for(e);
    const int32_t slots = slot_count_for(e, codec_pool_threads_for(p.mt_num_threads));
    if (runs == 1 && slots == 0) return ENC_OK;
    auto* t = new (std::nothrow) enc_threading;
    if (!t) return ENC_ERR_NO_MEMORY;
    codec_pool_settings settings{};
    settings.thread_count = p.mt_num_threads;
    if (codec_pool_create(&t->pool, &settings, codec, nullptr) != 0) {
        // Without workers the encoder codes on the caller's thread.
        delete t;
        return ENC_OK;
    }
    e->threads = t;
    t->measure_on_workers = codec_pool_thread_count(t->pool) >= 2;
    t->runs = runs;
    for (slice_layout& layout : e->layouts) layout_split_threads(&layout, t->runs);
    for (int32_t r = 1; r < t->runs; ++r) {
        t->ctx[r] = new (std::nothrow) enc_thread_ctx;
        if (!t->ctx[r] || enc_thread_ctx_init(codec, t->ctx[r]) != ENC_OK) {
            delete t->ctx[r];
            t->ctx[r] = nullptr;
            enc_stop_threads(codec);
            return ENC_ERR_NO_MEMORY;
        }
    }
    const int32_t width = codec->dpb.width, height = codec->dpb.height;
    const int32_t slot_runs = t->runs > 1 ? e->layouts[2].run_count : 1;
    for (int32_t j = 0; j < slots; ++j) {
        auto* s = new (std::nothrow) enc_slot{};
        if (s) t->slots[t->slot_count++] = s;
        if (s) s->contexts[0] = &s->ctx;
        bool made = s && enc_thread_ctx_init(codec, &s->ctx) == ENC_OK;
        for (int32_t r = 1; made && r < slot_runs; ++r) {
            s->contexts[r] = new (std::nothrow) enc_thread_ctx;
            made = s->contexts[r] && enc_thread_ctx_init(codec, s->contexts[r]) == ENC_OK;
        }
        // Field pictures take the QPs of a field's analyser.
        const int32_t aq_height = enc_codes_field_pairs(e) ? height / 2 : height;
        if (!made || (e->aq && !(s->aq = aq_create(width, aq_height))) ||
            (e->psnr.source && (!(s->psnr_source = picture_alloc(width, height, 0)) ||
                                deblock_open(&s->deblock, width) != 0))) {
            enc_stop_threads(codec);
            return ENC_ERR_NO_MEMORY;
        }
    }
    return ENC_OK;
}

void enc_stop_threads(codec_context* codec) {
    enc_state* e = codec->enc;
    enc_threading* t = e ? e->threads : nullptr;
    if (!t) return;
    codec_pool_destroy(t->pool);
    for (int32_t r = 0; r < t->runs; ++r) {
        recycle_records(e, &t->run_records[r]);
        if (!t->ctx[r]) continue;
        enc_thread_ctx_free(codec, t->ctx[r]);
        delete t->ctx[r];
    }
    for (int32_t j = 0; j < t->slot_count; ++j) {
        enc_slot* s = t->slots[j];
        recycle_records(e, &s->records);
        s->ctx.slice.mb_array = nullptr;
        enc_thread_ctx_free(codec, &s->ctx);
        for (int32_t r = 1; r < ENC_MAX_RUNS && s->contexts[r]; ++r) {
            recycle_records(e, &s->run_records[r]);
            enc_thread_ctx_free(codec, s->contexts[r]);
            delete s->contexts[r];
        }
        recycle_records(e, &s->run_records[0]);
        aq_free(s->aq);
        picture_free(s->psnr_source, nullptr);
        deblock_close(&s->deblock);
        delete s;
    }
    for (slice_layout& layout : e->layouts) layout_split_threads(&layout, 1);
    e->threads = nullptr;
    delete t;
}

void enc_schedule(codec_context* codec) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    while (!t->busy && t->failure == 0) {
        if (t->slots_busy == 0) {
            t->slot_task_count = 0;
            t->building_count = 0;
        }
        // As the single-threaded encoder does: code what can be coded, and
        // decide the type of the next picture only when nothing can.
        const int32_t index = enc_pick_picture(codec);
        if (index >= 0) {
            const enc_picture_info* info = enc_info_of(codec, e->input[index]);
            if (t->slot_count > 0 && info && !info->reference) {
                // A slot's end schedules again when none is free now.
                if (enc_codes_field_pairs(e)) {
                    const int32_t first = free_slot(t, -1, 2);
                    const int32_t second = first < 0 ? -1 : free_slot(t, first, 2);
                    if (second < 0 || !start_field_slots(codec, first, second)) return;
                    continue;
                }
                const int32_t slot = free_slot(t);
                if (slot < 0 || !start_slot(codec, slot)) return;
                continue;
            }
            if (!start_picture(codec)) return;
            continue;
        }
        const int decided = decide_next(codec);
        if (decided > 0) continue;
        if (decided < 0) return;
        if (t->flush_pending) {
            t->flush_pending = false;
            enc_flush_input(codec);
            continue;
        }
        return;
    }
}

int enc_threaded_set_frame(codec_context* codec, codec_picture* pic, const int32_t* options) {
    enc_threading* t = codec->enc->threads;
    const int status = enc_queue_input(codec, pic, options, true, t->measure_on_workers);
    if (status != ENC_OK) return status;
    if (!enc_info_of(codec, pic)->measured) {
        t->to_measure[t->measure_count++] = pic;
        start_measure(codec);
    }
    enc_schedule(codec);
    return status;
}

void enc_threaded_flush(codec_context* codec) {
    codec->enc->threads->flush_pending = true;
    enc_schedule(codec);
}

enc_coded_slice* enc_threaded_take(codec_context* codec, int* status) {
    enc_state* e = codec->enc;
    enc_threading* t = e->threads;
    *status = ENC_ERR_NOTHING_TO_OUTPUT;
    // Units before a picture's slices (parameter sets, SEI) leave with them.
    bool slice_ready = false;
    // Nothing behind the stand-in of a picture still in its slot leaves.
    for (const enc_coded_slice* r = e->queue.head; r && !slice_ready && !r->hold; r = r->next)
        slice_ready = r->last_in_picture >= 0;
    if (!slice_ready) {
        if (t->failure != 0 && !t->busy && t->slots_busy == 0) *status = t->failure;
        return nullptr;
    }
    enc_coded_slice* record = coded_slice_pop(&e->queue);
    if (record && record->picture && record->last_in_picture >= 2) {
        e->last_coded = record->picture;
        e->last_coded_number = record->picture_number;
    }
    return record;
}

void enc_threads_use_slots(bool on) { slots_wanted = on; }

int32_t enc_threaded_runs(const codec_context* codec) {
    const enc_threading* t = threads_of(codec);
    return t ? t->runs : 1;
}

int32_t enc_threaded_busy(const codec_context* codec) {
    const enc_threading* t = threads_of(codec);
    return t ? (t->busy ? 1 : 0) + t->slots_busy : 0;
}

}  // namespace vcodec
