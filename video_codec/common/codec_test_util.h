// Test helpers: a codec context with one SPS/PPS pair and a small driver that
// replays scripted slice headers through picture start and end.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/dpb.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"

namespace vcodec {

struct SpsParams {
    int width_mbs = 11;
    int height_mbs = 9;
    int log2_max_frame_num = 4;
    int poc_type = 2;
    int log2_max_poc_lsb = 8;
    int num_ref_frames = 4;
    int gaps_allowed = 0;
    int max_dpb_frames = 16;
};

inline sps_record* make_sps(int id, const SpsParams& p) {
    auto* sps = static_cast<sps_record*>(std::calloc(1, sizeof(sps_record)));
    sps->seq_parameter_set_id = (uint8_t)id;
    sps->pic_width_in_mbs = (uint16_t)p.width_mbs;
    sps->frame_height_in_mbs = (uint16_t)p.height_mbs;
    sps->pic_height_in_map_units = (uint16_t)p.height_mbs;
    sps->log2_max_frame_num = (uint8_t)p.log2_max_frame_num;
    sps->pic_order_cnt_type = (uint8_t)p.poc_type;
    sps->log2_max_pic_order_cnt_lsb = (uint8_t)p.log2_max_poc_lsb;
    sps->num_ref_frames = (uint8_t)p.num_ref_frames;
    sps->gaps_in_frame_num_value_allowed_flag = (uint8_t)p.gaps_allowed;
    sps->frame_mbs_only_flag = 1;
    sps->max_dpb_frames = (uint8_t)p.max_dpb_frames;
    sps->chroma_format_idc = 1;
    return sps;
}

inline pps_record* make_pps(int id, int sps_id) {
    auto* pps = static_cast<pps_record*>(std::calloc(1, sizeof(pps_record)));
    pps->pic_parameter_set_id = (uint8_t)id;
    pps->seq_parameter_set_id = (uint8_t)sps_id;
    pps->num_slice_groups = 1;
    return pps;
}

enum SliceKind { kP = 0, kB = 1, kI = 2 };

// One scripted picture.
struct Step {
    int frame_num = 0;
    bool ref = true;
    SliceKind kind = kP;
    bool idr = false;
    int poc_lsb = 0;
    std::vector<mmco_entry> mmco;
    bool long_term = false;
    int num_ref = 1;
};

inline Step idr(int poc_lsb = 0) {
    Step s;
    s.kind = kI;
    s.idr = true;
    s.poc_lsb = poc_lsb;
    return s;
}

inline Step p(int frame_num, bool ref = true, int poc_lsb = 0) {
    Step s;
    s.frame_num = frame_num;
    s.ref = ref;
    s.poc_lsb = poc_lsb;
    return s;
}

struct CodecHarness {
    codec_context* codec;
    int init_status = 0;
    int store_status = 0;

    explicit CodecHarness(const SpsParams& p = SpsParams()) {
        codec = static_cast<codec_context*>(std::calloc(1, sizeof(codec_context)));
        dpb_reset(&codec->dpb);
        codec_store_sps(codec, make_sps(0, p));
        codec_store_pps(codec, make_pps(0, 0));
        codec->cur_header = static_cast<slice_header*>(std::calloc(1, sizeof(slice_header)));
    }
    ~CodecHarness() { codec_ctx_free(codec); }
    CodecHarness(const CodecHarness&) = delete;
    CodecHarness& operator=(const CodecHarness&) = delete;

    dpb_context* dpb() { return &codec->dpb; }

    slice_header* header_for(const Step& s, bool field, bool bottom) {
        slice_header* h = codec->cur_header;
        mmco_entry* keep = h->mmco;
        std::memset(h, 0, sizeof(*h));
        h->slice_type = (uint8_t)s.kind;
        h->idr_flag = s.idr;
        h->frame_num = (uint16_t)s.frame_num;
        h->pic_order_cnt_lsb = (uint16_t)s.poc_lsb;
        h->is_reference = s.ref;
        h->long_term_reference_flag = s.long_term;
        h->num_ref_idx_l0_active = (uint8_t)s.num_ref;
        h->num_ref_idx_l1_active = (uint8_t)s.num_ref;
        h->field_pic_flag = field;
        h->bottom_field_flag = bottom;
        h->slice_qp = 26;
        h->mmco =
            static_cast<mmco_entry*>(std::realloc(keep, sizeof(mmco_entry) * (s.mmco.size() + 1)));
        if (!s.mmco.empty())
            std::memcpy(h->mmco, s.mmco.data(), sizeof(mmco_entry) * s.mmco.size());
        h->num_mmco = (int)s.mmco.size();
        h->adaptive_ref_pic_marking_mode_flag = !s.mmco.empty();
        return h;
    }

    // Decodes one frame picture; for_output as the decoder passes it.
    codec_picture* frame(const Step& s, int for_output = 1) {
        slice_header* h = header_for(s, false, false);
        if (activate_parameter_sets(codec, &codec->slice, 0) != 0) return nullptr;
        codec_picture* pic = dpb_get_free_picture(dpb());
        if (!pic) return nullptr;
        dpb()->current = pic;
        dpb()->structure = 0;
        init_status = init_picture(codec, &codec->slice, h, pic, codec->list0, codec->list1, s.ref);
        store_status = dpb_store_picture(codec, for_output, 1);
        return pic;
    }

    // Decodes one field of `frame` (null: a new frame whose first field this is).
    codec_picture* field(codec_picture* frame, bool bottom, const Step& s) {
        slice_header* h = header_for(s, true, bottom);
        if (activate_parameter_sets(codec, &codec->slice, 0) != 0) return nullptr;
        bool second = frame != nullptr;
        if (!frame) {
            frame = dpb_get_free_picture(dpb());
            if (!frame || picture_init_fields(frame) != 0) return nullptr;
        }
        dpb()->current = frame;
        dpb()->structure = second ? (bottom ? 3 : 4) : (bottom ? 2 : 1);
        codec_picture* view = bottom ? frame->bottom_field : frame->top_field;
        init_status =
            init_picture(codec, &codec->slice, h, view, codec->list0, codec->list1, s.ref);
        store_status = dpb_store_picture(codec, 1, 1);
        return frame;
    }

    std::vector<int> ref_frame_nums() {
        std::vector<int> v;
        for (int i = 0; i < dpb()->num_ref_frames; ++i)
            v.push_back(dpb()->ref_frames[i]->frame_num);
        return v;
    }
    std::vector<int> queued_pocs() {
        std::vector<int> v;
        for (int i = 0; i < dpb()->num_output; ++i) v.push_back(dpb()->output_queue[i]->poc);
        return v;
    }
    // Outputs and releases everything that the bumping rule lets out.
    void drain() {
        while (codec_picture* p = dpb_bump(codec)) {
            bool ref = false;
            for (int i = 0; i < dpb()->num_ref_frames; ++i) ref |= dpb()->ref_frames[i] == p;
            p->output_state = 0;
            if (!ref) dpb_release_picture(dpb(), p);
        }
    }
};

inline mmco_entry mmco(int op, int value, int long_term_frame_idx = 0) {
    mmco_entry e;
    e.op = (uint8_t)op;
    e.value = (uint16_t)value;
    e.long_term_frame_idx = (uint8_t)long_term_frame_idx;
    return e;
}

}  // namespace vcodec
