// Neighbours of macroblocks in MBAFF frames (H.264 clause 6.4.12.2). A
// location next to the current MB, counted in the MB's own rows (frame rows
// for a frame MB, rows of its field for a field MB), lies in the MB that
// holds the same line of the same field or frame: the pair's frame MBs keep
// their records in the slice's mb_array (MB rows 2y and 2y + 1), its field
// MBs in mb_array_top_field and mb_array_bottom_field (one record per pair,
// pair raster order). Every record of a pair carries the pair's field_mb and
// slice_num.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Where the current MB sits: pair column and row, field pair, bottom MB.
struct mbaff_place {
    int16_t px;
    int16_t pr;
    uint8_t field;
    uint8_t bottom;
};
mbaff_place mbaff_place_of(const slice_context* slice, const mb_info* mb);

// The MB holding a neighbouring location: unavail_mb (index -1) outside the
// picture, in another slice, or not decoded yet.
struct mbaff_nb {
    mb_info* mb;
    int8_t y;      // row of the location in that MB (luma 0..15, chroma 0..7)
    int8_t index;  // 0 the top, 1 the bottom MB of its pair
    int8_t field;  // field_mb of its pair
    int16_t px;    // its pair
    int16_t pr;
};
// (xn, yn) relative to the current MB's top-left sample; max_h is 16 for
// luma and 8 for chroma. Locations inside the current MB are not asked for.
mbaff_nb mbaff_locate(const slice_context* slice, const mbaff_place& p, const mb_info* cur, int xn,
                      int yn, int max_h);

// The context increment of mb_field_decoding_flag for pair (px, pr): the
// left and the above pair, each counted when in the current slice and a
// field pair.
int mbaff_field_flag_inc(const slice_context* slice, int px, int pr);

// The 8x8 block at a neighbouring luma location of the current MB: its MB
// (the unavailable record when there is none), its number there, and
// whether that MB is available and a field MB.
struct mbaff_block8 {
    const mb_info* mb;
    int b8;
    bool avail;
    bool field;
};
mbaff_block8 mbaff_block8_at(const slice_context* slice, const mbaff_place& p, int xn, int yn);

// The record of pair (px, pr)'s MB `index` in the pair's own arrangement.
// Inline: neighbour derivation asks for several records per MB.
inline mb_info* mbaff_record(const slice_context* slice, int px, int pr, int index, int field) {
    const int w = slice->pic_width >> 4;
    if (field)
        return &(index ? slice->mb_array_bottom_field : slice->mb_array_top_field)[pr * w + px];
    return &slice->mb_array[(2 * pr + index) * w + px];
}

// The motion of list `list` at a neighbouring luma location, converted to
// the current MB's kind: a field neighbour of a frame MB has its vertical
// component doubled and its reference index halved, a frame neighbour of a
// field MB the component halved (toward zero) and the index doubled. Not
// available: index -1 and the zero vector.
struct mbaff_motion {
    bool avail;
    int ref;
    packed_mv mv;
};
mbaff_motion mbaff_motion_at(const slice_context* slice, const mbaff_place& p, const mb_info* cur,
                             int list, int xn, int yn);

// The motion of neighbours A, B, C and D of the whole MB in both lists,
// converted to the current MB's frame or field kind, for spatial direct
// prediction: nb[list][n], each neighbour located once for both lists.
void mbaff_direct_nb(const mb_info* mb, const slice_context* slice, mbaff_motion nb[2][4]);

// The entropy entries of the pairs (per pair row parity, top and bottom MB,
// one entry per pair column) and the room for entries mapped from a
// neighbour of the other kind, by the current pair's kind and MB.
struct mbaff_entries {
    mb_entropy_info* rows[2][2];
    mb_entropy_info left[2][2];   // a left neighbour of the other kind, rows mapped
    mb_entropy_info above[2][2];  // an upper neighbour of the other kind, mvd scaled
};
inline mb_entropy_info* mbaff_entry_of(const mbaff_entries& m, int pr, int index, int px) {
    return m.rows[pr & 1][index] + px;
}

// The neighbour links and entries of one MB of a pair.
struct mbaff_links {
    mbaff_nb at[4];  // A, B, C, D
    mbaff_place place;
    mb_entropy_info* left;
    mb_entropy_info* left_pair[2];
    mb_entropy_info* top;
    bool valid;
};
// The links of MB `index` of pair (px, pr) when the pair is of kind
// `field`: the MBs holding A, B, C and D, the left entry (a left pair of the
// other kind mapped row by row into m.left), the entries of the left pair's
// two MBs, and the above entry (in CABAC inter slices one of the other kind
// with its mvd scaled into m.above).
void mbaff_find_links(const slice_context* s, mbaff_entries& m, int px, int pr, int index,
                      int field, mbaff_links& k);
// The links of both MBs of pair (px, pr) of kind `field` at once, the pairs
// around it looked up once; its MBs belong to one slice.
void mbaff_find_pair_links(const slice_context* s, mbaff_entries& m, int px, int pr, int field,
                           mbaff_links k[2]);

}  // namespace vcodec
