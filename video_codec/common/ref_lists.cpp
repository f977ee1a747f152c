// Reference picture lists (H.264 8.2.4), POC distances, chroma offsets and the
// co-located picture of B slices (8.4.1.2.1).
#include "video_codec/common/ref_lists.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "video_codec/common/picture.h"

namespace vcodec {

namespace {

// Slice kind (= number of lists) by slice_type % 5: P, B, I, SP, SI.
const int8_t kListsBySliceType[5] = {1, 2, 0, 0, 0};

// Enough for every field of 16 frames, long-term ones included.
constexpr int kMaxCandidates = 2 * DPB_MAX_REF_FRAMES + 2;

struct pic_list {
    codec_picture* pics[kMaxCandidates];
    int count = 0;
    void add(codec_picture* p) {
        if (p && count < kMaxCandidates) pics[count++] = p;
    }
};

bool is_bottom(const codec_picture* p) { return picture_is_bottom_field(p); }

codec_picture* field_of(codec_picture* frame, bool bottom) {
    if (!frame) return nullptr;
    return bottom ? frame->bottom_field : frame->top_field;
}

// 8.2.4.2.5: alternate same-parity and opposite-parity fields, same first.
void fields_alternate(pic_list* out, const pic_list& same, const pic_list& other) {
    int i = 0, j = 0;
    while (i < same.count || j < other.count) {
        if (i < same.count) out->add(same.pics[i++]);
        if (j < other.count) out->add(other.pics[j++]);
    }
}

// Same- and opposite-parity fields of `frame` with the wanted marking.
void collect_fields(codec_picture* frame, const codec_picture* cur, bool short_term, pic_list* same,
                    pic_list* other) {
    if (!frame->top_field || !frame->bottom_field) {
        // A frame coded as a frame: its field views are made on first use and
        // take the frame's order count.
        if (picture_init_fields(frame) != CODEC_OK) return;
        frame->top_field->poc = frame->bottom_field->poc = frame->poc;
    }
    bool cur_bottom = is_bottom(cur);
    codec_picture* fields[2] = {frame->top_field, frame->bottom_field};
    for (codec_picture* f : fields) {
        if (f == cur) continue;
        bool ok = short_term ? f->ref_marking == 1 : f->ref_marking != 0;
        if (!ok) continue;
        (is_bottom(f) == cur_bottom ? same : other)->add(f);
    }
}

void long_term_frames(const dpb_context* dpb, pic_list* out, bool any_marking) {
    for (int s = 0; s < dpb->num_long_term_slots && s < DPB_MAX_REF_FRAMES; ++s) {
        codec_picture* f = dpb->long_term_slots[s];
        if (!f) continue;
        if (any_marking ? f->ref_marking != 0 : f->ref_marking == 2) out->add(f);
    }
}

void build_p_frame(const dpb_context* dpb, pic_list* l0) {
    for (int i = dpb->num_ref_frames - 1; i >= 0; --i)
        if (dpb->ref_frames[i]->ref_marking == 1) l0->add(dpb->ref_frames[i]);
    long_term_frames(dpb, l0, false);
}

void build_p_field(const dpb_context* dpb, const codec_picture* cur, pic_list* l0) {
    pic_list same, other;
    for (int i = dpb->num_ref_frames - 1; i >= 0; --i)
        collect_fields(dpb->ref_frames[i], cur, true, &same, &other);
    fields_alternate(l0, same, other);
    pic_list lsame, lother;
    for (int s = 0; s < dpb->num_long_term_slots && s < DPB_MAX_REF_FRAMES; ++s) {
        codec_picture* f = dpb->long_term_slots[s];
        if (!f || !f->top_field || !f->bottom_field) continue;
        codec_picture* fields[2] = {f->top_field, f->bottom_field};
        for (codec_picture* fl : fields)
            if (fl != cur && fl->ref_marking == 2)
                (is_bottom(fl) == is_bottom(cur) ? &lsame : &lother)->add(fl);
    }
    fields_alternate(l0, lsame, lother);
}

void build_b_frame(const dpb_context* dpb, const codec_picture* cur, pic_list* l0, pic_list* l1) {
    pic_list below, above;  // below: descending POC; above: ascending POC
    for (int k = dpb->num_ref_frames - 1; k >= 0; --k) {
        codec_picture* f = dpb->ref_frames[dpb->poc_order[k]];
        if (f->ref_marking == 1 && f->poc < cur->poc) below.add(f);
    }
    for (int k = 0; k < dpb->num_ref_frames; ++k) {
        codec_picture* f = dpb->ref_frames[dpb->poc_order[k]];
        if (f->ref_marking == 1 && f->poc >= cur->poc) above.add(f);
    }
    for (int i = 0; i < below.count; ++i) l0->add(below.pics[i]);
    for (int i = 0; i < above.count; ++i) l0->add(above.pics[i]);
    for (int i = 0; i < above.count; ++i) l1->add(above.pics[i]);
    for (int i = 0; i < below.count; ++i) l1->add(below.pics[i]);
    long_term_frames(dpb, l0, true);
    long_term_frames(dpb, l1, true);
}

void build_b_field(const dpb_context* dpb, const codec_picture* cur, pic_list* l0, pic_list* l1) {
    pic_list same, other, low, high;
    for (int k = dpb->num_ref_frames - 1; k >= 0; --k) {
        codec_picture* f = dpb->ref_frames[dpb->poc_order[k]];
        if (f->poc < cur->poc) collect_fields(f, cur, true, &same, &other);
    }
    fields_alternate(&low, same, other);
    for (int k = 0; k < dpb->num_ref_frames; ++k) {
        codec_picture* f = dpb->ref_frames[dpb->poc_order[k]];
        if (f->poc < cur->poc) continue;
        pic_list s, o;
        collect_fields(f, cur, true, &s, &o);
        for (int i = 0; i < s.count; ++i) high.add(s.pics[i]);
        for (int i = 0; i < o.count; ++i) high.add(o.pics[i]);
    }
    for (int i = 0; i < low.count; ++i) l0->add(low.pics[i]);
    for (int i = 0; i < high.count; ++i) l0->add(high.pics[i]);
    for (int i = 0; i < high.count; ++i) l1->add(high.pics[i]);
    for (int i = 0; i < low.count; ++i) l1->add(low.pics[i]);
    for (int s = 0; s < dpb->num_long_term_slots && s < DPB_MAX_REF_FRAMES; ++s) {
        codec_picture* f = dpb->long_term_slots[s];
        if (!f) continue;
        pic_list ls, lo;
        collect_fields(f, cur, false, &ls, &lo);
        for (pic_list* l : {l0, l1}) {
            for (int i = 0; i < ls.count; ++i) l->add(ls.pics[i]);
            for (int i = 0; i < lo.count; ++i) l->add(lo.pics[i]);
        }
    }
}

void list_insert(codec_picture** list, int length, int pos, codec_picture* pic) {
    if (list[pos] == pic) return;
    int end = length - 1;
    for (int j = pos + 1; j < length; ++j) {
        if (list[j] == pic) {
            end = j;
            break;
        }
    }
    for (int j = end; j > pos; --j) list[j] = list[j - 1];
    list[pos] = pic;
}

void chroma_offsets(const codec_picture* cur, codec_picture* const* list, int length, int8_t* out) {
    for (int i = 0; i < length; ++i) {
        out[i] = 0;
        if (!cur->frame || !list[i]->frame) continue;
        bool cur_bottom = is_bottom(cur), ref_bottom = is_bottom(list[i]);
        if (cur_bottom && !ref_bottom) out[i] = 2;
        if (!cur_bottom && ref_bottom) out[i] = -2;
    }
}

int id_map(int relation, codec_picture* cur, codec_picture* const* list, int length, int id) {
    if (id == REF_ID_NONE) return -1;
    switch (relation) {
        case 1:  // current frame, co-located field: field ids name frames
            return ref_index_frame_by_field_id(list, length, id);
        case 2:  // current field, co-located frame: the field of the current parity
            return ref_index_by_field(list, length, id * 2 + (is_bottom(cur) ? 1 : 0));
        default:
            return cur->frame ? ref_index_by_field(list, length, id)
                              : ref_index_by_frame(list, length, id);
    }
}

void build_col_maps(slice_context* s, const codec_picture* col) {
    codec_picture* cur = s->cur_pic;
    s->col_map_key = 0;
    for (int i = 0; i < CODEC_MAX_REFS; ++i) {
        s->col_map_p_l0[i] =
            (int8_t)id_map(s->col_structure, cur, s->ref_list[0], s->num_ref_l0, col->ref_ids_p[i]);
        s->col_map_b_l0[i] = (int8_t)id_map(s->col_structure, cur, s->ref_list[0], s->num_ref_l0,
                                            col->ref_ids_l0[i]);
        s->col_map_b_l1[i] = (int8_t)id_map(s->col_structure, cur, s->ref_list[0], s->num_ref_l0,
                                            col->ref_ids_l1[i]);
    }
    s->col_num_ref_l1 = col->num_ref_l1;
    // MBAFF frames choose the co-located MB per MB (get_colocated_mb): for
    // each reference table of the co-located frame ([0]) and of its fields
    // ([1] top, [2] bottom), the current frame index of the frame each entry
    // names.
    if (!s->sps_mbaff_flag) return;
    const codec_picture* frame = col->frame ? col->frame : col;
    const codec_picture* sources[3] = {frame, frame->top_field, frame->bottom_field};
    for (int k = 0; k < 3; ++k) {
        const codec_picture* src = sources[k];
        for (int i = 0; i < CODEC_MAX_REFS; ++i) {
            const int ids[3] = {src ? src->ref_ids_p[i] : int{REF_ID_NONE},
                                src ? src->ref_ids_l0[i] : int{REF_ID_NONE},
                                src ? src->ref_ids_l1[i] : int{REF_ID_NONE}};
            for (int m = 0; m < 3; ++m) {
                const int id = ids[m] == REF_ID_NONE ? -1 : (k == 0 ? ids[m] : ids[m] >> 1);
                s->col_slice_map[k][m][i] = static_cast<int8_t>(
                    id < 0 ? -1 : ref_index_by_frame(s->ref_list[0], s->num_ref_l0, id));
            }
        }
    }
}

int abs_diff(int a, int b) { return a > b ? a - b : b - a; }

void field_poc_distances(slice_context* s, int list, int length) {
    codec_picture* cur = s->cur_pic;
    int32_t* top = &s->poc_dist_field_store[2 * list][1];
    int32_t* bot = &s->poc_dist_field_store[2 * list + 1][1];
    int32_t cur_top = cur->top_field ? cur->top_field->poc : cur->poc;
    int32_t cur_bot = cur->bottom_field ? cur->bottom_field->poc : cur->poc;
    for (int k = 0; k < length && 2 * k + 1 < CODEC_MAX_FIELD_REFS; ++k) {
        codec_picture* e = s->ref_list[list][k];
        int32_t et = e->top_field ? e->top_field->poc : e->poc;
        int32_t eb = e->bottom_field ? e->bottom_field->poc : e->poc;
        top[2 * k] = int32_wrap((int64_t)cur_top - et);
        top[2 * k + 1] = int32_wrap((int64_t)cur_top - eb);
        bot[2 * k] = int32_wrap((int64_t)cur_bot - eb);
        bot[2 * k + 1] = int32_wrap((int64_t)cur_bot - et);
    }
}

}  // namespace

codec_picture* ref_find_frame(const dpb_context* dpb, int frame_num) {
    for (int i = dpb->num_ref_frames - 1; i >= 0; --i)
        if (dpb->ref_frames[i]->frame_num == frame_num) return dpb->ref_frames[i];
    return nullptr;
}

// pic_num of a field: odd names the parity of `cur`, even the other one.
codec_picture* ref_find_field(const dpb_context* dpb, int pic_num, const codec_picture* cur) {
    codec_picture* frame = ref_find_frame(dpb, pic_num / 2);
    bool bottom = (pic_num & 1) ? is_bottom(cur) : !is_bottom(cur);
    return field_of(frame, bottom);
}

codec_picture* ref_find_long_term_frame(const dpb_context* dpb, int idx) {
    if (dpb->num_long_term_slots <= 0 || idx < 0 || idx >= dpb->num_long_term_slots ||
        idx >= DPB_MAX_REF_FRAMES)
        return nullptr;
    return dpb->long_term_slots[idx];
}

codec_picture* ref_find_long_term_field(const dpb_context* dpb, int long_term_pic_num,
                                        const codec_picture* cur) {
    codec_picture* frame = ref_find_long_term_frame(dpb, long_term_pic_num / 2);
    bool bottom = (long_term_pic_num & 1) ? is_bottom(cur) : !is_bottom(cur);
    return field_of(frame, bottom);
}

int ref_index_by_frame(codec_picture* const* list, int length, int id) {
    for (int i = 0; i < length; ++i)
        if (list[i] && picture_ref_id(list[i]) == id) return i;
    return -1;
}

int ref_index_by_field(codec_picture* const* list, int length, int id) {
    return ref_index_by_frame(list, length, id);
}

int ref_index_frame_by_field_id(codec_picture* const* list, int length, int id) {
    return ref_index_by_frame(list, length, id >> 1);
}

int ref_index_field_by_frame_id(codec_picture* const* list, int length, int id) {
    for (int i = 0; i < length; ++i)
        if (list[i] && (picture_ref_id(list[i]) >> 1) == id) return i;
    return -1;
}

void ref_list_modify(codec_picture** list0, codec_picture** list1, dpb_context* dpb,
                     const slice_header* h, codec_picture* cur, const int* lengths) {
    int kind = kListsBySliceType[h->slice_type % 5];
    bool field = cur->frame != nullptr;
    int max_pic_num = field ? 2 * dpb->max_frame_num : dpb->max_frame_num;
    codec_picture** lists[2] = {list0, list1};
    const uint8_t flags[2] = {h->ref_pic_list_modification_flag_l0,
                              h->ref_pic_list_modification_flag_l1};
    for (int x = 0; x < kind && x < 2; ++x) {
        if (!flags[x] || max_pic_num <= 0) continue;
        int pred = field ? 2 * h->frame_num + 1 : h->frame_num;
        for (int i = 0; i < lengths[x] && i < CODEC_MAX_REFS; ++i) {
            int idc = h->modification_of_pic_nums_idc[x][i];
            if (idc == 3) break;
            codec_picture* pic = nullptr;
            if (idc == 0 || idc == 1) {
                int d = h->abs_diff_pic_num[x][i];
                pred = idc == 0 ? pred - d : pred + d;
                pred = ((pred % max_pic_num) + max_pic_num) % max_pic_num;
                pic = field ? ref_find_field(dpb, pred, cur) : ref_find_frame(dpb, pred);
            } else if (idc == 2) {
                int n = h->long_term_pic_num[x][i];
                pic = field ? ref_find_long_term_field(dpb, n, cur)
                            : ref_find_long_term_frame(dpb, n);
            }
            if (pic) list_insert(lists[x], lengths[x], i, pic);
        }
    }
}

int ref_lists_init(slice_context* s, dpb_context* dpb, slice_header* h) {
    codec_picture* cur = s->cur_pic;
    int kind = s->slice_type;
    if (kind == 0) {
        cur->num_ref_l0 = cur->num_ref_l1 = 0;
        s->num_ref_l0 = s->num_ref_l1 = 0;
        return CODEC_OK;
    }
    bool field = cur->frame != nullptr;
    pic_list l0, l1;
    if (kind == 1)
        field ? build_p_field(dpb, cur, &l0) : build_p_frame(dpb, &l0);
    else
        field ? build_b_field(dpb, cur, &l0, &l1) : build_b_frame(dpb, cur, &l0, &l1);

    if (l0.count == 0 || (kind == 2 && l1.count == 0)) {
        // No reference at all: no list can be built from missing entries.
        cur->num_ref_l0 = cur->num_ref_l1 = 0;
        s->num_ref_l0 = s->num_ref_l1 = 0;
        for (int x = 0; x < 2; ++x)
            if (s->ref_list[x])
                for (int i = 0; i < CODEC_MAX_REFS; ++i) s->ref_list[x][i] = nullptr;
        return CODEC_ERR_NO_REFERENCE;
    }
    if (kind == 2 && l1.count > 1 && l1.count == l0.count &&
        std::memcmp(l0.pics, l1.pics, sizeof(codec_picture*) * l0.count) == 0) {
        codec_picture* t = l1.pics[0];
        l1.pics[0] = l1.pics[1];
        l1.pics[1] = t;
    }
    int lengths[2] = {s->num_ref_l0, kind == 2 ? s->num_ref_l1 : 0};
    pic_list* built[2] = {&l0, &l1};
    for (int x = 0; x < kind; ++x)
        for (int i = 0; i < lengths[x]; ++i)
            s->ref_list[x][i] = i < built[x]->count ? built[x]->pics[i] : built[x]->pics[0];
    if (kind == 2 && h->is_reference) dpb->ref_b_seen = 1;

    ref_list_modify(s->ref_list[0], s->ref_list[1], dpb, h, cur, lengths);

    cur->num_ref_l0 = lengths[0];
    cur->num_ref_l1 = lengths[1];
    chroma_offsets(cur, s->ref_list[0], lengths[0], s->chroma_mv_dy_l0);
    if (kind == 2) chroma_offsets(cur, s->ref_list[1], lengths[1], s->chroma_mv_dy_l1);
    int32_t* ids0 = kind == 1 ? cur->ref_ids_p : cur->ref_ids_l0;
    for (int i = 0; i < lengths[0]; ++i) ids0[i] = picture_ref_id(s->ref_list[0][i]);
    for (int i = 0; i < lengths[1]; ++i) cur->ref_ids_l1[i] = picture_ref_id(s->ref_list[1][i]);
    return CODEC_OK;
}

int col_ref_index(const slice_context* s, int id) {
    return id_map(s->col_structure, s->cur_pic, s->ref_list[0], s->num_ref_l0, id);
}

int ref_lists_setup_slice(slice_context* s, slice_header* h, dpb_context* dpb, codec_picture* cur,
                          codec_picture** list0, codec_picture** list1) {
    bool field = cur->frame != nullptr;
    s->structure = field ? (is_bottom(cur) ? 2 : 1) : 0;
    s->slice_type = kListsBySliceType[h->slice_type % 5];
    int n0 = h->num_ref_idx_l0_active, n1 = h->num_ref_idx_l1_active;
    s->num_ref_l0 = (int8_t)(s->slice_type >= 1 ? (n0 > CODEC_MAX_REFS ? CODEC_MAX_REFS : n0) : 0);
    s->num_ref_l1 = (int8_t)(s->slice_type == 2 ? (n1 > CODEC_MAX_REFS ? CODEC_MAX_REFS : n1) : 0);
    s->qp = h->slice_qp;
    s->direct_spatial_mv_pred_flag = (int8_t)h->direct_spatial_mv_pred_flag;
    s->cur_pic = cur;
    s->ref_list[0] = list0;
    s->ref_list[1] = list1;
    s->pic_height = (int16_t)cur->height;
    s->blk_offset = field ? s->blk_offset_field : s->blk_offset_frame;
    s->cur_mb = s->mb_array;
    s->poc_dist_store[0][0] = s->poc_dist_store[1][0] = REF_ID_NONE;
    s->poc_dist_l0 = &s->poc_dist_store[0][1];
    s->poc_dist_l1 = &s->poc_dist_store[1][1];
    s->col_mb_array = nullptr;
    s->col_pic = nullptr;
    s->col_frame = nullptr;
    s->col_map_key = 0;
    s->col_structure = 0;
    s->no_colocated = 0;

    int status = ref_lists_init(s, dpb, h);
    if (status != CODEC_OK || s->slice_type == 0) return status;

    bool mbaff_frame = s->sps_mbaff_flag && !field;
    for (int i = 0; i < s->num_ref_l0; ++i)
        s->poc_dist_l0[i] = int32_wrap((int64_t)cur->poc - list0[i]->poc);
    if (mbaff_frame) field_poc_distances(s, 0, s->num_ref_l0);
    if (s->slice_type == 1) return CODEC_OK;

    codec_picture* col = list1[0];
    if (col->mb_array) {
        s->col_mb_array = col->mb_array;
        s->col_structure = 0;
        s->col_pic = col;
    } else if (field) {
        codec_picture* frame = col->frame ? col->frame : col;
        s->col_mb_array = frame->mb_array;
        s->col_structure = 2;
        s->col_pic = frame;
    } else if (col->top_field && col->bottom_field) {
        int dt = abs_diff(cur->poc, col->top_field->poc);
        int db = abs_diff(cur->poc, col->bottom_field->poc);
        codec_picture* f = dt < db ? col->top_field : col->bottom_field;
        s->col_mb_array = f->mb_array;
        s->col_structure = 1;
        s->col_pic = f;
    }
    if (s->sps_mbaff_flag) s->col_frame = col->frame ? col->frame : col;
    s->no_colocated = (!s->col_mb_array && !s->col_frame) ? 1 : 0;
    if (s->col_pic) build_col_maps(s, s->col_pic);
    for (int i = 0; i < s->num_ref_l1; ++i)
        s->poc_dist_l1[i] = int32_wrap((int64_t)cur->poc - list1[i]->poc);
    if (mbaff_frame) field_poc_distances(s, 1, s->num_ref_l1);
    return CODEC_OK;
}

void mbaff_prepare_ref_lists(slice_context* s, mbaff_ref_lists& m) {
    for (int x = 0; x < 2; ++x) {
        m.frame_lists[x] = s->ref_list[x];
        m.frame_count[x] = x == 0 ? s->num_ref_l0 : s->num_ref_l1;
        const int8_t* dy = x == 0 ? s->chroma_mv_dy_l0 : s->chroma_mv_dy_l1;
        std::memcpy(m.chroma_dy[0][x], dy, sizeof m.chroma_dy[0][x]);
        const int n = s->slice_type > x ? m.frame_count[x] : 0;
        for (int k = 0; k < n && 2 * k + 1 < CODEC_MAX_FIELD_REFS; ++k) {
            codec_picture* f = s->ref_list[x][k];
            codec_picture* top = f != nullptr && f->top_field != nullptr ? f->top_field : f;
            codec_picture* bottom =
                f != nullptr && f->bottom_field != nullptr ? f->bottom_field : f;
            m.field_lists[0][x][2 * k] = top;
            m.field_lists[0][x][2 * k + 1] = bottom;
            m.field_lists[1][x][2 * k] = bottom;
            m.field_lists[1][x][2 * k + 1] = top;
            // Chroma of the other parity sits a quarter chroma sample away.
            m.chroma_dy[1][x][2 * k] = m.chroma_dy[2][x][2 * k] = 0;
            m.chroma_dy[1][x][2 * k + 1] = -2;
            m.chroma_dy[2][x][2 * k + 1] = 2;
        }
    }
    m.poc_dist[0][0] = s->poc_dist_l0;
    m.poc_dist[0][1] = s->poc_dist_l1;
    for (int parity = 0; parity < 2; ++parity) {
        m.poc_dist[1 + parity][0] = &s->poc_dist_field_store[parity][1];
        m.poc_dist[1 + parity][1] = &s->poc_dist_field_store[2 + parity][1];
    }
    m.list_mode = 0;
}

void mbaff_switch_ref_lists(slice_context* s, mbaff_ref_lists& m, int mode) {
    if (mode == m.list_mode) return;
    m.list_mode = mode;
    for (int x = 0; x < 2; ++x) {
        const int n = mode == 0 ? m.frame_count[x] : 2 * m.frame_count[x];
        s->ref_list[x] = mode == 0 ? m.frame_lists[x] : m.field_lists[mode - 1][x];
        std::memcpy(x == 0 ? s->chroma_mv_dy_l0 : s->chroma_mv_dy_l1, m.chroma_dy[mode][x],
                    sizeof m.chroma_dy[mode][x]);
        if (x == 0)
            s->num_ref_l0 = static_cast<int8_t>(n);
        else
            s->num_ref_l1 = static_cast<int8_t>(n);
    }
    s->poc_dist_l0 = m.poc_dist[mode][0];
    s->poc_dist_l1 = m.poc_dist[mode][1];
}

}  // namespace vcodec
