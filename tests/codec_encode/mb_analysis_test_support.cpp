#include "tests/codec_encode/mb_analysis_test_support.h"

#include <algorithm>
#include <cstring>

using namespace vcodec;

namespace {

int32_t fixed_qp(rc_state* state, int32_t, int32_t, rc_segment*) {
    return *reinterpret_cast<int*>(state);
}

}  // namespace

analysis_encoder::analysis_encoder(const orvh_enc_params& params) : enc_(params) {
    enc_init_kernels(0, &kernels_);
    const orvh_enc_params& checked = enc_.params();
    const int refs = std::max(1, checked.me_max_refs);
    me_ = me_init(checked, refs, kernels_);
    mb_analysis_init(&ctx_, kernels_, checked.me_sad_type,
                     static_cast<uint32_t>(checked.high_compression_mode), me_, nullptr, refs);
    ctx_.rc = reinterpret_cast<rc_state*>(&qp_);
    ctx_.rc_mb_qp = fixed_qp;
    planes_.resize(static_cast<size_t>(refs));
    for (ref_planes& p : planes_) ref_planes_reset(&p);
}

analysis_encoder::~analysis_encoder() {
    for (ref_planes& p : planes_) ref_planes_free(&p);
    me_free(me_);
    pa_free(&pa_);
}

int analysis_encoder::use_coarse_start() {
    const orvh_enc_params& checked = enc_.params();
    coarse_ = true;
    return pa_create(&pa_, checked.me_scale, 0, 1, std::max(1, checked.me_max_refs), 0,
                     16 * enc_.width_mbs(), 16 * enc_.height_mbs(), 1);
}

void analysis_encoder::begin_p_picture(slice_context* slice, int qp) {
    codec_context* codec = enc_.codec();
    const int nrefs = std::min<int>(slice->num_ref_l0, static_cast<int>(planes_.size()));
    std::vector<const ref_planes*> list(static_cast<size_t>(nrefs));
    for (int r = 0; r < nrefs; ++r) {
        const codec_picture* ref = codec->list0[r];
        ref_planes* p = &planes_[static_cast<size_t>(r)];
        if (p->level < 0) ref_planes_alloc(p, ref->width, ref->height, 1, 1);
        p->state = -1;  // the slot now holds another picture: build its planes afresh
        ref_planes_update(ref->y, ref->width, ref->height, ref->luma_stride, p, 2);
        list[static_cast<size_t>(r)] = p;
    }
    me_slice_setup(me_, qp, slice->pic_height, list.data(), nrefs, slice->mb_src_buf);
    me_->coarse_start = coarse_ ? 1 : 0;
    if (coarse_) {
        me_->coarse_engine = &pa_;
        me_->coarse_current = {pa_index_, -1};
        for (int r = 0; r < nrefs; ++r) {
            const auto found = pa_of_.find(codec->list0[r]);
            me_->coarse_refs[r] = {found != pa_of_.end() ? found->second : -1, -1};
        }
    }
}

int analysis_encoder::code_picture(const yuv_frame& source, bool idr, int qp) {
    forced_picture fp;
    fp.idr = idr;
    fp.slice_type = idr ? 2 : 0;
    fp.slice_qps = {qp};
    qp_ = qp;
    if (coarse_) {
        pa_index_ = pa_analyse_picture(&pa_, source.y.data(), source.width, 0);
        if (pa_index_ < 0) return pa_index_;
    }
    const codec_picture* started = nullptr;
    codec_picture* coded = nullptr;
    const int status = enc_.code_picture(source, fp, [&](forced_mb& f) {
        slice_context* slice = f.slice;
        codec_picture* pic = enc_.codec()->dpb.current;
        coded = pic;
        mb_info* mb = f.mb;
        if (f.slice_type == 1 && started != pic) {
            started = pic;
            begin_p_picture(slice, qp);
        }
        // The macroblock's area still holds the input: the chroma source too.
        const int cx = mb->pos_x / 2, cy = mb->pos_y / 2;
        for (int r = 0; r < 8; ++r) {
            std::memcpy(slice->mb_src_buf + 256 + 16 * r,
                        pic->u + (cy + r) * pic->chroma_stride + cx, 8);
            std::memcpy(slice->mb_src_buf + 264 + 16 * r,
                        pic->v + (cy + r) * pic->chroma_stride + cx, 8);
        }
        ctx_.pos_y = pic->y + mb->pos_y * pic->luma_stride + mb->pos_x;
        ctx_.pos_cb = pic->u + cy * pic->chroma_stride + cx;
        ctx_.pos_cr = pic->v + cy * pic->chroma_stride + cx;
        ctx_.luma_stride = pic->luma_stride;
        ctx_.chroma_stride = pic->chroma_stride;
        ctx_.saved_inter_cost = ME_NO_CANDIDATE;
        mb->mb_qp = static_cast<uint8_t>(mb_get_qp(slice, &ctx_));
        if (instead) {
            instead(f, ctx_);
            return;
        }
        if (f.slice_type == 0) {
            mb_analyse_intra(slice, &ctx_);
            if (mb->mb_class == 3) ++intra4x4_mbs_;
            return;
        }
        ctx_.entry1(slice, &ctx_);
        if (mb->mb_class >= 2) ++intra_in_p_;
        if (mb->mb_class == 3) ++intra4x4_mbs_;
        if (mb->mb_class == 1 || (mb->mb_class == 0 && mb->part_shape != 0)) ++split_mbs_;
        if (mb->mb_class < 2 && mb->mv_l0[0] != 0) ++moving_mbs_;
    });
    if (coarse_ && coded) pa_of_[coded] = pa_index_;
    return status;
}
