#include "video_codec/decoder/dec_slice_tasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "video_codec/common/codec_pool.h"
#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/dec_threads.h"
#include "video_codec/decoder/dec_threads_impl.h"
#include "video_codec/decoder/dec_way_trial.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/nal.h"
#include "video_codec/decoder/slice.h"
#include "video_codec/decoder/slice_data.h"
#include "video_codec/decoder/status.h"

namespace vcodec {

namespace {

// Slices held back at most: a picture of more is committed in parts.
constexpr int kMaxHeld = 64;

// Whether holding slices back pays is measured over runs of pictures, all
// held or none: where slices are short, the workers' wake-ups and cold
// caches cost what their hands save. A run's time is the caller's from its
// first picture's start to the start of the picture after its last, with
// whatever the workers do meanwhile for pictures nobody refers to (they take
// the same workers). The pictures and caches one way leaves in the workers'
// hands slow the caller alone for a long while, so the runs are long and the
// caller's way is measured first: the trials take two runs each way in turns
// and count the second; a retrial takes two runs, the first after 128
// pictures. Holding takes every worker: it is kept only when it makes the
// caller's time at least a quarter shorter.
constexpr int kHoldRun = 8;
constexpr way_trial::shape kHoldShape{
    .gain = 1.25, .trials = 4, .caller_first = true, .retry_run = 2, .retry_every = 16};
// The first pictures are decoded without holding, outside the trials: the
// hand-over's own trials start on them and end within the first run, which
// is not counted.
constexpr int kHoldWarmUp = 4;

}  // namespace

// One slice held back, and the context it decodes in (reused).
struct slice_runner {
    picture_job job;  // its codec and slice context; `adopted` holds the slice
    slice_batch* batch = nullptr;
    std::vector<mmco_entry> mmco;  // the header's marking commands
    std::vector<uint8_t> unit;     // the NAL unit, dispatched again after a completion
    int32_t time_a = 0, time_b = 0;
    int32_t first_mb = 0;
    int64_t log_mark = 0;  // the output timeline's mark after its unit
    bool failed = false;   // the set-up failed: nothing to decode
    // Set by whoever decodes it; read by the caller once `done`.
    int32_t bound = 0;  // the next slice's first macroblock
    int32_t count = 0, new_positions = 0, status = 0, qp_sum = 0;
    bool hit_bound = false;
    bool submitted = false;
    // Set up by the caller before the chain may look at it: the filter
    // records known then, and whether the settings let the picture be
    // deblocked.
    int32_t num_recs = 0;
    bool deblock_allowed = false;
    // Decoded once, by whoever takes it first: its task, or the caller that
    // waits for it (0: free to take). A task that finds it taken (or left
    // from an earlier slice of the runner) does nothing.
    std::atomic<int> claim{1};
    bool done = false;  // under the batch's mutex
    // Under the batch's mutex: the slice was decoded (not dropped), and the
    // chain took its deblocking over.
    bool decoded = false;
    bool chained = false;
};

struct slice_batch {
    std::unique_ptr<slice_runner> runners[kMaxHeld];
    int held = 0;         // runners[0, held) hold the slices held back
    int committed = 0;    // of those, committed
    int last_slice = -1;  // the last one to decode (its end is not known yet)
    // The open picture's slices so far all went through here; every
    // macroblock from `floor` on is undecoded.
    bool picture_ok = false;
    int32_t floor = 0;
    int32_t picture = -1;         // the open picture's pictures_begun when looked at last
    int32_t picture_slices = 0;   // slices of that picture so far
    int32_t previous_slices = 0;  // and of the picture before it
    bool replaying = false;
    bool last_pending = false;  // the unit handed on last was held back
    int32_t last_status = 0;
    std::mutex mutex;
    std::condition_variable finished;
    // The deblocking chain: slice i is deblocked once it is decoded and the
    // slices before it are, by whichever thread finished the last of the two
    // (under `mutex` but the filtering). It stops at a slice it cannot take
    // (failed, damaged, one that ran into the next); the caller deblocks
    // from there on as it commits.
    int chain_end = 0;          // runners[0, chain_end) are set up
    int chain_next = 0;         // the next one to deblock
    bool chain_busy = false;    // a thread filters `chain_next`
    bool chain_stopped = true;  // the caller deblocks from `chain_next` on
    int32_t chain_up_to = 0;    // the picture's deblocked_up_to as the chain leaves it
    // The picture's filter records and reference ids as the slices were set
    // up (the caller's tables move when they grow); sized at the batch's
    // start for the slices it may hold, written only past what the chain
    // reads.
    std::vector<slice_filter_rec> recs;
    std::vector<slice_ref_ids> ids;
    int32_t recs_count = 0;
    deblock_context dblk{};  // the chain's own work area
    int32_t dblk_width = 0;
    // Whether the pictures of this run hold their slices back, and the run
    // as measured so far.
    way_trial hold_rule{kHoldShape};
    bool holding = true;
    int run_pictures = 0;
    int64_t run_mbs = 0;
    std::chrono::steady_clock::time_point run_start;
};

namespace {

bool any_order_slices(const sps_record* sps) {
    return sps->profile_idc == 66 && !sps->constraint_set_flags[1];
}

// Slices of the open picture may be held back.
bool eligible(const codec_context* codec) {
    const sps_record* sps = codec->active_sps;
    const pps_record* pps = codec->active_pps;
    const slice_batch* b = codec->dec->slices;
    return dec_threads_active(codec) && (b == nullptr || b->holding) && !dec_job_open(codec) &&
           sps != nullptr && pps != nullptr && sps->frame_mbs_only_flag &&
           pps->num_slice_groups == 1 && !any_order_slices(sps) && codec->dpb.current != nullptr &&
           codec->dpb.structure == 0;
}

int32_t picture_total(const codec_context* codec) { return codec->mbs_per_unit; }

void runner_free(slice_runner* r) {
    std::free(r->job.dec.slice_table);
    std::free(r->job.dec.slice_ids);
    mb_decoder_destroy(r->job.dec.slice_state.mb);
    r->job.dec.slice_state.mb = nullptr;
    slice_ctx_free(&r->job.codec.slice);
}

// The runner for slot `i`, with a context for pictures of the open size
// and an item to stage into; null without memory.
slice_runner* ready_runner(codec_context* codec, slice_batch* b, int i) {
    std::unique_ptr<slice_runner>& slot = b->runners[i];
    if (slot == nullptr) {
        slot.reset(new (std::nothrow) slice_runner);
        if (slot == nullptr) return nullptr;
        slot->batch = b;
    }
    slice_runner* r = slot.get();
    picture_job* job = &r->job;
    if (!job_contexts_ready(job, codec, false)) return nullptr;
    if (job->adopted == nullptr) {
        job->adopted.reset(new (std::nothrow) slice_item);
        if (job->adopted == nullptr) return nullptr;
    }
    if (job->adopted->setup == nullptr) {
        job->adopted->setup.reset(new (std::nothrow) slice_context);
        if (job->adopted->setup == nullptr) return nullptr;
    }
    job->dec.settings = codec->dec->settings;
    job->codec.dec = &job->dec;
    job->codec.dpb.width = codec->dpb.width;
    job->codec.dpb.height = codec->dpb.height;
    job->codec.dpb.current = codec->dpb.current;
    job->codec.dpb.structure = 0;
    return r;
}

// Decodes the runner's slice from its start up to `bound` (the picture's
// end: no bound) into the picture, without deblocking.
void runner_decode(slice_runner* r, int32_t bound) {
    picture_job* job = &r->job;
    std::unique_ptr<slice_item> it = std::move(job->adopted);
    job->mb_array = it->setup->mb_array;
    slice_item* item = it.get();
    adopt_setup(job, std::move(it));
    codec_context* c = &job->codec;
    dec_state* dec = &job->dec;
    dec->slice_state.mb_skip_run = -1;
    dec->slice_state.mbs_decoded = 0;
    dec->slice_state.first_mb = item->header.first_mb_in_slice;
    dec->slice_state.reader = item->reader;
    dec->slice_state.mb->qp_sum = 0;
    dec->slice_bound = bound;
    int new_positions = 0;
    r->count = decode_slice_data(c, &c->slice, &item->header, &new_positions);
    r->new_positions = new_positions;
    r->status = dec->slice_state.reader.status;
    r->hit_bound = bound < picture_total(c) && r->status == MB_ERR_SLICE_OVERRUN;
    r->qp_sum = dec->slice_state.mb->qp_sum;
}

// Deblocks the slices the chain can take now, unless another thread is at
// it. Called with `lock` (the batch's mutex) held, after any change that may
// let the chain go on.
void chain_run(slice_batch* b, std::unique_lock<std::mutex>& lock) {
    while (!b->chain_busy && !b->chain_stopped && b->chain_next < b->chain_end) {
        slice_runner* r = b->runners[b->chain_next].get();
        if (!r->failed && !r->done) return;
        if (r->failed || !r->decoded || r->status != 0 || r->hit_bound || r->num_recs == 0) {
            b->chain_stopped = true;
            b->finished.notify_all();
            return;
        }
        // As the caller's commit would have: a slice that continues the
        // deblocked part of the picture.
        const bool filter = dec_slice_deblocked_at_end(r->first_mb, r->count, b->chain_up_to);
        b->chain_busy = true;
        lock.unlock();
        if (filter && r->deblock_allowed)
            deblock_mb_range(&b->dblk, &r->job.codec.slice, b->recs.data(), r->num_recs,
                             r->first_mb, r->count, 0);
        lock.lock();
        if (filter) b->chain_up_to = r->first_mb + r->count;
        r->chained = true;
        ++b->chain_next;
        b->chain_busy = false;
        b->finished.notify_all();
    }
}

// Waits until the chain has deblocked slice `i` or stopped before it,
// deblocking on this thread what no other has taken; true when the chain
// took it.
bool chain_wait(slice_batch* b, int i) {
    std::unique_lock<std::mutex> lock(b->mutex);
    for (;;) {
        chain_run(b, lock);
        if (b->chain_next > i || (b->chain_stopped && !b->chain_busy)) break;
        b->finished.wait(lock);
    }
    return b->runners[i]->chained;
}

// Stops the chain once the filtering under way is done.
void chain_stop(slice_batch* b) {
    std::unique_lock<std::mutex> lock(b->mutex);
    b->chain_stopped = true;
    b->finished.wait(lock, [b] { return !b->chain_busy; });
}

// Copies the filter records of the slices set up since the last call (the
// caller's tables move when they grow); false when the room taken at the
// batch's start is used up.
bool chain_snapshot(const dec_state* dec, slice_batch* b) {
    const int32_t room = static_cast<int32_t>(b->recs.size());
    if (dec->slice_count > room) return false;
    for (int32_t i = b->recs_count; i < dec->slice_count; ++i) {
        if (i < dec->slice_ids_capacity && dec->slice_ids != nullptr) b->ids[i] = dec->slice_ids[i];
        b->recs[i] = dec_filter_record(dec, i, dec->slice_ids != nullptr ? b->ids.data() : nullptr);
    }
    b->recs_count = std::max(b->recs_count, dec->slice_count);
    return true;
}

// A new batch: the chain starts where the picture's deblocking stands,
// unless the picture is damaged already (the caller's commits deblock
// then) or there is no memory for its own tables.
void chain_start(codec_context* codec, slice_batch* b) {
    const dec_state* dec = codec->dec;
    bool ok = dec->picture_error == 0;
    const int width = codec->slice.pic_width;
    if (ok && (b->dblk.work == nullptr || b->dblk_width < width)) {
        deblock_close(&b->dblk);
        b->dblk_width = 0;
        ok = deblock_open(&b->dblk, width) == 0;
        if (ok) b->dblk_width = width;
    }
    b->recs_count = 0;
    if (ok) {
        try {
            const size_t room = static_cast<size_t>(dec->slice_count) + kMaxHeld;
            b->recs.resize(room);
            b->ids.resize(room);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    std::lock_guard<std::mutex> lock(b->mutex);
    b->chain_end = 0;
    b->chain_next = 0;
    b->chain_busy = false;
    b->chain_stopped = !ok;
    b->chain_up_to = dec->deblocked_up_to;
}

// Decodes the runner's slice unless someone took it (false then).
bool run_claimed(slice_runner* r, bool decode) {
    int expected = 0;
    if (!r->claim.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
    if (decode) runner_decode(r, r->bound);
    std::unique_lock<std::mutex> lock(r->batch->mutex);
    r->done = true;
    r->decoded = decode;
    r->batch->finished.notify_all();
    chain_run(r->batch, lock);
    return true;
}

int32_t slice_task(void* arg) {
    run_claimed(static_cast<slice_runner*>(arg), true);
    return 0;
}

void submit(codec_context* codec, slice_runner* r, int32_t bound) {
    r->bound = bound;
    r->submitted = true;
    {
        std::lock_guard<std::mutex> lock(r->batch->mutex);
        r->done = false;
    }
    r->claim.store(0, std::memory_order_release);
    dec_threads_drain(codec);
    // Without a free slot in the pool the caller decodes it itself.
    if (codec_pool_submit(dec_threads_pool(codec), nullptr, 0, 0, slice_task, r) < 0) slice_task(r);
}

bool is_done(slice_batch* b, slice_runner* r) {
    std::lock_guard<std::mutex> lock(b->mutex);
    return r->done;
}

// The chain is done with slice `i`: deblocked it, or stopped before it.
bool chain_past(slice_batch* b, int i) {
    std::lock_guard<std::mutex> lock(b->mutex);
    return b->chain_next > i || (b->chain_stopped && !b->chain_busy);
}

// Waits until the slice is decoded; one no worker has begun yet is decoded
// here (`decode`), or dropped.
void settle(slice_batch* b, slice_runner* r, bool decode) {
    if (run_claimed(r, decode)) return;
    std::unique_lock<std::mutex> lock(b->mutex);
    b->finished.wait(lock, [r] { return r->done; });
}

// Waits until slice `i` of `n` is decoded. Meanwhile the caller decodes
// slices no worker has begun, from the last (the workers take them from the
// first), rather than wait.
void settle_in_order(slice_batch* b, int i, int n) {
    slice_runner* r = b->runners[i].get();
    if (run_claimed(r, true)) return;
    for (int j = n - 1; j > i && !is_done(b, r); --j) {
        slice_runner* later = b->runners[j].get();
        if (!later->failed) run_claimed(later, true);
    }
    settle(b, r, false);
}

// A header with its own marking commands, copied into `dst` (which keeps
// its buffer for them); false without memory for them.
bool header_assign(slice_header* dst, const slice_header& src, const mmco_entry* mmco, int n) {
    mmco_entry* buffer = dst->mmco;
    int32_t capacity = dst->mmco_capacity;
    if (n > capacity) {
        const int32_t cap = (n + 63) / 64 * 64;
        auto* grown =
            static_cast<mmco_entry*>(std::realloc(buffer, sizeof(mmco_entry) * size_t(cap)));
        if (grown == nullptr) return false;
        buffer = grown;
        capacity = cap;
    }
    *dst = src;
    dst->mmco = buffer;
    dst->mmco_capacity = capacity;
    if (n > 0) std::memcpy(buffer, mmco, sizeof(mmco_entry) * size_t(n));
    dst->num_mmco = n;
    return true;
}

struct saved_header {
    slice_header header{};
    std::vector<mmco_entry> mmco;
    void take(const slice_header* h) {
        header = *h;
        header.mmco = nullptr;
        header.mmco_capacity = 0;
        mmco.assign(h->mmco, h->mmco + h->num_mmco);
    }
    void put(slice_header* h) const {
        header_assign(h, header, mmco.data(), static_cast<int>(mmco.size()));
    }
};

// Commits slice `i` as the caller's decoding would have after decoding it;
// true when it completed the picture.
bool commit(codec_context* codec, slice_batch* b, int i, int last) {
    slice_runner* r = b->runners[i].get();
    dec_state* dec = codec->dec;
    slice_item* item = r->job.adopted.get();
    const bool chained = chain_wait(b, i);
    if (r->failed) {
        dec->picture_error = item->status;
        b->last_status = item->status;
        return false;
    }
    dec->slice_state.mbs_decoded = r->count;
    dec->decoded_mbs += r->new_positions;
    dec->slice_state.mb->qp_sum += r->qp_sum;
    if (r->status != 0) dec->picture_error = r->status;
    b->last_status = r->status;
    // The last slice set up leaves its running QP in the caller's context
    // (what concealment takes for the macroblocks still missing).
    if (i == last) codec->slice.qp = r->job.codec.slice.qp;
    // A macroblock it failed on is undecoded (-1) as before.
    b->floor = std::max(b->floor, r->first_mb + r->count);
    // Deblocked with the slice's own set-up (by the chain, which leaves only
    // the bookkeeping); the picture completed by it is stored with its own
    // marking commands.
    dec->slice_deblocked_to = chained ? r->first_mb + r->count : r->first_mb;
    if (chained) ++dec->worker_counts.chained_slices;
    slice_header own = item->header;
    own.mmco = r->mmco.data();
    own.num_mmco = static_cast<int32_t>(r->mmco.size());
    own.mmco_capacity = own.num_mmco;
    slice_header* current = codec->cur_header;
    codec->cur_header = &own;
    const bool completed = slice_done(codec, &r->job.codec.slice, &own, r->count) != 0;
    // Completed by this slice: the output points after its unit saw it.
    dec->store_mark = r->log_mark;
    if (completed) picture_done(codec);
    dec->store_mark = 0;
    codec->cur_header = current;
    return completed;
}

// Commits the decoded slices at the front (never the last to decode: only
// it can complete the picture).
void commit_ready(codec_context* codec, slice_batch* b) {
    while (b->committed < b->held && b->committed != b->last_slice) {
        slice_runner* r = b->runners[b->committed].get();
        if (!r->failed && (!is_done(b, r) || r->hit_bound || !chain_past(b, b->committed))) return;
        commit(codec, b, b->committed, -1);
        ++b->committed;
    }
}

// The units after a slice that completed the picture start a picture of
// their own, as they would have on the caller's thread.
void replay(codec_context* codec, slice_batch* b, int from, int to) {
    saved_header cur, prev;
    slice_header* const cur_at = codec->cur_header;
    slice_header* const prev_at = codec->prev_header;
    cur.take(codec->cur_header);
    prev.take(codec->prev_header);
    b->replaying = true;
    for (int i = from; i < to; ++i) {
        slice_runner* r = b->runners[i].get();
        if (r->unit.empty()) {
            // Not kept for want of memory: lost, as the slice's status said.
            b->last_status = DEC_ERR_NO_MEMORY;
            continue;
        }
        orvh_nal_unit unit{static_cast<int32_t>(r->unit.size()), r->unit.data(), r->time_a,
                           r->time_b};
        bit_reader br;
        bitreader_init(&br, unit.data + 1, unit.size - 1);
        ++codec->dec->worker_counts.replayed_slices;
        codec->dec->store_mark = r->log_mark;
        // Dispatched now as on the caller's thread, and counted as there; the
        // unit being dispatched meanwhile keeps its own mark.
        const bool outer_in_picture = codec->dec->unit_in_picture;
        codec->dec->unit_in_picture = false;
        dec_slice_nal(codec, &unit, &br);
        dec_count_refusal(codec->dec, br.status);
        codec->dec->unit_in_picture = outer_in_picture;
        codec->dec->store_mark = 0;
        b->last_status = br.status;
    }
    b->replaying = false;
    // The headers as they were, in the same places: a caller in the middle
    // of a slice holds on to its own.
    codec->cur_header = cur_at;
    codec->prev_header = prev_at;
    cur.put(cur_at);
    prev.put(prev_at);
}

}  // namespace

void dec_slices_flush(codec_context* codec) {
    slice_batch* b = codec->dec != nullptr ? codec->dec->slices : nullptr;
    if (b == nullptr || b->held == 0 || b->replaying) return;
    b->last_pending = false;
    const int n = b->held;
    const int32_t total = picture_total(codec);
    // The last slice decodes up to the picture's end; the caller decodes
    // what no worker has begun while it commits in order.
    if (b->last_slice >= 0 && !b->runners[b->last_slice]->submitted)
        submit(codec, b->runners[b->last_slice].get(), total);
    bool again = false;  // slices are decoded again, in order, here
    for (int i = b->committed; i < n; ++i) {
        slice_runner* r = b->runners[i].get();
        if (!r->failed) {
            settle_in_order(b, i, n);
            if (!again && r->hit_bound) {
                // It ran into the next slice, which was decoded meanwhile:
                // the macroblocks from it on are undecoded again, and it and
                // the slices after it decode as on the caller's thread.
                again = true;
                for (int j = i + 1; j < n; ++j)
                    if (!b->runners[j]->failed) settle(b, b->runners[j].get(), false);
                mb_info* mbs = r->job.codec.slice.mb_array;
                for (int32_t a = r->first_mb; a < total; ++a) mbs[a].slice_num = -1;
            }
            if (again) runner_decode(r, total);
        }
        if (commit(codec, b, i, n - 1) && i + 1 < n) {
            chain_stop(b);
            b->held = 0;
            replay(codec, b, i + 1, n);
            break;
        }
    }
    chain_stop(b);
    b->held = 0;
    b->committed = 0;
    b->last_slice = -1;
    dec_threads_drain(codec);
}

void dec_slices_picture_begins(codec_context* codec) {
    dec_state* dec = codec->dec;
    slice_batch* b = dec->slices;
    if (b == nullptr) return;
    if (dec->slices_always_held) {
        b->holding = true;
        return;
    }
    if (dec->pictures_begun < kHoldWarmUp) {
        b->holding = false;
        b->run_pictures = 0;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (b->run_pictures == kHoldRun) {
        const std::chrono::duration<double, std::nano> took = now - b->run_start;
        b->hold_rule.record(took.count() / static_cast<double>(b->run_mbs));
        b->run_pictures = 0;
    }
    if (b->run_pictures == 0) {
        b->holding = b->hold_rule.next();
        b->run_start = now;
        b->run_mbs = 0;
    }
    ++b->run_pictures;
    b->run_mbs += picture_total(codec);
}

bool dec_slices_expected(const codec_context* codec) {
    const slice_batch* b = codec->dec->slices;
    return b != nullptr && b->picture_slices > 1 && eligible(codec);
}

void dec_slices_before(codec_context* codec, const slice_header* h) {
    dec_state* dec = codec->dec;
    slice_batch* b = dec->slices;
    if (b == nullptr || b->held == 0 || b->replaying) return;
    const bool same_picture = dec->slice_count > 0 &&
                              !first_slice_of_new_picture(codec->prev_header, h, codec->active_sps);
    const int32_t last_first =
        b->last_slice >= 0 ? b->runners[b->last_slice]->first_mb : b->floor - 1;
    bool join =
        same_picture && eligible(codec) && h->first_mb_in_slice > last_first && b->held < kMaxHeld;
    if (join && ready_runner(codec, b, b->held) == nullptr) {
        join = false;
        b->picture_ok = false;
    }
    if (join) return;
    if (same_picture && h->first_mb_in_slice <= last_first) b->picture_ok = false;
    // Committed with the headers as they were before this slice. Units
    // dispatched again meanwhile parse their weights into the slice context
    // and activate their parameter sets: this slice's come back.
    const pred_weight_record weights = codec->slice.wp;
    std::swap(codec->cur_header, codec->prev_header);
    dec_slices_flush(codec);
    std::swap(codec->cur_header, codec->prev_header);
    codec->slice.wp = weights;
    activate_parameter_sets(codec, &codec->slice, h->pic_parameter_set_id);
}

bool dec_slices_take(codec_context* codec, const orvh_nal_unit* unit, const bit_reader* br,
                     int setup_status, int* status) {
    dec_state* dec = codec->dec;
    if (dec->slices == nullptr && eligible(codec)) dec->slices = new (std::nothrow) slice_batch;
    slice_batch* b = dec->slices;
    if (b == nullptr) return false;
    if (b->picture != dec->pictures_begun) {
        // A picture of which nothing is decoded yet.
        b->picture = dec->pictures_begun;
        b->picture_ok = dec->decoded_mbs == 0;
        b->floor = 0;
        b->previous_slices = b->picture_slices;
    }
    b->picture_slices = dec->slice_count;
    // A slice decoded on the caller's thread may have left macroblocks
    // anywhere: the picture's later slices follow it there.
    if (!eligible(codec) || b->replaying) {
        b->picture_ok = false;
        return false;
    }
    const slice_header* h = codec->cur_header;
    if (b->held == 0) {
        if (setup_status != 0) return false;
        // After a picture of one slice, the next one's first slice is decoded
        // at once (the caller parses while a worker reconstructs behind it, and
        // the next picture may be parsed ahead) rather than held until the
        // next unit shows whether it was the picture's only one. Should more
        // follow, they decode on the caller's thread as well.
        const bool one_slice_expected = dec->slice_count == 1 && b->previous_slices == 1;
        if (!b->picture_ok || h->first_mb_in_slice < b->floor || one_slice_expected) {
            b->picture_ok = false;
            return false;
        }
    }
    slice_runner* r = ready_runner(codec, b, b->held);
    if (r == nullptr) {
        // Only the first can miss its runner (dec_slices_before readied the others).
        b->picture_ok = false;
        return false;
    }
    if (b->held == 0) chain_start(codec, b);
    slice_item* item = r->job.adopted.get();
    r->failed = setup_status != 0;
    r->first_mb = h->first_mb_in_slice;
    r->submitted = false;
    r->hit_bound = false;
    r->claim.store(1, std::memory_order_relaxed);
    r->time_a = unit->time_a;
    r->time_b = unit->time_b;
    r->log_mark = dec_output_mark(codec);
    try {
        stage_slice(nullptr, codec, item, unit, br, setup_status, true);
        r->mmco.assign(h->mmco, h->mmco + h->num_mmco);
        r->unit.assign(unit->data, unit->data + unit->size);
    } catch (const std::bad_alloc&) {
        r->failed = true;
        item->status = DEC_ERR_NO_MEMORY;
        r->mmco.clear();
        r->unit.clear();  // not an earlier slice's unit for a replay
    }
    r->deblock_allowed = dec_deblocking_allowed(codec);
    r->num_recs = chain_snapshot(dec, b) ? b->recs_count : 0;
    const int i = b->held++;
    ++dec->worker_counts.held_slices;
    {
        std::unique_lock<std::mutex> lock(b->mutex);
        r->done = false;
        r->decoded = false;
        r->chained = false;
        b->chain_end = b->held;
        chain_run(b, lock);  // a failed slice stops it
    }
    if (r->failed) {
        *status = item->status;
        b->last_pending = false;
        commit_ready(codec, b);
        return true;
    }
    // The slice before it now knows where it ends.
    if (b->last_slice >= 0) submit(codec, b->runners[b->last_slice].get(), h->first_mb_in_slice);
    b->last_slice = i;
    commit_ready(codec, b);
    *status = DEC_STATUS_PENDING;
    b->last_pending = true;
    return true;
}

int64_t dec_slices_barrier(codec_context* codec) {
    const slice_batch* b = codec->dec != nullptr ? codec->dec->slices : nullptr;
    if (b == nullptr || b->held == 0) return INT64_MAX;
    return b->runners[0]->log_mark;
}

bool dec_slices_last_status(codec_context* codec, int* status) {
    slice_batch* b = codec->dec != nullptr ? codec->dec->slices : nullptr;
    if (b == nullptr || !b->last_pending) return false;
    dec_slices_flush(codec);
    *status = b->last_status;
    return true;
}

void dec_slices_free(codec_context* codec) {
    slice_batch* b = codec->dec->slices;
    if (b == nullptr) return;
    for (auto& r : b->runners)
        if (r != nullptr) runner_free(r.get());
    deblock_close(&b->dblk);
    delete b;
    codec->dec->slices = nullptr;
}

}  // namespace vcodec
