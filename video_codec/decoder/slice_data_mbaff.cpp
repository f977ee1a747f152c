// Slice data of MBAFF frames (H.264 clause 7.3.4 with MbaffFrameFlag 1): the
// macroblocks come in vertical pairs, each pair coded as two frame MBs or as
// a top-field and a bottom-field MB. A frame MB decodes into the frame with
// its record in mb_array; a field MB into the frame's field view of its
// parity, with its record in mb_array_top_field or mb_array_bottom_field and
// the field reference lists. The macroblock layer itself is the one of frame
// pictures: before each MB this loop points the record's neighbour links
// and the slice's neighbour entries at the MBs that clause 6.4.12.2 names,
// and maps a neighbour of the other kind into the MB's own rows.
#include "video_codec/decoder/slice_data_mbaff.h"

#include <cstring>

#include "video_codec/common/predict/mbaff_nb.h"
#include "video_codec/common/ref_lists.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/decoder/cabac_readers.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/slice_data.h"

namespace vcodec {

namespace {

inline int width_mbs(const slice_context* s) { return s->pic_width >> 4; }

// ---- Co-located pairs ----

// Always inlined: a call of a function that only prefetches counts as
// having no effect, and the compiler drops it.
[[gnu::always_inline]] inline void prefetch_record(const mb_info* r) {
    __builtin_prefetch(r);
    __builtin_prefetch(reinterpret_cast<const char*>(r + 1) - 1);
}

// Direct prediction of nearly every MB of a B slice reads the co-located
// pair's records and list 0 vectors in the co-located frame or its fields,
// which are seldom still in the cache: they are asked for two pairs ahead
// (the records) and one pair ahead (the vectors, through the records).
[[gnu::always_inline]] inline void prefetch_colocated(const slice_context* s, int pair, int pairs,
                                                      int w) {
    const codec_picture* col = s->col_frame;
    if (col == nullptr || col->mb_array == nullptr) return;
    const codec_picture* fields[2] = {col->top_field, col->bottom_field};
    if (pair + 2 < pairs) {
        const int px = (pair + 2) % w, pr = (pair + 2) / w;
        const mb_info* top = &col->mb_array[2 * pr * w + px];
        prefetch_record(top);
        prefetch_record(top + w);
        for (const codec_picture* f : fields)
            if (f != nullptr && f->mb_array != nullptr) prefetch_record(&f->mb_array[pr * w + px]);
    }
    if (pair + 1 < pairs) {
        const int px = (pair + 1) % w, pr = (pair + 1) / w;
        // The records were asked for a pair ago: their vector pointers are
        // at hand.
        const mb_info* top = &col->mb_array[2 * pr * w + px];
        __builtin_prefetch(top->mv_l0);
        __builtin_prefetch(top[w].mv_l0);
        for (const codec_picture* f : fields)
            if (f != nullptr && f->mb_array != nullptr)
                __builtin_prefetch(f->mb_array[pr * w + px].mv_l0);
    }
}

// ---- Pair neighbours (clause 6.4.10) ----

// The pair left of (dx -1) or above (dy -1) the current one when it is in the
// slice, else null.
const mb_info* pair_neighbour(const slice_context* s, const mbaff_slice_state& m, int dx, int dy) {
    const int x = m.px + dx, y = m.pr + dy;
    if (x < 0 || y < 0) return nullptr;
    const mb_info* top = &s->mb_array[2 * y * width_mbs(s) + x];
    return top->slice_num == s->slice_num ? top : nullptr;
}

// mb_field_decoding_flag when no MB of the pair sends it.
int inferred_field_flag(const slice_context* s, const mbaff_slice_state& m) {
    if (const mb_info* a = pair_neighbour(s, m, -1, 0)) return a->field_mb;
    if (const mb_info* b = pair_neighbour(s, m, 0, -1)) return b->field_mb;
    return 0;
}

int read_field_flag(slice_context* s, mb_decoder* md) {
    const mbaff_slice_state& m = md->mbaff;
    s->mb_addr = 2 * (m.pr * width_mbs(s) + m.px);
    return md->readers.read_mb_field_decoding_flag(s);
}

void set_pair(slice_context* s, mbaff_slice_state& m, int field) {
    m.field = static_cast<uint8_t>(field);
    for (int i = 0; i < 2; ++i) {
        for (int f = 0; f < 2; ++f) {
            mb_info* r = mbaff_record(s, m.px, m.pr, i, f);
            r->field_mb = static_cast<uint8_t>(field);
            r->slice_num = static_cast<int16_t>(s->slice_num);
        }
    }
}

// The links of the current pair's MB `index` in the pair's present kind,
// found for both its MBs together.
const mbaff_links& links_of(const slice_context* s, mbaff_slice_state& m, int index) {
    mbaff_links* const k = m.pair_links[m.field];
    if (!k[index].valid) mbaff_find_pair_links(s, m.entries, m.px, m.pr, m.field, k);
    return k[index];
}

// Points the slice at the MB `index` of the current pair: its record, its
// picture and lists, its entries, and the neighbour links of clause 6.4.12.2.
void begin_mb(slice_context* s, mb_decoder* md, int index) {
    mbaff_slice_state& m = md->mbaff;
    const int field = m.field;
    mb_info* mb = mbaff_record(s, m.px, m.pr, index, field);
    s->cur_mb = mb;
    s->mb_addr = 2 * (m.pr * width_mbs(s) + m.px) + index;
    mbaff_switch_ref_lists(s, m.lists, field ? 1 + index : 0);
    codec_picture* frame = m.frame;
    s->cur_pic = field ? (index ? frame->bottom_field : frame->top_field) : frame;
    s->pic_height = static_cast<int16_t>(field ? m.frame_height / 2 : m.frame_height);
    mb_entropy_info* e = mbaff_entry_of(m.entries, m.pr, index, m.px);
    s->cur_nb_ctx = e;
    std::memset(e->total_coeff, 0, sizeof e->total_coeff);
    e->cbf_bits = 0;

    const mbaff_links& k = links_of(s, m, index);
    m.saved_nb[0] = mb->nb_a;
    m.saved_nb[1] = mb->nb_b;
    m.saved_nb[2] = mb->nb_c;
    m.saved_nb[3] = mb->nb_d;
    mb->nb_a = k.at[0].mb;
    mb->nb_b = k.at[1].mb;
    mb->nb_c = k.at[2].mb;
    mb->nb_d = k.at[3].mb;
    s->mbaff_cur_nb = k.at;
    s->mbaff_cur_place = &k.place;
    s->mbaff_cur_of = mb;
    s->left_nb_ctx = k.left;
    s->left_pair_nb_ctx[0] = k.left_pair[0];
    s->left_pair_nb_ctx[1] = k.left_pair[1];
    s->top_nb_ctx = k.top;
}

void end_mb(slice_context* s, mbaff_slice_state& m) {
    mb_info* mb = s->cur_mb;
    mb->nb_a = m.saved_nb[0];
    mb->nb_b = m.saved_nb[1];
    mb->nb_c = m.saved_nb[2];
    mb->nb_d = m.saved_nb[3];
    s->mbaff_cur_of = nullptr;
}

// mb_skip_flag (CABAC) or the next step of mb_skip_run (CAVLC) for the
// current pair's MB `index`: 1 skipped. The flag's context needs only the
// MB's neighbours A and B, so the MB is not set up for it.
int read_skip(slice_context* s, mb_decoder* md, int index) {
    if (s->pps->entropy_coding_mode_flag) {
        mbaff_slice_state& m = md->mbaff;
        const mbaff_links& k = links_of(s, m, index);
        return cabac_read_mb_skip_flag_beside(s, mbaff_record(s, m.px, m.pr, index, m.field),
                                              k.at[0].mb, k.at[1].mb);
    }
    if (md->skip_run_left == -1) {
        const uint32_t run = read_ue(md->br);
        md->skip_run_left = run > (1u << 20) ? (1 << 20) : static_cast<int32_t>(run);
    }
    if (md->skip_run_left > 0) {
        --md->skip_run_left;
        return 1;
    }
    md->skip_run_left = -1;
    return 0;
}

// The reader table's mb_type slot in MBAFF slices: the skip decision was
// taken by the pair loop.
int read_mb_type_mbaff(slice_context* s) {
    mb_decoder* md = mb_decoder_of(s);
    mbaff_slice_state& m = md->mbaff;
    const int index = static_cast<int>(s->mb_addr & 1);
    const bool cabac = s->pps->entropy_coding_mode_flag != 0;
    if (s->slice_type == 0)
        return cabac ? cabac_decode_mb_type(s) : static_cast<int>(read_ue(md->br));
    if (cabac) cabac_begin_mb_type(s);
    if (m.skip[index] == 1) return s->slice_type == 1 ? 0 : -255;
    if (cabac) return cabac_decode_mb_type(s);
    const uint32_t type = read_ue(md->br);
    const int code = type > 1000 ? 1000 : static_cast<int>(type);
    return s->slice_type == 1 ? code + 1 : code;
}

bool decode_one(slice_context* s, mb_decoder* md, int index) {
    begin_mb(s, md, index);
    decode_mb_and_reconstruct(s);
    end_mb(s, md->mbaff);
    return md->br->status == 0;
}

bool row_complete(const slice_context* s, int row) {
    const int w = width_mbs(s);
    const mb_info* top = &s->mb_array[2 * row * w];
    for (int x = 0; x < w; ++x)
        if (top[x].slice_num < 0) return false;
    return true;
}

// Deblocks the complete pair rows from the first one not yet filtered on.
// While the slice goes on a row waits until the row below it is complete:
// the intra prediction there reads its last lines unfiltered. Once the slice
// has ended no later MB may predict from it.
void filter_ready_rows(codec_context* codec, slice_context* s, bool slice_end) {
    mbaff_slice_state& m = mb_decoder_of(s)->mbaff;
    const int rows = s->frame_height >> 5;
    const int first = m.filtered_rows;
    while (m.filtered_rows < rows && row_complete(s, m.filtered_rows) &&
           (slice_end || (m.filtered_rows + 1 < rows && row_complete(s, m.filtered_rows + 1)))) {
        ++m.filtered_rows;
    }
    // The filter works on the frame; the last MB may have left a field view.
    codec_picture* const cur = s->cur_pic;
    const int16_t height = s->pic_height;
    s->cur_pic = m.frame;
    s->pic_height = static_cast<int16_t>(m.frame_height);
    deblock_pair_rows(codec, first, m.filtered_rows - first);
    s->cur_pic = cur;
    s->pic_height = height;
}

void fail_pair(slice_context* s, mbaff_slice_state& m) {
    for (int i = 0; i < 2; ++i)
        for (int f = 0; f < 2; ++f) mbaff_record(s, m.px, m.pr, i, f)->slice_num = -1;
}

}  // namespace

int decode_slice_data_mbaff(codec_context* codec, slice_context* s, const slice_header* h,
                            int* new_positions) {
    mb_decoder* md = mb_decoder_of(s);
    bit_reader* br = md->br;
    mbaff_slice_state& m = md->mbaff;
    const int w = width_mbs(s);
    m.frame = s->cur_pic;
    m.frame_height = s->frame_height;
    const int pairs = w * (s->frame_height >> 5);
    if (m.frame == nullptr || m.frame->top_field == nullptr || m.frame->bottom_field == nullptr ||
        pairs <= 0) {
        br->status = MB_ERR_UNSUPPORTED;
        return 0;
    }
    if (s->mbaff_block == nullptr && alloc_mbaff_row_info(s) != CODEC_OK) {
        br->status = MB_ERR_UNSUPPORTED;
        return 0;
    }
    if (s->mb_array_top_field == nullptr)
        s->mb_array_top_field = get_free_field_mb_info_array(codec);
    if (s->mb_array_bottom_field == nullptr)
        s->mb_array_bottom_field = get_free_field_mb_info_array(codec);
    if (s->mb_array_top_field == nullptr || s->mb_array_bottom_field == nullptr) {
        br->status = MB_ERR_UNSUPPORTED;
        return 0;
    }
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 2; ++i) m.entries.rows[r][i] = s->col_rows[2 + 2 * r + i];
    md->readers.read_mb_type = read_mb_type_mbaff;
    if (s->pps->entropy_coding_mode_flag) cabac_use_mbaff_readers(&md->readers);
    mbaff_prepare_ref_lists(s, m.lists);
    s->mbaff_frame_flag = 1;
    if (codec->dec->slice_count <= 1) m.filtered_rows = 0;
    const bool cabac = s->pps->entropy_coding_mode_flag != 0;

    int count = 0;
    bool ended = false;
    for (int pair = h->first_mb_in_slice; pair < pairs; ++pair) {
        m.px = static_cast<int16_t>(pair % w);
        m.pr = static_cast<int16_t>(pair / w);
        const bool was_decoded = s->mb_array[2 * m.pr * w + m.px].slice_num >= 0;
        // A pair decoded again (a repeated slice) may change the motion the
        // filter kept of a row above (in the context deblock_pair_rows uses).
        if (was_decoded && codec->dec->slice_state.mb != nullptr)
            deblock_forget_kept_motion(&codec->dec->slice_state.mb->dblk);
        m.skip[0] = m.skip[1] = 0;
        for (auto& kind : m.pair_links)
            for (auto& k : kind) k.valid = false;
        int field;
        set_pair(s, m, inferred_field_flag(s, m));
        if (s->slice_type == 2) prefetch_colocated(s, pair, pairs, w);
        if (s->slice_type != 0) {
            m.skip[0] = static_cast<int8_t>(read_skip(s, md, 0));
            if (m.skip[0]) {
                // The top MB's prediction depends on the pair's kind, which a
                // coded bottom MB sends: read ahead.
                if (cabac) {
                    // The bottom MB's context reads the top one as skipped.
                    mbaff_record(s, m.px, m.pr, 0, m.field)->skip = 1;
                }
                m.skip[1] = static_cast<int8_t>(read_skip(s, md, 1));
                field = m.skip[1] ? m.field : read_field_flag(s, md);
            } else {
                field = read_field_flag(s, md);
            }
        } else {
            field = read_field_flag(s, md);
        }
        if (field != m.field) set_pair(s, m, field);
        bool ok = br->status == 0 && decode_one(s, md, 0);
        if (ok && !cabac && m.skip[1] != 1 && md->skip_run_left <= 0 &&
            !bitreader_more_rbsp_data(br)) {
            br->status = MB_ERR_MBAFF;  // the slice ends inside the pair
            ok = false;
        }
        if (ok) {
            if (s->slice_type != 0 && !m.skip[0]) m.skip[1] = static_cast<int8_t>(-1);
            if (m.skip[1] == -1) m.skip[1] = static_cast<int8_t>(read_skip(s, md, 1));
            ok = br->status == 0 && decode_one(s, md, 1);
        }
        if (!ok) {
            fail_pair(s, m);
            ended = true;
            break;
        }
        ++count;
        if (!was_decoded) *new_positions += 2;
        if (m.px == w - 1) filter_ready_rows(codec, s, false);
        if (md->readers.end_of_slice(s)) {
            ended = true;
            break;
        }
    }
    if (!ended) br->status = MB_ERR_SLICE_OVERRUN;
    mbaff_switch_ref_lists(s, m.lists, 0);
    s->cur_pic = m.frame;
    s->pic_height = m.frame_height;
    return count;
}

int slice_done_mbaff(codec_context* codec, slice_context* slice, const slice_header*, int) {
    filter_ready_rows(codec, slice, true);
    return codec->dec->decoded_mbs >= 2 * codec->mbs_per_unit ? 1 : 0;
}

}  // namespace vcodec
