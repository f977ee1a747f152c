// Aligned memory and picture records: allocation, copy, free, field views.
// None of these lock; callers serialise (codec lock or a single thread).
#pragma once

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Size rounded up to 16; aligned to the smallest power of two >= that size,
// from 2 up to 128 (a size of 0 takes alignment 1). Null when the heap refuses.
void* aligned_malloc(size_t size);
// Null is a no-op.
void aligned_free(void* block);
// aligned_malloc with every byte set to `value`. Fresh pages of a large block
// are mapped in one request first: one page fault per page costs several
// times as much, above all in a virtual machine.
void* aligned_malloc_filled(size_t size, uint8_t value);

// A zeroed record with `extra` trailing bytes, reference-id arrays set, planes
// allocated (all samples 128) and owns_planes = 1; null on allocation failure.
codec_picture* picture_alloc(int width, int height, size_t extra);
// A zeroed record without planes, reference-id arrays set; null on failure.
codec_picture* picture_record_alloc(size_t extra);
// One block for Y, U, V (chroma (w/2) x (h/2)), every byte 128; sets sizes,
// display size, plane pointers and strides. CODEC_ERR_NO_MEMORY on failure.
int picture_alloc_planes(codec_picture* pic, int width, int height);
void picture_free_planes(codec_picture* pic);
// Copies the source's planes (its width and height) row by row.
void picture_copy(codec_picture* dst, const codec_picture* src);
// Frees the field views, the owned planes, the side record (release may be
// null) and the record. Null is a no-op.
void picture_free(codec_picture* pic, side_record_release_fn release);
// Creates the frame's two field views if missing and refreshes them from the
// frame. CODEC_ERR_NO_MEMORY when the views cannot be created.
int picture_init_fields(codec_picture* frame);
// Clears the information words of the public part (slice_type .. caption).
void picture_clear_info(codec_picture* pic);
// The alignment aligned_malloc uses for a size (exposed for tests).
size_t aligned_alignment(size_t size);

}  // namespace vcodec
