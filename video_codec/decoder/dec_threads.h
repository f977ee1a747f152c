// Decoding on the codec's worker pool (settings worker_count 1 or more,
// without flag 0x8). NAL units are still taken and dispatched on the
// caller's thread; the macroblocks of a slice in raster order are decoded by
// two threads at once: the caller parses them (syntax, motion, dequantised
// coefficients kept per macroblock), a worker reconstructs what is parsed
// and deblocks a macroblock row behind its reconstruction; a reconstruction
// no worker has begun when the parse ends runs on the caller. The caller
// waits for the slice, so everything before and after it (picture start and end,
// concealment, reference marking, output) is the single-threaded decoder's,
// and the pictures do not depend on the number of workers.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

struct dec_threading;

// Creates the pool and the reconstruction's own context when the settings
// ask for workers; without them (or without memory for them) the decoder
// runs on the caller's thread.
void dec_threads_init(codec_context* codec);
void dec_threads_shutdown(codec_context* codec);
// The decoder has workers.
bool dec_threads_active(const codec_context* codec);

// The slice loop of decode_slice_data for a slice in raster order
// (first_mb_in_slice of h onward), on the workers: the number of
// macroblocks decoded, the status in the slice's reader, *new_positions as
// the loop counts them, and rows deblocked as it deblocks them when
// `deblock_rows` is set.
int dec_decode_slice_on_workers(codec_context* codec, slice_context* slice, const slice_header* h,
                                int total, int width, bool deblock_rows, int* new_positions);
