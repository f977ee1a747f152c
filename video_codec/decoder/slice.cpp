#include "video_codec/decoder/slice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "video_codec/common/dpb.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/predict/weighted.h"
#include "video_codec/common/ref_lists.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/decoder/dec_lookahead.h"
#include "video_codec/decoder/dec_slice_tasks.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/dec_threads.h"
#include "video_codec/decoder/fmo.h"
#include "video_codec/decoder/sei.h"
#include "video_codec/decoder/slice_data.h"
#include "video_codec/decoder/status.h"

namespace vcodec {

namespace {

enum { kMaxActiveRefs = 32, kMaxMmco = 128, kSliceTableStep = 64 };

// slice_type modulo 5: 0 P, 1 B, 2 I.
bool is_p(const slice_header* h) { return h->slice_type == 0; }
bool is_b(const slice_header* h) { return h->slice_type == 1; }
bool is_i(const slice_header* h) { return h->slice_type == 2; }

// max_pic_num: MaxPicNum, which abs_diff_pic_num_minus1 stays below (clause
// 7.4.3.1).
void parse_ref_pic_list_modification(bit_reader* br, slice_header* h, uint32_t max_pic_num) {
    h->ref_pic_list_modification_flag_l0 = 0;
    h->ref_pic_list_modification_flag_l1 = 0;
    if (is_i(h)) return;
    const int lists = is_b(h) ? 2 : 1;
    for (int list = 0; list < lists; ++list) {
        const uint8_t flag = static_cast<uint8_t>(read_u1(br));
        if (list == 0)
            h->ref_pic_list_modification_flag_l0 = flag;
        else
            h->ref_pic_list_modification_flag_l1 = flag;
        h->modification_of_pic_nums_idc[list][0] = 3;
        if (!flag) continue;
        for (int i = 0; i < CODEC_MAX_REFS; ++i) {
            const uint32_t idc = read_ue(br);
            h->modification_of_pic_nums_idc[list][i] = static_cast<uint16_t>(idc > 3 ? 3 : idc);
            if (idc == 3) break;
            if (idc > 3) {
                br->status = DEC_ERR_MODIFICATION_IDC;
                break;
            }
            const uint32_t value = read_ue(br);
            if (idc < 2 && value >= max_pic_num) {
                br->status = DEC_ERR_ABS_DIFF_PIC_NUM;
                break;
            }
            if (idc < 2)
                h->abs_diff_pic_num[list][i] = value + 1;
            else
                h->long_term_pic_num[list][i] = static_cast<uint16_t>(value);
        }
        if (br->status != 0) return;
    }
}

bool weight_in_range(int32_t v) { return v >= -128 && v <= 127; }

// Reads one list's weights; false when a value is outside the ranges of
// clause 7.4.3.2 (the weight records hold them in 16 bits, the prediction
// in 8-bit arithmetic).
bool read_weight_list(bit_reader* br, int count, uint8_t* luma_flags, uint8_t* chroma_flags,
                      int16_t (*weights)[3], int16_t (*offsets)[3]) {
    for (int i = 0; i < count; ++i) {
        luma_flags[i] = static_cast<uint8_t>(read_u1(br));
        if (luma_flags[i]) {
            const int32_t w = read_se(br), o = read_se(br);
            if (!weight_in_range(w) || !weight_in_range(o)) return false;
            weights[i][0] = static_cast<int16_t>(w);
            offsets[i][0] = static_cast<int16_t>(o);
        }
        chroma_flags[i] = static_cast<uint8_t>(read_u1(br));
        if (chroma_flags[i]) {
            for (int c = 1; c <= 2; ++c) {
                const int32_t w = read_se(br), o = read_se(br);
                if (!weight_in_range(w) || !weight_in_range(o)) return false;
                weights[i][c] = static_cast<int16_t>(w);
                offsets[i][c] = static_cast<int16_t>(o);
            }
        }
    }
    return true;
}

void parse_pred_weight_table(const pps_record* pps, bit_reader* br, const slice_header* h,
                             pred_weight_record* wp) {
    const uint32_t luma_denom = read_ue(br);
    const uint32_t chroma_denom = read_ue(br);
    if (luma_denom > 7 || chroma_denom > 7) {
        br->status = DEC_ERR_PRED_WEIGHT;
        return;
    }
    wp->luma_log2_weight_denom = static_cast<int32_t>(luma_denom);
    wp->chroma_log2_weight_denom = static_cast<int32_t>(chroma_denom);
    for (int i = 0; i < CODEC_MAX_REFS; ++i) {
        for (auto* w : {wp->weight_l0[i], wp->weight_l1[i]}) {
            w[0] = static_cast<int16_t>(1 << luma_denom);
            w[1] = w[2] = static_cast<int16_t>(1 << chroma_denom);
        }
        for (int c = 0; c < 3; ++c) wp->offset_l0[i][c] = wp->offset_l1[i][c] = 0;
        wp->luma_weight_l0_flag[i] = wp->chroma_weight_l0_flag[i] = 0;
        wp->luma_weight_l1_flag[i] = wp->chroma_weight_l1_flag[i] = 0;
    }
    if (!read_weight_list(br, h->num_ref_idx_l0_active, wp->luma_weight_l0_flag,
                          wp->chroma_weight_l0_flag, wp->weight_l0, wp->offset_l0)) {
        br->status = DEC_ERR_PRED_WEIGHT;
        return;
    }
    if (is_b(h) && pps->weighted_bipred_idc == 1 &&
        !read_weight_list(br, h->num_ref_idx_l1_active, wp->luma_weight_l1_flag,
                          wp->chroma_weight_l1_flag, wp->weight_l1, wp->offset_l1))
        br->status = DEC_ERR_PRED_WEIGHT;
}

void parse_dec_ref_pic_marking(bit_reader* br, slice_header* h) {
    h->num_mmco = 0;
    if (h->idr_flag) {
        h->no_output_of_prior_pics_flag = static_cast<uint8_t>(read_u1(br));
        h->long_term_reference_flag = static_cast<uint8_t>(read_u1(br));
        h->adaptive_ref_pic_marking_mode_flag = 0;
        return;
    }
    h->no_output_of_prior_pics_flag = 0;
    h->long_term_reference_flag = 0;
    h->adaptive_ref_pic_marking_mode_flag = static_cast<uint8_t>(read_u1(br));
    if (!h->adaptive_ref_pic_marking_mode_flag) return;
    for (;;) {
        const uint32_t op = read_ue(br);
        if (op == 0 || br->status != 0) break;
        if (op > 6 || h->num_mmco >= kMaxMmco) {
            br->status = DEC_ERR_MMCO;
            break;
        }
        if (h->num_mmco >= h->mmco_capacity) {
            auto* grown = static_cast<mmco_entry*>(std::realloc(
                h->mmco, static_cast<size_t>(h->mmco_capacity + 64) * sizeof(mmco_entry)));
            if (grown == nullptr) {
                br->status = DEC_ERR_NO_MEMORY;
                break;
            }
            h->mmco = grown;
            h->mmco_capacity += 64;
        }
        mmco_entry& e = h->mmco[h->num_mmco++];
        e = mmco_entry{};
        e.op = static_cast<uint8_t>(op);
        if (op != 5) e.value = static_cast<uint16_t>(read_ue(br));
        if (op == 3) e.long_term_frame_idx = static_cast<uint8_t>(read_ue(br));
    }
}

}  // namespace

int bit_length(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

int parse_slice_header(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br,
                       slice_header* h, pred_weight_record* weights) {
    auto fail = [&](int status) {
        br->status = status;
        return -1;
    };
    const uint32_t first_mb = read_ue(br);
    h->first_mb_in_slice = static_cast<int32_t>(std::min<uint32_t>(first_mb, 1u << 30));
    uint32_t slice_type = read_ue(br);
    if (slice_type >= 5) slice_type -= 5;
    if (slice_type > 2) return fail(DEC_ERR_UNSUPPORTED_SLICE);
    h->slice_type = static_cast<uint8_t>(slice_type);
    const uint32_t pps_id = read_ue(br);
    if (pps_id >= CODEC_MAX_PPS) return fail(DEC_ERR_MISSING_PARAM_SET);
    h->pic_parameter_set_id = static_cast<uint8_t>(pps_id);
    int rc = activate_parameter_sets(codec, &codec->slice, static_cast<int>(pps_id));
    if (rc != 0) return fail(rc);
    // The store keeps the size of the pictures it holds until they are gone
    // (dec_slice_nal resets it for a new size).
    if (codec->dec != nullptr && codec->dec->store_width_mbs != 0) {
        codec->dpb.width = 16 * codec->dec->store_width_mbs;
        codec->dpb.height = 16 * codec->dec->store_height_mbs;
    }
    const sps_record* sps = codec->active_sps;
    const pps_record* pps = codec->active_pps;
    if (is_b(h) && sps->profile_idc == 66) return fail(DEC_ERR_UNSUPPORTED_SLICE);
    h->frame_num = static_cast<uint16_t>(read_bits(sps->log2_max_frame_num, br));
    h->field_pic_flag = 0;
    h->bottom_field_flag = 0;
    if (!sps->frame_mbs_only_flag) {
        h->field_pic_flag = static_cast<uint8_t>(read_u1(br));
        if (h->field_pic_flag) h->bottom_field_flag = static_cast<uint8_t>(read_u1(br));
    }
    int32_t map_units = codec->mbs_per_unit;
    if (!sps->frame_mbs_only_flag && !sps->mb_adaptive_frame_field_flag && !h->field_pic_flag)
        map_units *= 2;
    if (h->first_mb_in_slice >= map_units) return fail(DEC_ERR_FIRST_MB);
    if (h->idr_flag) h->idr_pic_id = static_cast<uint16_t>(read_ue(br));
    h->delta_pic_order_cnt_bottom = 0;
    h->delta_pic_order_cnt[0] = 0;
    h->delta_pic_order_cnt[1] = 0;
    if (sps->pic_order_cnt_type == 0) {
        h->pic_order_cnt_lsb =
            static_cast<uint16_t>(read_bits(sps->log2_max_pic_order_cnt_lsb, br));
        if (pps->pic_order_present_flag && !h->field_pic_flag)
            h->delta_pic_order_cnt_bottom = read_se(br);
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        h->delta_pic_order_cnt[0] = read_se(br);
        if (pps->pic_order_present_flag && !h->field_pic_flag)
            h->delta_pic_order_cnt[1] = read_se(br);
    }
    h->redundant_pic_cnt = 0;
    if (pps->redundant_pic_cnt_present_flag)
        h->redundant_pic_cnt = static_cast<uint8_t>(std::min<uint32_t>(read_ue(br), 255));
    uint32_t l0 = static_cast<uint32_t>(pps->num_ref_idx_l0_default_active);
    uint32_t l1 = static_cast<uint32_t>(pps->num_ref_idx_l1_default_active);
    h->direct_spatial_mv_pred_flag = 0;
    if (is_b(h)) h->direct_spatial_mv_pred_flag = static_cast<uint8_t>(read_u1(br));
    if (is_p(h) || is_b(h)) {
        if (read_u1(br)) {
            l0 = read_ue(br) + 1;
            if (is_b(h)) l1 = read_ue(br) + 1;
        }
        if (l0 > kMaxActiveRefs || (is_b(h) && l1 > kMaxActiveRefs)) return fail(DEC_ERR_REF_COUNT);
    }
    h->num_ref_idx_l0_active = static_cast<uint8_t>(std::min<uint32_t>(l0, 255));
    h->num_ref_idx_l1_active = static_cast<uint8_t>(std::min<uint32_t>(l1, 255));
    const uint32_t max_frame_num = 1u << sps->log2_max_frame_num;
    parse_ref_pic_list_modification(br, h, h->field_pic_flag ? 2 * max_frame_num : max_frame_num);
    if (br->status != 0) return -1;
    if ((pps->weighted_pred_flag && is_p(h)) || (pps->weighted_bipred_idc == 1 && is_b(h))) {
        parse_pred_weight_table(pps, br, h, weights);
        if (br->status != 0) return -1;
    }
    const int nal_ref_idc = (unit->data[0] >> 5) & 3;
    h->is_reference = nal_ref_idc != 0;
    if (nal_ref_idc != 0) {
        parse_dec_ref_pic_marking(br, h);
        if (br->status != 0) return -1;
    } else {
        h->num_mmco = 0;
        h->no_output_of_prior_pics_flag = 0;
        h->long_term_reference_flag = 0;
        h->adaptive_ref_pic_marking_mode_flag = 0;
    }
    h->cabac_init_idc = 0;
    if (pps->entropy_coding_mode_flag && !is_i(h)) {
        const uint32_t idc = read_ue(br);
        if (idc > 2) return fail(DEC_ERR_CABAC_INIT_IDC);
        h->cabac_init_idc = static_cast<uint8_t>(idc);
    }
    const int32_t qp = pps->pic_init_qp + read_se(br);
    if (qp < 0 || qp > 51) {
        h->slice_qp = pps->pic_init_qp;
        return fail(DEC_ERR_QP_RANGE);
    }
    h->slice_qp = static_cast<int8_t>(qp);
    h->filter_offset_a = 0;
    h->filter_offset_b = 0;
    h->disable_deblocking_filter_idc = 0;
    if (pps->deblocking_filter_control_present_flag) {
        h->disable_deblocking_filter_idc =
            static_cast<uint8_t>(std::min<uint32_t>(read_ue(br), 255));
        if (h->disable_deblocking_filter_idc != 1) {
            h->filter_offset_a = static_cast<int8_t>(2 * read_se(br));
            h->filter_offset_b = static_cast<int8_t>(2 * read_se(br));
        }
    }
    h->slice_group_change_cycle = 0;
    if (pps->num_slice_groups > 1) {
        rc = fmo_check_params(sps, pps);
        if (rc != 0) return fail(rc);
        if (pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
            const int32_t units = codec->mbs_per_unit;
            const int32_t rate = pps->slice_group_change_rate;
            const uint32_t cycles = static_cast<uint32_t>((units + rate - 1) / rate);
            h->slice_group_change_cycle = static_cast<uint16_t>(read_bits(bit_length(cycles), br));
        }
    }
    return br->status == 0 ? 0 : -1;
}

int first_slice_of_new_picture(const slice_header* prev, const slice_header* cur,
                               const sps_record* sps) {
    if (prev->frame_num != cur->frame_num || prev->field_pic_flag != cur->field_pic_flag ||
        prev->bottom_field_flag != cur->bottom_field_flag ||
        prev->is_reference != cur->is_reference)
        return 1;
    if (sps->pic_order_cnt_type == 0 && prev->pic_order_cnt_lsb != cur->pic_order_cnt_lsb) return 1;
    if (sps->pic_order_cnt_type == 1 &&
        (prev->delta_pic_order_cnt[0] != cur->delta_pic_order_cnt[0] ||
         prev->delta_pic_order_cnt[1] != cur->delta_pic_order_cnt[1]))
        return 1;
    if (prev->idr_flag && cur->idr_flag && prev->idr_pic_id != cur->idr_pic_id) return 1;
    if (sps->profile_idc != 66 && cur->first_mb_in_slice <= prev->first_mb_in_slice) return 1;
    return 0;
}

int skip_nonref_slice(codec_context* codec, const slice_header* h) {
    dec_state* dec = codec->dec;
    const int n = dec->settings.skip_nonref;
    if (n <= 0) return 0;
    if (h->is_reference) {
        dec->nonref_count = 0;
        return 0;
    }
    if (h->first_mb_in_slice == 0) dec->nonref_count += h->field_pic_flag ? 1 : 2;
    return dec->nonref_count <= 2 * n ? 1 : 0;
}

int dec_decode_slice_data(codec_context* codec, slice_context* slice, const slice_header* h,
                          int* new_positions) {
    return decode_slice_data(codec, slice, h, new_positions);
}

namespace {

// The frame or field view the new slice decodes into; null when the pool is
// exhausted.
codec_picture* dec_get_current_picture(codec_context* codec) {
    dpb_context* dpb = &codec->dpb;
    const slice_header* h = codec->cur_header;
    if (dpb->current != nullptr) {
        const bool second_field = !h->idr_flag && h->field_pic_flag &&
                                  (dpb->structure == 1 || dpb->structure == 2) &&
                                  dpb->structure - 1 != h->bottom_field_flag &&
                                  h->frame_num == codec->prev_header->frame_num;
        if (second_field) {
            dpb->structure += 2;
            return h->bottom_field_flag ? dpb->current->bottom_field : dpb->current->top_field;
        }
        // A lone first field: the frame is completed without its partner.
        complete_lone_field(codec);
        dpb->current = nullptr;
    }
    codec_picture* frame = dpb_get_free_picture(dpb);
    if (frame == nullptr) return nullptr;
    picture_clear_info(frame);
    frame->status = 0;
    if (!codec->active_sps->frame_mbs_only_flag && picture_init_fields(frame) != CODEC_OK) {
        dpb_release_picture(dpb, frame);
        return nullptr;
    }
    dpb->current = frame;
    if (h->field_pic_flag) {
        dpb->structure = h->bottom_field_flag ? 2 : 1;
        return h->bottom_field_flag ? frame->bottom_field : frame->top_field;
    }
    dpb->structure = 0;
    return frame;
}

// Starts the picture of the current header. 0, or a status when no picture
// could be started.
int dec_start_picture(codec_context* codec, int is_reference, int32_t time_a, int32_t time_b) {
    dec_state* dec = codec->dec;
    codec_picture* pic = dec_get_current_picture(codec);
    if (pic == nullptr) return DEC_ERR_NO_MEMORY;
    codec_picture* frame = pic->frame != nullptr ? pic->frame : pic;
    // A frame_num gap renumbers the pictures queued for output: those of
    // the output timeline up to now.
    if (!codec->cur_header->idr_flag &&
        frame_num_gap_detected(&codec->dpb, codec->cur_header->frame_num))
        dec_output_settle(codec);
    int rc = init_picture(codec, &codec->slice, codec->cur_header, pic, codec->list0, codec->list1,
                          is_reference);
    if (rc == CODEC_ERR_NO_MEMORY) {
        dpb_context* dpb = &codec->dpb;
        if (dpb->structure <= 2) {
            dpb->current = nullptr;
            dpb_release_picture(dpb, frame);
        }
        return DEC_ERR_NO_MEMORY;
    }
    if (time_a == dec->last_time_a && time_b == dec->last_time_b) {
        frame->time_a = -1;
        frame->time_b = -1;
    } else {
        frame->time_a = time_a;
        frame->time_b = time_b;
        dec->last_time_a = time_a;
        dec->last_time_b = time_b;
    }
    dec_crop_to_sps(frame, codec->active_sps);
    frame->pic_struct = dec->sei_pic_struct;
    pic->pic_struct = dec->sei_pic_struct;
    dec->sei_pic_struct = 0;
    if (dec->sei_time_a != -1 || dec->sei_time_b != -1) {
        if (frame->time_a == -1 && frame->time_b == -1) {
            frame->time_a = dec->sei_time_a;
            frame->time_b = dec->sei_time_b;
        }
        dec->sei_time_a = -1;
        dec->sei_time_b = -1;
    }
    if (dec->caption.cc_count > 0) {
        std::memcpy(frame->caption, &dec->caption, sizeof(frame->caption));
        dec->caption.cc_count = 0;
    }
    dec->decoded_mbs = 0;
    dec->picture_error = 0;
    // Slices of an earlier picture never precede this one's in order.
    dec->deblocked_up_to = 0;
    dec->store_width_mbs = codec->active_sps->pic_width_in_mbs;
    dec->store_height_mbs = codec->active_sps->frame_height_in_mbs;
    return 0;
}

bool slice_table_append(dec_state* dec, const slice_header* h) {
    if (dec->slice_count >= dec->slice_capacity) {
        auto* grown = static_cast<slice_table_entry*>(std::realloc(
            dec->slice_table, static_cast<size_t>(dec->slice_capacity + kSliceTableStep) *
                                  sizeof(slice_table_entry)));
        if (grown == nullptr) return false;
        dec->slice_table = grown;
        dec->slice_capacity += kSliceTableStep;
    }
    static_assert(sizeof(slice_table_entry) == 8, "first eight bytes of the header");
    std::memcpy(&dec->slice_table[dec->slice_count], h, sizeof(slice_table_entry));
    ++dec->slice_count;
    return true;
}

// The picture being decoded: the frame, or the field view of the structure.
codec_picture* coded_picture(codec_context* codec) {
    codec_picture* cur = codec->dpb.current;
    if (cur == nullptr) return nullptr;
    if (codec->dpb.structure == 1 || codec->dpb.structure == 4) return cur->top_field;
    if (codec->dpb.structure == 2 || codec->dpb.structure == 3) return cur->bottom_field;
    return cur;
}

// Every picture a ref_pic_list_modification command names must be in the
// store (clause 8.2.4.3); the list building skips missing ones silently.
bool modifications_name_stored_pictures(codec_context* codec, const slice_header* h) {
    const dpb_context* dpb = &codec->dpb;
    const codec_picture* cur = coded_picture(codec);
    if (cur == nullptr) return true;
    const bool field = h->field_pic_flag != 0;
    const int max_pic_num = field ? 2 * dpb->max_frame_num : dpb->max_frame_num;
    if (max_pic_num <= 0) return true;
    for (int list = 0; list < (is_b(h) ? 2 : 1); ++list) {
        if (!(list == 0 ? h->ref_pic_list_modification_flag_l0
                        : h->ref_pic_list_modification_flag_l1))
            continue;
        int pred = field ? 2 * h->frame_num + 1 : h->frame_num;
        for (int i = 0; i < CODEC_MAX_REFS; ++i) {
            const int idc = h->modification_of_pic_nums_idc[list][i];
            if (idc == 3) break;
            const codec_picture* pic;
            if (idc < 2) {
                const int d = h->abs_diff_pic_num[list][i];
                pred = idc == 0 ? pred - d : pred + d;
                pred = ((pred % max_pic_num) + max_pic_num) % max_pic_num;
                pic = field ? ref_find_field(dpb, pred, cur) : ref_find_frame(dpb, pred);
            } else {
                const int n = h->long_term_pic_num[list][i];
                pic = field ? ref_find_long_term_field(dpb, n, cur)
                            : ref_find_long_term_frame(dpb, n);
            }
            if (pic == nullptr) return false;
        }
    }
    return true;
}

// The picture's first slice cannot be decoded: nothing of the picture is,
// so it is dropped again as if the slice had not come (a second field
// leaves its frame a lone first field). Left as the store's current
// picture, its record was lost to the store, and its job stayed open for
// the next picture's slices.
void drop_started_picture(codec_context* codec) {
    dec_job_drop(codec);
    dpb_context* dpb = &codec->dpb;
    if (dpb->structure >= 3) {
        dpb->structure -= 2;
        return;
    }
    codec_picture* frame = dpb->current;
    dpb->current = nullptr;
    if (frame != nullptr) dpb_release_picture(dpb, frame);
}

// Slice set-up; a status when the slice cannot be decoded.
int dec_slice_setup(codec_context* codec, slice_context* slice, slice_header* h) {
    dec_state* dec = codec->dec;
    dec->slice_state.mb_skip_run = -1;
    dec->slice_state.mbs_decoded = 0;
    dec->slice_state.first_mb = h->first_mb_in_slice;
    if (dec->slice_count > 0 && coded_picture(codec) != nullptr)
        ref_lists_setup_slice(slice, h, &codec->dpb, coded_picture(codec), codec->list0,
                              codec->list1);
    slice_init_params(slice, dec->slice_count, h->slice_qp, h->direct_spatial_mv_pred_flag,
                      codec->active_pps);
    init_weighted_prediction(codec->active_pps, slice);
    if (!dec_col_slice_maps(codec, slice, h)) return DEC_ERR_NO_MEMORY;
    // Reordering commands must name pictures that exist.
    if (!is_i(h) && !modifications_name_stored_pictures(codec, h)) return DEC_ERR_REF_MISSING;
    if (!slice_table_append(dec, h) || !slice_ids_append(codec, slice)) return DEC_ERR_NO_MEMORY;
    return 0;
}

}  // namespace

void dec_slice_nal(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br) {
    dec_state* dec = codec->dec;
    const int nal_ref_idc = (unit->data[0] >> 5) & 3;
    const bool idr = (unit->data[0] & 0x1F) == 5;
    if (idr && nal_ref_idc == 0) {
        user_data_store_reset(dec->pending_user_data);
        br->status = DEC_ERR_IDR_NOT_REFERENCE;
        return;
    }
    std::swap(codec->cur_header, codec->prev_header);
    slice_header* h = codec->cur_header;
    h->idr_flag = idr ? 1 : 0;
    if (parse_slice_header(codec, unit, br, h, &codec->slice.wp) != 0 ||
        h->redundant_pic_cnt != 0) {
        user_data_store_reset(dec->pending_user_data);
        std::swap(codec->cur_header, codec->prev_header);
        return;
    }
    // A slice whose sets change the picture size (an SPS of another size under
    // another identifier): the pictures of the old size must be output and
    // dropped before anything of the new size is decoded.
    const sps_record* sps = codec->active_sps;
    if (dec->store_width_mbs != 0 && (sps->pic_width_in_mbs != dec->store_width_mbs ||
                                      sps->frame_height_in_mbs != dec->store_height_mbs)) {
        std::swap(codec->cur_header, codec->prev_header);
        finish_picture(codec);
        complete_lone_field(codec);
        dec_output_settle(codec);
        std::swap(codec->cur_header, codec->prev_header);
        codec->dpb.output_delay = 0;
        if (codec->dpb.num_output != 0 || dec->num_held != 0) {
            std::swap(codec->cur_header, codec->prev_header);
            br->status = DEC_ERR_SIZE_CHANGE_WAIT;
            return;
        }
        dec_reset_for_new_size(codec);
        const int rc = activate_parameter_sets(codec, &codec->slice, h->pic_parameter_set_id);
        if (rc != 0) {
            user_data_store_reset(dec->pending_user_data);
            std::swap(codec->cur_header, codec->prev_header);
            br->status = rc;
            return;
        }
    }
    if (dec->slice_count > 0) dec_slices_before(codec, h);
    if (dec->slice_count > 0 && dec_job_open(codec) &&
        !first_slice_of_new_picture(codec->prev_header, h, codec->active_sps))
        dec_settle_open_picture(codec);  // a completed picture does not take it
    if (dec->slice_count > 0 &&
        first_slice_of_new_picture(codec->prev_header, h, codec->active_sps)) {
        // The open picture ends with its own last header in place.
        std::swap(codec->cur_header, codec->prev_header);
        finish_picture(codec);
        std::swap(codec->cur_header, codec->prev_header);
    }
    if ((dec->pictures_begun == 0 && !is_i(h)) || skip_nonref_slice(codec, h)) {
        user_data_store_reset(dec->pending_user_data);
        return;
    }
    if (dec->slice_count == 0) {
        dec->fmo_status = 0;
        int rc = dec_start_picture(codec, h->is_reference, unit->time_a, unit->time_b);
        if (rc != 0) {
            br->status = rc;
            return;
        }
        dec_slices_picture_begins(codec);
        if (dec_job_eligible(codec, h)) dec_job_start(codec);
    }
    // Slices are walked along the slice-group links: without them (no memory
    // for the map) nothing of the picture can be placed.
    if (codec->active_pps->num_slice_groups > 1 && dec->fmo_status != 0) {
        if (dec->slice_count == 0) drop_started_picture(codec);
        dec->unit_in_picture = dec->slice_count > 0;
        dec->picture_error = dec->fmo_status;
        br->status = dec->fmo_status;
        return;
    }
    slice_context* slice = &codec->slice;
    slice->dec = &dec->slice_state;
    dec->slice_state.reader = *br;
    int rc = dec_slice_setup(codec, slice, h);
    if (rc != 0 && dec->slice_count == 0) {
        drop_started_picture(codec);
        dec->picture_error = rc;
        br->status = rc;
        return;
    }
    dec->unit_in_picture = true;
    int held = 0;
    if (dec_slices_take(codec, unit, br, rc, &held)) {
        br->status = held;
        return;
    }
    if (dec_job_open(codec)) {
        const int pending = dec_job_slice(codec, unit, br, rc);
        br->status = rc != 0 ? rc : pending;
        return;
    }
    if (rc != 0) {
        dec->picture_error = rc;
        br->status = rc;
        return;
    }
    dec_lookahead_slice(codec, unit, br);
    int new_positions = 0;
    const int decoded = dec_decode_slice_data(codec, slice, h, &new_positions);
    dec->slice_state.mbs_decoded = decoded;
    // Positions, not macroblocks: a slice sent twice cannot fill a hole.
    dec->decoded_mbs += new_positions;
    *br = dec->slice_state.reader;
    if (br->status != 0) dec->picture_error = br->status;
    if (slice_done(codec, slice, h, decoded)) picture_done(codec);
    dec_split_slice_done(codec, br->status == 0 ? decoded : 0);
}

}  // namespace vcodec
