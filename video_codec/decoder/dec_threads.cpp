#include "video_codec/decoder/dec_threads.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "video_codec/common/codec_event.h"
#include "video_codec/common/codec_pool.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/slice_data.h"
#include "video_codec/decoder/status.h"

namespace {

// What the parse hands to the reconstruction for one macroblock.
struct mb_record {
    int8_t modes[16];  // Intra NxN prediction modes
    int32_t addr;
    int32_t status;       // the reader's status after the macroblock
    int32_t qp;           // the slice's running QP after it
    uint8_t was_decoded;  // the position held a decoded macroblock before
    uint8_t saved;        // `before` holds that macroblock
    uint8_t has_coef;     // `coef` holds what the reconstruction reads
    mb_info before;
    packed_mv before_mv[2][16];
    alignas(16) int16_t coef[384];  // dequantised residual (I_PCM: samples)
};

// Stands for the residual of an inter macroblock without one (never read).
alignas(16) const int16_t kNoResidual[384] = {};

// A waiting stage looks at the counters again at least this often.
constexpr int kPollMs = 30;

}  // namespace

struct dec_threading {
    codec_pool* pool = nullptr;
    slice_context recon{};  // the reconstruction's own context (prediction buffers)
    mb_record* records = nullptr;
    int32_t record_capacity = 0;

    // The slice in work (set before the tasks start, read by them).
    codec_context* codec = nullptr;
    slice_context* slice = nullptr;
    const slice_header* header = nullptr;
    int32_t total = 0, width = 0;
    bool deblock_rows = false;

    // Parse -> reconstruction.
    std::atomic<int32_t> parsed{0};
    std::atomic<bool> parse_done{false};
    std::atomic<bool> parse_abort{false};
    int32_t parse_status = 0;  // published by parse_done
    codec_event parsed_event;
    // The reconstruction runs once, on whichever comes first: its worker
    // task or the caller once it has parsed the slice.
    std::atomic<bool> recon_taken{false};
    // Results of the reconstruction.
    int32_t status = 0;
    int32_t count = 0;
    int32_t new_positions = 0;
};

namespace {

dec_threading* threads_of(const codec_context* codec) {
    return codec->dec != nullptr ? codec->dec->threads : nullptr;
}

bool ensure_records(dec_threading* t, int32_t count) {
    if (count <= t->record_capacity) return true;
    aligned_free(t->records);
    t->records = static_cast<mb_record*>(aligned_malloc(sizeof(mb_record) * size_t(count)));
    t->record_capacity = t->records != nullptr ? count : 0;
    return t->records != nullptr;
}

// The reconstruction's context: buffers of the picture's size, the slice's
// lists, weights and tables.
bool prepare_recon(dec_threading* t, const slice_context* slice) {
    slice_context* r = &t->recon;
    if (r->work == nullptr || r->pic_width != slice->pic_width ||
        r->frame_height != slice->frame_height) {
        slice_ctx_free(r);
        if (slice_ctx_alloc(r, slice->pic_width, slice->frame_height, slice->pic_width) != CODEC_OK)
            return false;
    }
    slice_ctx_copy(r, slice);
    std::memcpy(r->blk_offset_frame, slice->blk_offset_frame, sizeof r->blk_offset_frame);
    std::memcpy(r->blk_offset_field, slice->blk_offset_field, sizeof r->blk_offset_field);
    r->blk_offset =
        slice->blk_offset == slice->blk_offset_field ? r->blk_offset_field : r->blk_offset_frame;
    r->pps = slice->pps;
    r->dec = slice->dec;
    r->direct_spatial_mv_pred_flag = slice->direct_spatial_mv_pred_flag;
    r->direct_8x8_inference_flag = slice->direct_8x8_inference_flag;
    r->mb_adaptive_frame_field_flag = slice->mb_adaptive_frame_field_flag;
    r->sps_mbaff_flag = slice->sps_mbaff_flag;
    r->mbaff_frame_flag = 0;
    // The weight tables of the slice (init_weighted_prediction): rounding
    // terms, and for B slices the weight pairs and which indices weight.
    r->luma_wp_bias = slice->luma_wp_bias;
    r->chroma_wp_bias = slice->chroma_wp_bias;
    if (slice->slice_type == 2) {
        std::memcpy(r->bipred_weight_l0, slice->bipred_weight_l0, sizeof r->bipred_weight_l0);
        std::memcpy(r->bipred_weight_l1, slice->bipred_weight_l1, sizeof r->bipred_weight_l1);
        std::memcpy(r->wp_need_pair, slice->wp_need_pair, sizeof r->wp_need_pair);
        std::memcpy(r->wp_need_single, slice->wp_need_single, sizeof r->wp_need_single);
    }
    return true;
}

int32_t parse_task(void* arg) {
    auto* t = static_cast<dec_threading*>(arg);
    slice_context* slice = t->slice;
    mb_decoder* md = mb_decoder_of(slice);
    bit_reader* br = md->br;
    int32_t n = 0;
    int addr = t->header->first_mb_in_slice;
    while (addr < t->total && !t->parse_abort.load(std::memory_order_relaxed)) {
        const int col = addr % t->width, row = addr / t->width;
        mb_entropy_info* cur_row = slice->rows[row & 1];
        slice->cur_nb_ctx = cur_row + col;
        slice->left_nb_ctx = col > 0 ? cur_row + col - 1 : slice->unavail_nb_ctx;
        slice->top_nb_ctx = row > 0 ? slice->rows[(row + 1) & 1] + col : slice->unavail_nb_ctx;
        mb_entropy_info* e = slice->cur_nb_ctx;
        std::memset(e->total_coeff, 0, sizeof e->total_coeff);
        e->cbf_bits = 0;
        mb_info* mb = &slice->mb_array[addr];
        mb_record& rec = t->records[n];
        rec.addr = addr;
        rec.was_decoded = mb->slice_num >= 0 ? 1 : 0;
        // A macroblock decoded before may have to come back if the
        // reconstruction stops the slice ahead of it.
        rec.saved = rec.was_decoded;
        if (rec.saved) {
            rec.before = *mb;
            std::memcpy(rec.before_mv[0], mb->mv_l0, sizeof rec.before_mv[0]);
            std::memcpy(rec.before_mv[1], mb->mv_l1, sizeof rec.before_mv[1]);
        }
        slice->cur_mb = mb;
        slice->mb_addr = addr;
        mb->field_mb = slice->structure != 0 ? 1 : 0;
        // Parsed into the hot buffer; only what the reconstruction reads is
        // kept (inter macroblocks mostly have no residual).
        decode_mb(mb, slice, md->coef);
        rec.has_coef = mb->intra || mb->coded_bits != 0 ? 1 : 0;
        if (rec.has_coef) std::memcpy(rec.coef, md->coef, sizeof rec.coef);
        std::memcpy(rec.modes, slice->cur_nb_ctx->intra_modes, sizeof rec.modes);
        rec.status = br->status;
        rec.qp = slice->qp;
        t->parsed.store(++n, std::memory_order_release);
        // The next stage is woken once a row: waking it more often costs
        // more than it gains.
        if (col == t->width - 1) t->parsed_event.set();
        if (rec.status != 0) break;
        if (md->readers.end_of_slice(slice)) break;
        ++addr;
    }
    // Reading the end of the slice can run past the payload (CABAC's
    // terminating bin), which fails the slice as on the caller's thread.
    t->parse_status = addr >= t->total ? MB_ERR_SLICE_OVERRUN : br->status;
    t->parse_done.store(true, std::memory_order_release);
    t->parsed_event.set();
    return 0;
}

// Waits until more than `have` records are parsed or the parse is over;
// the number parsed.
int32_t wait_parsed(dec_threading* t, int32_t have) {
    for (;;) {
        const bool done = t->parse_done.load(std::memory_order_acquire);
        const int32_t n = t->parsed.load(std::memory_order_acquire);
        if (n > have || done) return n;
        t->parsed_event.wait_for(kPollMs);
    }
}

// Macroblocks parsed behind the one whose reconstruction failed go back to
// what they were, and the slice's running state to what it was after that
// one (concealment takes the QP from it), as if the slice had ended there.
void roll_back(dec_threading* t, int32_t from) {
    t->parse_abort.store(true, std::memory_order_relaxed);
    int32_t n = wait_parsed(t, from);
    while (!t->parse_done.load(std::memory_order_acquire)) n = wait_parsed(t, n);
    n = t->parsed.load(std::memory_order_acquire);
    // The failed macroblock is marked only now: the parse read it as a
    // neighbour of those after it.
    t->slice->mb_array[t->records[from - 1].addr].slice_num = -1;
    slice_context* slice = t->slice;
    const mb_record& last = t->records[from - 1];
    slice->qp = static_cast<int8_t>(last.qp);
    slice->cur_mb = &slice->mb_array[last.addr];
    slice->mb_addr = last.addr;
    for (int32_t i = from; i < n; ++i) {
        const mb_record& rec = t->records[i];
        mb_info* mb = &t->slice->mb_array[rec.addr];
        if (!rec.saved) {
            mb->slice_num = -1;
            continue;
        }
        *mb = rec.before;
        std::memcpy(mb->mv_l0, rec.before_mv[0], sizeof rec.before_mv[0]);
        std::memcpy(mb->mv_l1, rec.before_mv[1], sizeof rec.before_mv[1]);
    }
}

// Rows are filtered once the row below them is reconstructed (its intra
// prediction reads their unfiltered samples), as the caller's loop does:
// the reconstruction filters behind itself while the rows are still in its
// cache, and it and the filter together cost less than the parse ahead.
void deblock_behind(dec_threading* t) {
    if (!t->deblock_rows) return;
    dec_state* dec = t->codec->dec;
    const int32_t rows = (t->header->first_mb_in_slice + t->count) / t->width;
    const int32_t to = (rows - 1) * t->width;
    if (rows >= 1 && to > dec->slice_deblocked_to) {
        dec_deblock_range(t->codec, dec->slice_deblocked_to, to - dec->slice_deblocked_to);
        dec->slice_deblocked_to = to;
    }
}

int32_t recon_task(void* arg) {
    auto* t = static_cast<dec_threading*>(arg);
    slice_context* r = &t->recon;
    int32_t i = 0;
    for (;;) {
        const int32_t n = wait_parsed(t, i);
        if (i >= n) {
            t->status = t->parse_status;
            break;
        }
        const mb_record& rec = t->records[i];
        mb_info* mb = &t->slice->mb_array[rec.addr];
        if (rec.status != 0) {
            // The parse failed on it and marked it undecoded.
            t->new_positions -= rec.was_decoded;
            t->status = rec.status;
            break;
        }
        r->error = 0;
        r->cur_mb = mb;
        r->mb_addr = rec.addr;
        mb_reconstruct(r, mb, rec.has_coef ? rec.coef : kNoResidual, rec.modes);
        if (r->error != 0) {
            // A prediction the stream asks for cannot be formed.
            t->new_positions -= rec.was_decoded;
            t->status = MB_ERR_PREDICTION;
            roll_back(t, i + 1);
            t->slice->error = r->error;
            break;
        }
        t->new_positions += 1 - rec.was_decoded;
        ++t->count;
        ++i;
        if (rec.addr % t->width == t->width - 1) deblock_behind(t);
    }
    deblock_behind(t);
    return 0;
}

int32_t recon_stage(void* arg) {
    auto* t = static_cast<dec_threading*>(arg);
    if (!t->recon_taken.exchange(true, std::memory_order_acq_rel)) recon_task(t);
    return 0;
}

}  // namespace

void dec_threads_init(codec_context* codec) {
    dec_state* dec = codec->dec;
    dec->threads = nullptr;
    if (dec->settings.worker_count < 1 || (dec->settings.flags & ORVH_DEC_CONCEAL_HISTORY)) return;
    auto* t = new (std::nothrow) dec_threading;
    if (t == nullptr) return;
    codec_pool_settings settings{};
    settings.thread_count = dec->settings.worker_count;
    if (codec_pool_create(&t->pool, &settings, nullptr, nullptr) != 0) {
        delete t;
        return;
    }
    dec->threads = t;
}

void dec_threads_shutdown(codec_context* codec) {
    dec_threading* t = threads_of(codec);
    if (t == nullptr) return;
    codec_pool_destroy(t->pool);
    slice_ctx_free(&t->recon);
    aligned_free(t->records);
    codec->dec->threads = nullptr;
    delete t;
}

bool dec_threads_active(const codec_context* codec) { return threads_of(codec) != nullptr; }

int dec_decode_slice_on_workers(codec_context* codec, slice_context* slice, const slice_header* h,
                                int total, int width, bool deblock_rows, int* new_positions) {
    dec_threading* t = threads_of(codec);
    bit_reader* br = &slice->dec->reader;
    const int32_t remaining = total - h->first_mb_in_slice;
    if (!ensure_records(t, remaining) || !prepare_recon(t, slice)) {
        br->status = DEC_ERR_NO_MEMORY;
        return 0;
    }
    t->codec = codec;
    t->slice = slice;
    t->header = h;
    t->total = total;
    t->width = width;
    t->deblock_rows = deblock_rows;
    t->parsed.store(0, std::memory_order_relaxed);
    t->parse_done.store(false, std::memory_order_relaxed);
    t->parse_abort.store(false, std::memory_order_relaxed);
    t->parse_status = 0;
    t->recon_taken.store(false, std::memory_order_relaxed);
    t->status = 0;
    t->count = 0;
    t->new_positions = 0;
    // The reconstruction waits on the parse's progress only forward. The
    // caller parses while a worker reconstructs and deblocks behind it: it
    // keeps working while the worker wakes, and one worker already doubles
    // the hands.
    const bool recon_queued = codec_pool_submit(t->pool, nullptr, 0, 0, recon_stage, t) >= 0;
    parse_task(t);
    // A reconstruction no worker has begun yet (the workers wait for a
    // processor, or the ring refused the task) runs here instead of the
    // caller waiting for it; its task then finds it done.
    recon_stage(t);
    const int tasks = recon_queued ? 1 : 0;
    for (int done = 0; done < tasks;)
        if (codec_pool_wait(t->pool, 1000) == 0) ++done;
    *new_positions = t->new_positions;
    br->status = t->status;
    return t->count;
}
