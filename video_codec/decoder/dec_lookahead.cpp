#include "video_codec/decoder/dec_lookahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "video_codec/common/codec_event.h"
#include "video_codec/common/codec_pool.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/predict/scaling.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/decoder/cabac_readers.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/dec_threads.h"
#include "video_codec/decoder/dec_threads_impl.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/slice.h"
#include "video_codec/decoder/slice_data.h"
#include "video_codec/decoder/status.h"

namespace vcodec {

namespace {

// Slots for parses ahead. Pictures alternate (dec_lookahead_slice), so one
// is in use at a time.
constexpr int kSlots = 1;

}  // namespace

struct dec_lookahead_slot {
    // The caller's; the task reads them once started.
    enum Use { kFree, kParsing, kTaken } use = kFree;
    const orvh_nal_unit* unit = nullptr;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    const sps_record* sps = nullptr;
    const pps_record* pps = nullptr;
    slice_header header{};
    pred_weight_record weights{};
    bit_reader after_header{};  // where the header ended
    // What the parse assumed of the set-up (the task changes the QP and
    // more of its context as it goes).
    uint32_t present = 0;  // list-0 entries there
    int32_t slice_type = 0, num_ref_l0 = 0, slice_num = 0, qp = 0;
    int32_t pic_width = 0, frame_height = 0;
    int32_t width = 0, total = 0;
    slice_context slice{};  // own buffers; its MB array moves to the picture when taken
    dec_slice_state state{};
    mb_info* mb_array = nullptr;  // the slot's MB array while not taken
    codec_picture* list0[CODEC_MAX_REFS] = {};
    codec_picture* list1[CODEC_MAX_REFS] = {};
    codec_picture present_mark{};  // stands for an entry that is there (never read)
    parsed_mb* records = nullptr;
    int32_t capacity = 0;

    // Task -> caller.
    alignas(64) std::atomic<int32_t> parsed{0};
    std::atomic<bool> done{false};
    // Set under `exit_mutex`, with `exit_cond`: a waiter that takes the
    // mutex and sees it knows the task has let go of the slot.
    std::atomic<bool> exited{true};
    std::atomic<bool> stop{false};
    std::atomic<bool> caller_sleeps{false};
    int32_t end_status = 0;  // published by `done`
    codec_event event;
    std::mutex exit_mutex;
    std::condition_variable exit_cond;
};

struct dec_lookahead {
    dec_lookahead_slot slots[kSlots];
    // The slice set up last, while it has not been decoded.
    const orvh_nal_unit* unit = nullptr;
    bit_reader reader{};               // after its header
    codec_context* scratch = nullptr;  // header parses that change nothing of the caller's
};

namespace {

dec_lookahead* state_of(const codec_context* codec) {
    return codec->dec != nullptr ? codec->dec->lookahead : nullptr;
}

void wake_caller(dec_lookahead_slot* s) {
    if (s->caller_sleeps.load(std::memory_order_seq_cst)) s->event.set();
}

int32_t lookahead_task(void* arg) {
    auto* s = static_cast<dec_lookahead_slot*>(arg);
    slice_context* slice = &s->slice;
    mb_decoder* md = s->state.mb;
    bit_reader* br = &s->state.reader;
    md->br = br;
    int addr = 0;
    // As decode_slice_data starts a slice.
    if (slice_init_entropy_readers(md, s->pps, s->sps, &s->header) != 0) {
        addr = s->total;
    } else {
        if (s->pps->entropy_coding_mode_flag) cabac_start_slice(slice, &s->header);
        slice->mbaff_frame_flag = 0;
        slice->error = 0;
        md->skip_run_left = -1;
        std::memset(slice->unavail_nb_ctx, 0, sizeof(mb_entropy_info));
        std::memset(slice->unavail_nb_ctx->intra_modes, -1,
                    sizeof slice->unavail_nb_ctx->intra_modes);
    }
    // The caller's parse (parse_task of dec_threads.cpp) for a picture's
    // first slice: nothing in the picture was decoded before.
    int32_t n = 0;
    while (addr < s->total && !s->stop.load(std::memory_order_relaxed)) {
        mb_info* mb = enter_mb_entropy_rows(slice, addr, s->width);
        parsed_mb& rec = s->records[n];
        rec.addr = addr;
        slice->cur_mb = mb;
        slice->mb_addr = addr;
        mb->field_mb = 0;
        decode_mb_parsed(mb, slice, md->coef, &rec);
        if ((addr + 1) % s->width == 0) {
            s->parsed.store(++n, std::memory_order_seq_cst);
            wake_caller(s);
        } else {
            s->parsed.store(++n, std::memory_order_release);
        }
        if (rec.status != 0) break;
        if (md->readers.end_of_slice(slice)) break;
        ++addr;
    }
    s->end_status = addr >= s->total ? MB_ERR_SLICE_OVERRUN : br->status;
    s->done.store(true, std::memory_order_seq_cst);
    wake_caller(s);
    // Nothing of the slot is touched after this.
    std::lock_guard<std::mutex> lock(s->exit_mutex);
    s->exited.store(true, std::memory_order_release);
    s->exit_cond.notify_one();
    return 0;
}

// Waits until the slot's task has ended (it was submitted).
// It sleeps rather than yields: a task held off its processor between the
// end of its parse and its exit would otherwise keep the caller spinning.
void wait_exit(dec_lookahead_slot* s) {
    for (int spins = 0; spins < kSpins && !s->exited.load(std::memory_order_acquire); ++spins)
        spin_pause();
    // Taken even when it was seen set: the task may still hold the mutex.
    std::unique_lock<std::mutex> lock(s->exit_mutex);
    s->exit_cond.wait(lock, [s] { return s->exited.load(std::memory_order_acquire); });
}

// A slot not taken: its parse is stopped, waited for and forgotten.
void drop(dec_lookahead_slot* s) {
    if (s->use == dec_lookahead_slot::kFree) return;
    s->stop.store(true, std::memory_order_relaxed);
    wait_exit(s);
    s->use = dec_lookahead_slot::kFree;
    s->unit = nullptr;
}

void slot_free(dec_lookahead_slot* s) {
    mb_decoder_destroy(s->state.mb);
    s->state.mb = nullptr;
    aligned_free(s->mb_array);
    s->mb_array = nullptr;
    slice_ctx_free(&s->slice);
    aligned_free(s->records);
    s->records = nullptr;
    s->capacity = 0;
    std::free(s->header.mmco);
    s->header.mmco = nullptr;
    s->header.mmco_capacity = 0;
}

// The slot's buffers for pictures of the caller's size; false without memory.
bool slot_prepare(dec_lookahead_slot* s, codec_context* codec) {
    const slice_context* main = &codec->slice;
    slice_context* own = &s->slice;
    const int fit =
        slice_ctx_fit(own, main, main->cur_pic != nullptr ? main->cur_pic->luma_stride : 0);
    if (fit < 0) return false;
    if (fit > 0) {
        aligned_free(s->mb_array);
        s->mb_array = nullptr;
    }
    const int cols = main->pic_width / 16, rows = main->frame_height / 16;
    // Its links lead to the caller's unavailable record: the array may take
    // the place of one of the store's.
    if (s->mb_array == nullptr) s->mb_array = mb_info_array_alloc(rows, cols, main->unavail_mb);
    if (s->mb_array == nullptr) return false;
    if (s->capacity < cols * rows) {
        aligned_free(s->records);
        s->capacity = 0;
        s->records = static_cast<parsed_mb*>(
            aligned_malloc(sizeof(parsed_mb) * static_cast<size_t>(cols * rows)));
        if (s->records == nullptr) return false;
        s->capacity = cols * rows;
    }
    if (s->state.mb == nullptr) s->state.mb = mb_decoder_create();
    return s->state.mb != nullptr;
}

// The queued NAL unit after the one being decoded, or null.
const orvh_nal_unit* next_queued(const dec_state* dec) {
    if (dec->queue != nullptr)
        return dec->queue->head != nullptr ? &dec->queue->head->unit : nullptr;
    const nal_ring& r = dec->ring;
    if (r.slots == nullptr || r.read == r.write) return nullptr;
    return r.slots[r.read & r.mask];
}

// Parses the header of `unit` into the slot without touching the caller's
// state; false unless it is the first slice of a new reference picture of
// kind P or I with the active parameter sets, of a frame of one slice group.
bool parse_next_header(dec_lookahead* la, dec_lookahead_slot* s, codec_context* codec,
                       const orvh_nal_unit* unit) {
    if (unit->data == nullptr || unit->size < 2) return false;
    const int type = unit->data[0] & 0x1F;
    const int nal_ref_idc = (unit->data[0] >> 5) & 3;
    if ((type != 1 && type != 5) || nal_ref_idc == 0) return false;
    codec_context* scratch = la->scratch;
    std::memcpy(scratch->sps, codec->sps, sizeof scratch->sps);
    std::memcpy(scratch->pps, codec->pps, sizeof scratch->pps);
    scratch->active_sps = codec->active_sps;
    scratch->active_pps = codec->active_pps;
    scratch->mbs_per_unit = codec->mbs_per_unit;
    scratch->dec = codec->dec;
    scratch->scaling_tables_build = nullptr;
    scratch->slice_group_map_build = nullptr;
    slice_header* h = &s->header;
    h->idr_flag = type == 5 ? 1 : 0;
    bit_reader br;
    bitreader_init(&br, unit->data + 1, unit->size - 1);
    if (parse_slice_header(scratch, unit, &br, h, &s->weights) != 0) return false;
    const sps_record* sps = codec->active_sps;
    const pps_record* pps = codec->active_pps;
    if (scratch->active_sps != sps || scratch->active_pps != pps) return false;
    if (h->redundant_pic_cnt != 0 || h->first_mb_in_slice != 0 || h->field_pic_flag ||
        h->slice_type == 1 || h->slice_type > 2 || pps->num_slice_groups != 1 ||
        !sps->frame_mbs_only_flag || sps->mb_adaptive_frame_field_flag)
        return false;
    if (!first_slice_of_new_picture(codec->cur_header, h, sps)) return false;
    s->after_header = br;
    s->sps = sps;
    s->pps = pps;
    return true;
}

// Starts the parse of the next queued NAL unit in a free slot when it is the
// first slice of the next reference picture.
void start_next(dec_lookahead* la, codec_context* codec) {
    dec_state* dec = codec->dec;
    const orvh_nal_unit* unit = next_queued(dec);
    if (unit == nullptr) return;
    dec_lookahead_slot* s = nullptr;
    for (dec_lookahead_slot& slot : la->slots) {
        if (slot.use != dec_lookahead_slot::kFree && slot.unit == unit) return;
        if (slot.use == dec_lookahead_slot::kFree && s == nullptr) s = &slot;
    }
    if (s == nullptr || codec->active_sps == nullptr || codec->active_pps == nullptr) return;
    const slice_context* main = &codec->slice;
    if (main->pic_width != 16 * codec->active_sps->pic_width_in_mbs ||
        main->frame_height != 16 * codec->active_sps->frame_height_in_mbs)
        return;
    if (!parse_next_header(la, s, codec, unit) || !slot_prepare(s, codec)) return;
    const slice_header* h = &s->header;
    // The slice context as the set-up of a first slice leaves it: the
    // caller's for this picture, with the next slice's kind, QP and list 0.
    slice_context* own = &s->slice;
    slice_ctx_copy(own, main);
    // Dequantisation tables of the sets (the caller builds its own only
    // once it decodes its slice).
    build_level_scale(la->scratch);
    slice_ctx_load_quant_tables(own, &la->scratch->slice);
    own->mb_array = s->mb_array;
    clear_mb_slice_ids(own);
    own->cur_pic = nullptr;
    own->cur_mb = own->mb_array;
    own->structure = 0;
    own->slice_type = h->slice_type == 0 ? 1 : 0;
    own->num_ref_l0 = static_cast<int8_t>(
        h->slice_type == 0 ? std::min<int>(h->num_ref_idx_l0_active, CODEC_MAX_REFS) : 0);
    own->num_ref_l1 = 0;
    // The next picture's list 0 after this one is marked: every active entry
    // there (the list building repeats its first entry when it runs short).
    s->present = 0;
    for (int i = 0; i < CODEC_MAX_REFS; ++i) {
        const bool there = i < own->num_ref_l0;
        s->list0[i] = there ? &s->present_mark : nullptr;
        s->list1[i] = nullptr;
        if (there) s->present |= 1u << i;
    }
    own->ref_list[0] = s->list0;
    own->ref_list[1] = s->list1;
    own->pic_height = main->frame_height;
    own->blk_offset = own->blk_offset_frame;
    slice_init_params(own, 0, h->slice_qp, 0, s->pps);
    s->slice_type = own->slice_type;
    s->num_ref_l0 = own->num_ref_l0;
    s->slice_num = own->slice_num;
    s->qp = own->qp;
    s->pic_width = own->pic_width;
    s->frame_height = own->frame_height;
    own->direct_8x8_inference_flag = main->direct_8x8_inference_flag;
    own->mb_adaptive_frame_field_flag = main->mb_adaptive_frame_field_flag;
    own->sps_mbaff_flag = 0;
    own->unavail_mb = main->unavail_mb;
    own->dec = &s->state;
    own->enc = nullptr;
    s->state.reader = s->after_header;
    s->state.first_mb = 0;
    s->state.mb_skip_run = -1;
    s->state.mbs_decoded = 0;
    s->width = main->pic_width / 16;
    s->total = s->width * (main->frame_height / 16);
    s->unit = unit;
    s->data = unit->data;
    s->size = unit->size;
    s->parsed.store(0, std::memory_order_relaxed);
    s->done.store(false, std::memory_order_relaxed);
    s->stop.store(false, std::memory_order_relaxed);
    s->exited.store(false, std::memory_order_seq_cst);
    if (codec_pool_submit(dec_threads_pool(codec), nullptr, 0, 0, lookahead_task, s) < 0) {
        s->exited.store(true, std::memory_order_relaxed);
        return;
    }
    s->use = dec_lookahead_slot::kParsing;
}

// The slice just set up is the one `s` parsed, with everything the parse
// read as the set-up has it.
bool holds(const dec_lookahead_slot* s, codec_context* codec, const orvh_nal_unit* unit,
           const bit_reader* br) {
    const slice_context* slice = &codec->slice;
    const slice_header* h = codec->cur_header;
    const dec_state* dec = codec->dec;
    if (s->unit != unit || s->data != unit->data || s->size != unit->size) return false;
    if (s->sps != codec->active_sps || s->pps != codec->active_pps) return false;
    // The picture's first slice, its header read to the same place.
    if (dec->slice_count != 1 || dec->decoded_mbs != 0 || h->first_mb_in_slice != 0 ||
        h->slice_type != s->header.slice_type || h->slice_qp != s->header.slice_qp ||
        h->cabac_init_idc != s->header.cabac_init_idc || br->cur != s->after_header.cur ||
        br->used_bits != s->after_header.used_bits || br->status != 0)
        return false;
    if (slice->mb_array == nullptr || slice->pic_width != s->pic_width ||
        slice->frame_height != s->frame_height || slice->structure != 0 || slice->sps_mbaff_flag ||
        slice->slice_type != s->slice_type || slice->num_ref_l0 != s->num_ref_l0 ||
        slice->slice_num != s->slice_num || slice->qp != s->qp || slice->pps != s->pps)
        return false;
    uint32_t present = 0;
    for (int i = 0; i < slice->num_ref_l0; ++i)
        if (slice->ref_list[0] != nullptr && slice->ref_list[0][i] != nullptr) present |= 1u << i;
    return present == s->present;
}

// The parsed MB array takes the place of the picture's in the store's pool
// (the slot keeps the picture's for its next parse); false when the
// picture's is not one of the pool's.
bool exchange_mb_array(dec_lookahead_slot* s, codec_context* codec) {
    dpb_context* dpb = &codec->dpb;
    mb_info* picture_array = codec->slice.mb_array;
    for (int i = 0; i < dpb->num_all_mb_arrays; ++i) {
        if (dpb->all_mb_arrays[i] != picture_array) continue;
        dpb->all_mb_arrays[i] = s->mb_array;
        codec->slice.mb_array = s->mb_array;
        s->mb_array = picture_array;
        return true;
    }
    return false;
}

}  // namespace

void dec_lookahead_slice(codec_context* codec, const orvh_nal_unit* unit, const bit_reader* br) {
    dec_state* dec = codec->dec;
    // Only when asked for (so far it does not make decoding faster), and
    // with a worker left for the reconstruction.
    if (!(dec->settings.flags & ORVH_DEC_THREAD_AHEAD) || !dec_threads_active(codec) ||
        dec->settings.worker_count < 2)
        return;
    dec_lookahead* la = dec->lookahead;
    if (la == nullptr) {
        la = new (std::nothrow) dec_lookahead;
        if (la == nullptr) return;
        la->scratch = static_cast<codec_context*>(std::calloc(1, sizeof(codec_context)));
        if (la->scratch == nullptr) {
            delete la;
            return;
        }
        dec->lookahead = la;
    }
    la->unit = unit;
    la->reader = *br;
    // Pictures alternate: one parsed ahead while the caller parses the one
    // before it, then the caller parses the next while the one parsed
    // ahead is reconstructed. A second parse ahead of one that is still
    // being read would leave the caller waiting and take the worker the
    // reconstruction needs.
    for (const dec_lookahead_slot& s : la->slots)
        if (s.use == dec_lookahead_slot::kParsing && s.unit == unit) return;
    // Only a picture that is decoded on the caller's thread is followed.
    const sps_record* sps = codec->active_sps;
    const pps_record* pps = codec->active_pps;
    if (!dec_job_open(codec) && sps != nullptr && pps != nullptr && sps->frame_mbs_only_flag &&
        !sps->mb_adaptive_frame_field_flag && pps->num_slice_groups == 1)
        start_next(la, codec);
}

dec_lookahead_slot* dec_lookahead_take(codec_context* codec) {
    dec_lookahead* la = state_of(codec);
    if (la == nullptr || la->unit == nullptr) return nullptr;
    const orvh_nal_unit* unit = la->unit;
    la->unit = nullptr;
    for (dec_lookahead_slot& s : la->slots) {
        if (s.use != dec_lookahead_slot::kParsing || s.unit != unit) continue;
        if (holds(&s, codec, unit, &la->reader) && exchange_mb_array(&s, codec)) {
            s.use = dec_lookahead_slot::kTaken;
            return &s;
        }
        drop(&s);
    }
    return nullptr;
}

const parsed_mb* dec_lookahead_record(dec_lookahead_slot* s, int32_t n) {
    for (int spins = 0;; ++spins) {
        const bool done = s->done.load(std::memory_order_acquire);
        if (s->parsed.load(std::memory_order_acquire) > n) return &s->records[n];
        if (done) return nullptr;
        if (spins < kSpins) {
            spin_pause();
            continue;
        }
        s->caller_sleeps.store(true, std::memory_order_seq_cst);
        if (s->parsed.load(std::memory_order_seq_cst) <= n &&
            !s->done.load(std::memory_order_seq_cst))
            s->event.wait_for(kPollMs);
        s->caller_sleeps.store(false, std::memory_order_relaxed);
    }
}

int32_t dec_lookahead_finish(dec_lookahead_slot* s, int32_t used, slice_context* slice) {
    s->stop.store(true, std::memory_order_relaxed);
    wait_exit(s);
    const int32_t parsed = s->parsed.load(std::memory_order_acquire);
    slice_context* own = &s->slice;
    // Parsed but never handed over: as if the caller's parse had not got
    // there.
    for (int32_t i = used; i < parsed; ++i) own->mb_array[s->records[i].addr].slice_num = -1;
    slice->cur_mb = own->cur_mb;
    slice->mb_addr = own->mb_addr;
    slice->qp = own->qp;
    slice->error = own->error;
    s->use = dec_lookahead_slot::kFree;
    s->unit = nullptr;
    return used == parsed ? s->end_status : 0;
}

void dec_lookahead_unit_done(codec_context* codec, const orvh_nal_unit* unit) {
    dec_lookahead* la = state_of(codec);
    if (la == nullptr) return;
    for (dec_lookahead_slot& s : la->slots)
        if (s.use == dec_lookahead_slot::kParsing && s.unit == unit) drop(&s);
    if (la->unit == unit) la->unit = nullptr;
}

void dec_lookahead_drop_all(codec_context* codec) {
    dec_lookahead* la = state_of(codec);
    if (la == nullptr) return;
    for (dec_lookahead_slot& s : la->slots) {
        if (s.use == dec_lookahead_slot::kFree) continue;
        s.stop.store(true, std::memory_order_relaxed);
        wait_exit(&s);
        s.use = dec_lookahead_slot::kFree;
        s.unit = nullptr;
    }
    la->unit = nullptr;
}

void dec_lookahead_free(codec_context* codec) {
    dec_lookahead* la = state_of(codec);
    if (la == nullptr) return;
    dec_lookahead_drop_all(codec);
    for (dec_lookahead_slot& s : la->slots) slot_free(&s);
    std::free(la->scratch);
    delete la;
    codec->dec->lookahead = nullptr;
}

}  // namespace vcodec
