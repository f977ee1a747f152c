// Reference picture lists (H.264 8.2.4) and co-located selection (8.4.1.2.1).
#pragma once

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Sets up the slice's lists, POC distances, chroma offsets and co-located
// state. CODEC_ERR_NO_REFERENCE when a P or B slice finds no reference at all
// (the lists then have length 0).
int ref_lists_setup_slice(slice_context* slice, slice_header* header, dpb_context* dpb,
                          codec_picture* cur, codec_picture** list0, codec_picture** list1);
int ref_lists_init(slice_context* slice, dpb_context* dpb, slice_header* header);
void ref_list_modify(codec_picture** list0, codec_picture** list1, dpb_context* dpb,
                     const slice_header* header, codec_picture* cur, const int* lengths);

codec_picture* ref_find_frame(const dpb_context* dpb, int frame_num);
codec_picture* ref_find_field(const dpb_context* dpb, int pic_num, const codec_picture* cur);
codec_picture* ref_find_long_term_frame(const dpb_context* dpb, int idx);
codec_picture* ref_find_long_term_field(const dpb_context* dpb, int long_term_pic_num,
                                        const codec_picture* cur);
// The current list-0 index of the picture a co-located picture's list
// names by `id` (its picture_ref_id), or -1.
int col_ref_index(const slice_context* slice, int id);
// Position of the first list entry whose id matches, or -1.
int ref_index_by_frame(codec_picture* const* list, int length, int id);
int ref_index_by_field(codec_picture* const* list, int length, int id);
int ref_index_frame_by_field_id(codec_picture* const* list, int length, int id);
int ref_index_field_by_frame_id(codec_picture* const* list, int length, int id);

// Macroblock-adaptive frames: the lists of a slice in frame form and in the
// field forms that field macroblocks of each parity use (entry 2k the field
// of frame k of the macroblock's parity, 2k + 1 the other one), with the
// chroma offsets and order-count distances of each form.
struct mbaff_ref_lists {
    codec_picture* field_lists[2][2][CODEC_MAX_FIELD_REFS];  // by parity, list
    codec_picture** frame_lists[2];
    int8_t frame_count[2];
    int8_t chroma_dy[3][2][CODEC_MAX_FIELD_REFS];  // frame, top, bottom MBs; by list
    int32_t* poc_dist[3][2];
    int32_t list_mode;  // in use: 0 frame, 1 top-field, 2 bottom-field MBs
};
// Records the slice's lists, which are in frame form, and their field forms.
void mbaff_prepare_ref_lists(slice_context* slice, mbaff_ref_lists& lists);
// Puts the form `mode` (0 frame, 1 top field, 2 bottom field) in place.
void mbaff_switch_ref_lists(slice_context* slice, mbaff_ref_lists& lists, int mode);

}  // namespace vcodec
