#include "tests/codec_encode/mb_coder_test_support.h"

#include <cstdlib>
#include <cstring>

#include "video_codec/common/dpb.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/quant_matrices.h"

using namespace vcodec;

void yuv_frame::resize(int w, int h) {
    width = w;
    height = h;
    y.assign(static_cast<size_t>(w) * h, 0);
    u.assign(static_cast<size_t>(w / 2) * (h / 2), 0);
    v.assign(static_cast<size_t>(w / 2) * (h / 2), 0);
}

std::vector<uint8_t> yuv_frame::cropped(int dw, int dh) const {
    std::vector<uint8_t> out;
    for (int r = 0; r < dh; ++r)
        out.insert(out.end(), y.begin() + r * width, y.begin() + r * width + dw);
    for (const auto* plane : {&u, &v})
        for (int r = 0; r < dh / 2; ++r)
            out.insert(out.end(), plane->begin() + r * (width / 2),
                       plane->begin() + r * (width / 2) + dw / 2);
    return out;
}

orvh_enc_params forced_coder_params(int width, int height) {
    orvh_enc_params p{};
    orvh_enc_default_params(&p);
    p.auto_config = 0;
    p.width = width;
    p.height = height;
    p.gop_time_scale = 150000;
    p.gop_num_units = 10000;
    p.error_resilience_enable = 0;
    p.me_max_refs = 1;
    p.profile_idc = 66;
    return p;
}

forced_encoder::forced_encoder(orvh_enc_params params, bool keep_deblocking) : params_(params) {
    if (!keep_deblocking) {
        params_.deblock_flag = 1;
        params_.deblock_disable = 1;
    }
    enc_param_check(&params_);
    codec_ = static_cast<codec_context*>(std::calloc(1, sizeof(codec_context)));
    dpb_reset(&codec_->dpb);
    enc_build_sps(codec_, &params_, &nals_);
    write_pps(codec_, &params_, &nals_);
    enc_init_kernels(0, &kernels_);
    quant_ctx_ = enc_quant_context{codec_, &params_, &nals_, &quant_, &kernels_};
    quant_matrices_init(&quant_ctx_);
    header_state_.quant = &quant_ctx_;
    width_mbs_ = codec_->active_sps->pic_width_in_mbs;
    height_mbs_ = codec_->active_sps->frame_height_in_mbs;
    header_state_.params = &params_;
    coder_.flags = params_.high_compression_mode;
}

forced_encoder::~forced_encoder() {
    slice_ctx_free(&codec_->slice);
    codec_->cur_header = nullptr;
    codec_ctx_free(codec_);
}

void forced_encoder::append_parameter_sets() {
    for (const auto& nal : {std::make_pair(nals_.sps, nals_.sps_length),
                            std::make_pair(nals_.pps, nals_.pps_length)}) {
        stream_.insert(stream_.end(), {0, 0, 0, 1});
        stream_.insert(stream_.end(), nal.first, nal.first + nal.second);
    }
}

std::vector<uint8_t> forced_encoder::recon_i420() const {
    std::vector<uint8_t> out;
    for (const yuv_frame& f : recon_) {
        const std::vector<uint8_t> c = f.cropped(params_.width, params_.height);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

int forced_encoder::code_picture(const yuv_frame& source, const forced_picture& fp,
                                 const decide_fn& decide) {
    dpb_context* dpb = &codec_->dpb;
    activate_parameter_sets(codec_, &codec_->slice, 0);
    codec_picture* pic = dpb_get_free_picture(dpb);
    if (!pic) return CODEC_ERR_NO_MEMORY;
    picture_clear_info(pic);
    dpb->current = pic;
    dpb->structure = 0;
    if (fp.idr) {
        pictures_since_idr_ = 0;
        poc_ = 0;
    }
    pic->slice_type = fp.slice_type;
    pic->idr_flag = fp.idr ? 1 : 0;
    pic->ref_marking = 1;
    pic->poc = poc_;
    header_state_.frame_num = pictures_since_idr_ % dpb->max_frame_num;
    codec_->cur_header = &header_;
    std::memset(&header_, 0, sizeof header_);
    slice_context* slice = &codec_->slice;
    // The picture being coded starts as the source.
    const int w = 16 * width_mbs_, h = 16 * height_mbs_;
    for (int r = 0; r < h; ++r) std::memcpy(pic->y + r * pic->luma_stride, &source.y[r * w], w);
    for (int r = 0; r < h / 2; ++r) {
        std::memcpy(pic->u + r * pic->chroma_stride, &source.u[r * (w / 2)], w / 2);
        std::memcpy(pic->v + r * pic->chroma_stride, &source.v[r * (w / 2)], w / 2);
    }
    int status = enc_slice_header_setup(codec_, slice, &header_, pic, codec_->list0, codec_->list1,
                                        &header_state_);
    if (status != CODEC_OK) return status;
    headers_.push_back(header_);
    // Every IDR picture is preceded by the sets, which it may have changed.
    if (fp.idr) append_parameter_sets();
    const int high = codec_->active_sps->profile_idc >= 100 ? 1 : 0;
    const bool constrained = codec_->active_pps->constrained_intra_pred_flag != 0;
    std::vector<uint8_t> nal(1 << 20);
    const int total = width_mbs_ * height_mbs_;
    std::memset(slice->unavail_nb_ctx, 0, sizeof(mb_entropy_info));
    std::memset(slice->unavail_nb_ctx->intra_modes, -1, sizeof slice->unavail_nb_ctx->intra_modes);
    for (size_t s = 0; s < fp.slice_starts.size(); ++s) {
        const int first = fp.slice_starts[s];
        const int end = s + 1 < fp.slice_starts.size() ? fp.slice_starts[s + 1] : total;
        const int qp = fp.slice_qps[std::min(s, fp.slice_qps.size() - 1)];
        enc_cavlc_writer* w4 = &slice_state_.cavlc;
        bw_init(&w4->bw, nal.data(), static_cast<int32_t>(nal.size()));
        write_slice_header(codec_, &header_, &w4->bw, first, qp, 1, &slice->wp, &params_);
        slice_init_params(slice, static_cast<int>(s), qp, header_.direct_spatial_mv_pred_flag,
                          codec_->active_pps);
        slice_init_entropy_writers(slice, &slice_state_, &quant_, qp, high);
        select_residual_coders(&coder_, pic->ref_marking, 1);
        for (int addr = first; addr < end; ++addr) {
            enc_mb_begin(slice, w4, addr, width_mbs_, constrained);
            mb_info* mb = slice->cur_mb;
            coder_.luma_dst = pic->y + mb->pos_y * pic->luma_stride + mb->pos_x;
            coder_.cb_dst = pic->u + mb->pos_y / 2 * pic->chroma_stride + mb->pos_x / 2;
            coder_.cr_dst = pic->v + mb->pos_y / 2 * pic->chroma_stride + mb->pos_x / 2;
            for (int r = 0; r < 16; ++r)
                std::memcpy(slice->mb_src_buf + 16 * r, coder_.luma_dst + r * pic->luma_stride, 16);
            // A fresh decision: intra 16x16 DC at the slice QP.
            mb->mb_class = 2;
            mb->part_shape = 0;
            mb->skip = 0;
            mb->direct = 0;
            mb->mb_qp = static_cast<uint8_t>(qp);
            mb->i16_pred_mode = 2;
            mb->chroma_pred_mode = 0;
            mb->transform_8x8 = 0;
            std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
            std::memset(mb->ref_idx_l0, 0, sizeof mb->ref_idx_l0);
            std::memset(mb->mv_l0, 0, MB_VECTORS_BYTES);
            forced_mb f{mb,
                        slice->cur_nb_ctx->intra_modes,
                        addr,
                        slice->nb_avail[1] != 0,
                        slice->nb_avail[3] != 0,
                        slice->nb_avail[2] != 0,
                        slice->nb_avail[4] != 0,
                        slice->slice_type,
                        slice->num_ref_l0,
                        slice};
            decide(f);
            coder_.drop_residual = f.drop_residual;
            const bool decided_skip = mb->skip != 0;
            encode_mb(slice, mb, &coder_);
            if (mb->skip && !decided_skip) ++skip_conversions_;
        }
        slice_state_.writers.write_end_of_slice(w4);
        bw_trailing(&w4->bw);
        if (w4->bw.overflow) return CODEC_ERR_NO_MEMORY;
        stream_.insert(stream_.end(), {0, 0, 0, 1});
        stream_.insert(stream_.end(), nal.begin(), nal.begin() + bw_bytes(&w4->bw));
    }
    yuv_frame out;
    out.resize(w, h);
    for (int r = 0; r < h; ++r) std::memcpy(&out.y[r * w], pic->y + r * pic->luma_stride, w);
    for (int r = 0; r < h / 2; ++r) {
        std::memcpy(&out.u[r * (w / 2)], pic->u + r * pic->chroma_stride, w / 2);
        std::memcpy(&out.v[r * (w / 2)], pic->v + r * pic->chroma_stride, w / 2);
    }
    recon_.push_back(std::move(out));
    status = dpb_store_picture(codec_, 0, 1);
    ++pictures_since_idr_;
    poc_ += 2;
    return status;
}

yuv_frame pattern_frame(int width, int height, int frame) {
    yuv_frame f;
    f.resize(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            f.y[r * width + c] =
                static_cast<uint8_t>(128 + 60 * ((((c + 2 * frame) / 8) ^ ((r + frame) / 8)) & 1) -
                                     30 + ((c * 3 + r * 5 + frame * 7) % 23));
    for (int r = 0; r < height / 2; ++r)
        for (int c = 0; c < width / 2; ++c) {
            f.u[r * (width / 2) + c] = static_cast<uint8_t>(100 + ((c + frame) * 5 + r * 3) % 50);
            f.v[r * (width / 2) + c] = static_cast<uint8_t>(150 - ((c * 2 + r * 7 + frame) % 60));
        }
    return f;
}

yuv_frame noise_frame(int width, int height, uint32_t seed) {
    yuv_frame f;
    f.resize(width, height);
    uint32_t s = seed;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<uint8_t>(s >> 24);
    };
    for (auto* plane : {&f.y, &f.u, &f.v})
        for (uint8_t& v : *plane) v = next();
    return f;
}

bool ffmpeg_decode(const std::string& input, const std::string& output, std::string* log) {
    const std::string log_path = output + ".log";
    // One thread: ffmpeg's frame threads decode one of our reference-B field
    // streams two ways from run to run (2 of 40), where one thread always gives
    // the same pictures.
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -xerror "
        "-err_detect explode -f h264 -i '" +
        input + "' -f rawvideo -pix_fmt yuv420p -y '" + output + "' 2>'" + log_path + "'";
    const int rc = std::system(cmd.c_str());
    if (log) {
        FILE* f = std::fopen(log_path.c_str(), "rb");
        log->clear();
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) log->append(buf, n);
            std::fclose(f);
        }
    }
    return rc == 0 && (!log || log->empty());
}

bool h264dec_decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out) {
    codec_context* dec = orvh_dec_open_default();
    if (!dec) return false;
    bool ok = true;
    auto drain = [&](bool end) {
        for (;;) {
            orvh_picture pic{};
            const int r = orvh_dec_decode_frame(dec, &pic);
            if (r <= 0) {
                if (r < 0 && r != -30) ok = false;
                if (r == 0 || !end) return;
                if (r < 0) continue;
            }
            if (pic.y == nullptr) return;
            if (pic.status != 0) ok = false;
            const int w = pic.display_width, h = pic.display_height;
            for (int row = 0; row < h; ++row)
                out->insert(out->end(), pic.y + row * pic.luma_stride,
                            pic.y + row * pic.luma_stride + w);
            for (const uint8_t* plane : {pic.u, pic.v})
                for (int row = 0; row < h / 2; ++row)
                    out->insert(out->end(), plane + row * pic.chroma_stride,
                                plane + row * pic.chroma_stride + w / 2);
        }
    };
    if (orvh_dec_feed(dec, stream.data(), static_cast<int32_t>(stream.size()),
                      ORVH_FEED_ANNEXB_END) < 0)
        ok = false;
    drain(false);
    orvh_dec_set_eos(dec, 1);
    drain(true);
    orvh_dec_close(dec);
    return ok;
}
