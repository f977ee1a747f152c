// The encoder on the codec's worker pool ("mt.disable" 0). Handing a picture
// in queues it; the scheduler decides types and starts pictures in the
// single-threaded order: the picture's runs of slices are coded as tasks,
// each run with its own contexts, then deblocked run by run, and a closing
// task reports to rate control, stores the picture and moves its coded
// slices into the queue at once (a field pair: each field in turn). Pictures
// nobody refers to may instead be coded in slots of their own while the next
// picture starts, a field pair in two slots, one per field (see
// enc_threads.cpp for when). The stream depends on the slice layout and the
// run count ("mt.num_groups"), never on the number of workers nor on slots.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_pool.h"
#include "video_codec/encoder/enc_context.h"

namespace vcodec {

// One run's own coding contexts (runs after the first; the first run codes
// with the encoder's main contexts).
struct enc_thread_ctx {
    slice_context slice;
    enc_slice_state state;
    enc_mb_coder coder;
    mb_analysis_ctx analysis;
    me_set* me;
    rc_segment* segment;
};

struct enc_threading;

// Creates the pool and the per-run contexts when "mt.disable" is 0 and
// pictures split into runs or pictures nobody refers to go into slots; 0 also
// when the encoder stays single-threaded (workers could not help, or no pool
// could be made), or ENC_ERR_NO_MEMORY.
int enc_init_threads(codec_context* codec);
// Ends the pool (running tasks finish) and frees the contexts.
void enc_stop_threads(codec_context* codec);
// The encoder's pool, or null when it codes on the caller's thread.
codec_pool* enc_pool(const codec_context* codec);

// Contexts for coding runs of a picture of the encoder's size: 0 or
// ENC_ERR_NO_MEMORY (the context is then empty).
int enc_thread_ctx_init(codec_context* codec, enc_thread_ctx* t);
void enc_thread_ctx_free(codec_context* codec, enc_thread_ctx* t);

// Threaded forms of the interface steps; the caller holds the codec lock.
int enc_threaded_set_frame(codec_context* codec, codec_picture* pic, const int32_t* options);
void enc_threaded_flush(codec_context* codec);
// The head record once a slice is finished behind any units before it; null
// with *status set (ENC_ERR_NOTHING_TO_OUTPUT, or a coding failure) else.
enc_coded_slice* enc_threaded_take(codec_context* codec, int* status);
// Runs a sliced picture is split into (1 on the caller's thread).
int32_t enc_threaded_runs(const codec_context* codec);
// Pictures started and not yet finished: the one coded in runs, and those
// in slots.
int32_t enc_threaded_busy(const codec_context* codec);
// Starts what can be coded now.
void enc_schedule(codec_context* codec);
// Whether encoders opened from now on code pictures nobody refers to in
// slots beside the next picture where they can (on by default); the stream
// is the same either way.
void enc_threads_use_slots(bool on);

}  // namespace vcodec
