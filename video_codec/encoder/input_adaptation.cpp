#include "video_codec/encoder/input_adaptation.h"

#include "video_codec/encoder/adaptive_qp.h"
#include "video_codec/encoder/denoiser.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/status.h"

int enc_adaptation_create(enc_state* e, int32_t width, int32_t height) {
    const orvh_enc_params& p = e->params;
    if (p.rc_qp_modulation == 2) {
        e->aq = aq_create(width, height);
        if (!e->aq) return ENC_ERR_NO_MEMORY;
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
    dn_free(e->denoiser);
    e->denoiser = nullptr;
}

bool enc_adaptation_select(enc_state* e) {
    const bool on = e->params.rc_qp_modulation == 2;
    e->analysis.aq_handles[0] = on ? e->aq : nullptr;
    e->analysis.aq_mb_qp = aq_mb_qp;
    return !on || e->aq != nullptr;
}

void enc_denoise_input(enc_state* e, codec_picture* pic) {
    if (e->denoiser && pic)
        dn_process_picture(e->denoiser, pic->y, pic->u, pic->v, pic->luma_stride,
                           pic->chroma_stride);
}

void enc_adaptation_begin_picture(enc_state* e, const codec_picture* pic,
                                  const slice_context* slice, int32_t qp) {
    if (!e->aq || !e->analysis.aq_handles[0]) return;
    const codec_picture* ref = slice->slice_type != 0 && slice->num_ref_l0 > 0 && slice->ref_list[0]
                                   ? slice->ref_list[0][0]
                                   : nullptr;
    aq_analyse_picture(e->aq, pic->y, ref && ref->y ? ref->y : nullptr, pic->luma_stride);
    aq_set_base_qp(e->aq, qp);
}
