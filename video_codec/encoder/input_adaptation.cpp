#include "video_codec/encoder/input_adaptation.h"

#include <cstring>

#include "video_codec/common/picture.h"
#include "video_codec/encoder/adaptive_qp.h"
#include "video_codec/encoder/denoiser.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/status.h"

namespace vcodec {

int enc_adaptation_create(enc_state* e, int32_t width, int32_t height, int32_t picture_height) {
    const orvh_enc_params& p = e->params;
    if (p.rc_qp_modulation == 2) {
        e->aq = aq_create(width, picture_height);
        if (!e->aq) return ENC_ERR_NO_MEMORY;
        // Field pictures, and the field macroblocks of macroblock-adaptive
        // frames, are measured field by field.
        if (p.interlace_mode != 0)
            for (aq_state*& field : e->aq_fields) {
                field = aq_create(width, picture_height / 2);
                if (!field) return ENC_ERR_NO_MEMORY;
            }
    }
    if (p.denoise_level > 0) {
        const int32_t fields =
            p.interlace_mode == 1 || p.interlace_mode == 2 ? 1 : p.denoise_force_fields != 0;
        e->denoiser = dn_create(p.denoise_level - 1, width, height, fields, !p.denoise_skip_luma,
                                !p.denoise_skip_chroma);
        if (!e->denoiser) return ENC_ERR_NO_MEMORY;
    }
    enc_adaptation_select(e);
    return ENC_OK;
}

void enc_adaptation_free(enc_state* e) {
    aq_free(e->aq);
    e->aq = nullptr;
    for (aq_state*& field : e->aq_fields) {
        aq_free(field);
        field = nullptr;
    }
    for (enc_picture_info& info : e->info) {
        aligned_free(info.source_luma);
        info.source_luma = nullptr;
        info.source_luma_valid = 0;
    }
    dn_free(e->denoiser);
    e->denoiser = nullptr;
}

bool enc_adaptation_select(enc_state* e) {
    const bool on = e->params.rc_qp_modulation == 2;
    e->analysis.aq_handles[0] = on ? e->aq : nullptr;
    // Field macroblocks of macroblock-adaptive frames; field pictures put
    // their field's analyser in the frame's place instead.
    const bool pairs = on && e->params.interlace_mode == 3;
    for (int k = 0; k < 2; ++k) e->analysis.aq_handles[1 + k] = pairs ? e->aq_fields[k] : nullptr;
    e->analysis.aq_mb_qp = aq_mb_qp;
    return !on || e->aq != nullptr;
}

void enc_denoise_input(enc_state* e, codec_picture* pic) {
    if (e->denoiser && pic)
        dn_process_picture(e->denoiser, pic->y, pic->u, pic->v, pic->luma_stride,
                           pic->chroma_stride);
}

int enc_adaptation_keep_source(enc_state* e, enc_picture_info* info, const codec_picture* pic) {
    info->source_luma_valid = 0;
    if (!e->analysis.aq_handles[0]) {
        // Off: no copies are made, and none is held.
        aligned_free(info->source_luma);
        info->source_luma = nullptr;
        return ENC_OK;
    }
    if (!info->reference) return ENC_OK;
    const int32_t stride = pic->luma_stride;
    if (!info->source_luma || info->source_luma_stride != stride) {
        aligned_free(info->source_luma);
        info->source_luma =
            static_cast<uint8_t*>(aligned_malloc(size_t(stride) * size_t(pic->height)));
        if (!info->source_luma) return ENC_ERR_NO_MEMORY;
        info->source_luma_stride = stride;
    }
    for (int32_t r = 0; r < pic->height; ++r)
        std::memcpy(info->source_luma + r * stride, pic->y + r * stride, size_t(pic->width));
    info->source_luma_valid = 1;
    return ENC_OK;
}

const uint8_t* enc_adaptation_reference_luma(codec_context* codec, const codec_picture* ref) {
    // A field view shares its frame's planes: its rows are the frame's from
    // its first line on, at twice the stride.
    const codec_picture* frame = ref->frame ? ref->frame : ref;
    const enc_picture_info* info = enc_info_of(codec, frame);
    if (!info || !info->source_luma_valid || info->source_luma_stride != frame->luma_stride)
        return ref->y;
    return info->source_luma + (ref->y - frame->y);
}

namespace {

const codec_picture* first_reference(const slice_context* slice) {
    return slice->slice_type != 0 && slice->num_ref_l0 > 0 && slice->ref_list[0]
               ? slice->ref_list[0][0]
               : nullptr;
}

}  // namespace

void enc_adaptation_analyse(codec_context* codec, aq_state* aq, const codec_picture* pic,
                            const slice_context* slice, int32_t qp) {
    const codec_picture* ref = first_reference(slice);
    aq_analyse_picture(aq, pic->y, ref ? enc_adaptation_reference_luma(codec, ref) : nullptr,
                       pic->luma_stride);
    aq_set_base_qp(aq, qp);
}

void enc_adaptation_begin_picture(codec_context* codec, const codec_picture* pic,
                                  const slice_context* slice, int32_t qp) {
    enc_state* e = codec->enc;
    const mb_analysis_ctx& a = e->analysis;
    if (!a.aq_handles[0]) return;
    enc_adaptation_analyse(codec, e->aq, pic, slice, qp);
    if (!a.aq_handles[1] || !a.aq_handles[2]) return;
    // Each field of the frame against the same field of the reference frame.
    const codec_picture* ref = first_reference(slice);
    const uint8_t* ref_luma = ref ? enc_adaptation_reference_luma(codec, ref) : nullptr;
    const int32_t stride = pic->luma_stride;
    for (int k = 0; k < 2; ++k) {
        auto* field = static_cast<aq_state*>(a.aq_handles[1 + k]);
        aq_analyse_picture(field, pic->y + k * stride, ref_luma ? ref_luma + k * stride : nullptr,
                           2 * stride);
        aq_set_base_qp(field, qp);
    }
}

}  // namespace vcodec
