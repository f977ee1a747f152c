// Slice contexts and macroblock-information arrays.
#pragma once

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Allocates the working block for (width, height) and luma stride; builds the
// unavailable MB record and the 4x4 block offset tables. 0 or CODEC_ERR_NO_MEMORY.
int slice_ctx_alloc(slice_context* slice, int width, int height, int stride);
// Frees the buffers (the MB array stays with the DPB) and zeroes the context.
void slice_ctx_free(slice_context* slice);
// Frees the working block and MBAFF columns only; the rest of the context
// (scaling tables, parameters, unavailable record) stays.
void slice_ctx_free_buffers(slice_context* slice);
// Forgets the MB array and the allocated height so the next picture reallocates.
void slice_ctx_clear(slice_context* slice);
// Size of the working block for a width (exposed for tests).
size_t slice_work_size(int width);

// A pooled array, or a new one of the DPB's size; null when 60 exist or on failure.
mb_info* get_free_mb_info_array(codec_context* codec);
// The same for the field MBs of an MBAFF frame: half the frame's MB rows.
mb_info* get_free_field_mb_info_array(codec_context* codec);
// rows x columns records, then list-0 and list-1 vectors per MB; null on failure.
// (aka alloc_mb_info_array)
mb_info* mb_info_array_alloc(int rows, int columns, mb_info* unavail);
// The five MBAFF column arrays. 0 or CODEC_ERR_NO_MEMORY.
int alloc_mbaff_row_info(slice_context* slice);
// The slice number word the MBs of slice `slice_index` carry.
inline int slice_num_word(int slice_index, int slice_type) {
    return slice_index * 2 + (slice_type == 2 ? 1 : 0);
}
// Returns the previous slice number word.
int slice_init_params(slice_context* slice, int slice_num, int qp, int direct_spatial_mv_pred_flag,
                      const pps_record* pps);
// slice_num = -1 for every MB of the slice context's array.
void clear_mb_slice_ids(slice_context* slice);
// What a worker needs to code a slice of the same picture.
void slice_ctx_copy(slice_context* dst, const slice_context* src);
void slice_ctx_load_quant_tables(slice_context* dst, const slice_context* src);
void slice_ctx_copy_quant_tables(slice_context* dst, const slice_context* src);

}  // namespace vcodec
