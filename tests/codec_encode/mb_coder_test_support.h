// A test-only picture coder: it codes pictures from forced macroblock
// decisions through encode_mb, with the slice loop's neighbour, availability
// and constrained-intra rules, and keeps the Annex B stream and the
// reconstruction (deblocking is off in the PPS, so the reconstruction is the
// decoded picture).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/mb_coder.h"
#include "video_codec/encoder/param_set_writer.h"
#include "video_codec/encoder/quant_matrices.h"
#include "video_codec/encoder/slice_header_writer.h"

// A planar 4:2:0 picture of the coded (macroblock-aligned) size.
struct yuv_frame {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    void resize(int w, int h);
    // The display area (width x height of the parameters) as one I420 image.
    std::vector<uint8_t> cropped(int display_width, int display_height) const;
};

// What the forced decisions see of one macroblock: its record (class, shape,
// skip, QP, modes, references, vectors), its Intra 4x4 modes, and whether
// each neighbour may be used for intra prediction.
struct forced_mb {
    vcodec::mb_info* mb;
    int8_t* intra_modes;  // sixteen, raster order
    int addr;
    bool left, top, top_left, top_right;  // intra availability
    int slice_type;                       // slice kind 0 I, 1 P
    int num_refs;                         // active list-0 references
    vcodec::slice_context* slice;         // positioned on the macroblock
    int32_t drop_residual = 0;            // MB_DROP_* bits the coder leaves out
};
using decide_fn = std::function<void(forced_mb&)>;

struct forced_picture {
    int slice_type = 2;  // H.264 numbering: 0 P, 2 I
    bool idr = false;
    std::vector<int> slice_starts{0};  // first macroblock of every slice
    std::vector<int> slice_qps{26};    // per slice (the last repeats)
};

// The forced coder's usual settings: Baseline, one reference, 15 pictures a
// second, error resilience and the automatic configuration off.
orvh_enc_params forced_coder_params(int width, int height);

class forced_encoder {
  public:
    // `params` is checked here; deblocking is switched off unless
    // `keep_deblocking` (then the reconstruction is not the decoded picture).
    explicit forced_encoder(orvh_enc_params params, bool keep_deblocking = false);
    ~forced_encoder();
    forced_encoder(const forced_encoder&) = delete;
    forced_encoder& operator=(const forced_encoder&) = delete;

    // Codes `source` (coded size) with the decisions; 0 or a codec status.
    int code_picture(const yuv_frame& source, const forced_picture& pic, const decide_fn& decide);

    const std::vector<uint8_t>& stream() const { return stream_; }
    const std::vector<yuv_frame>& recon() const { return recon_; }
    const orvh_enc_params& params() const { return params_; }
    codec_context* codec() { return codec_; }
    int width_mbs() const { return width_mbs_; }
    int height_mbs() const { return height_mbs_; }
    // The I420 bytes of every reconstructed picture, display size.
    std::vector<uint8_t> recon_i420() const;
    // Whether the slice headers asked for a reference list change.
    const std::vector<vcodec::slice_header>& headers() const { return headers_; }
    // Macroblocks decided as coded that encode_mb turned into P_Skip.
    int skip_conversions() const { return skip_conversions_; }

  private:
    void append_parameter_sets();
    orvh_enc_params params_;
    codec_context* codec_ = nullptr;
    vcodec::enc_param_set_nals nals_{};
    vcodec::enc_quant_tables quant_{};
    vcodec::enc_kernels kernels_{};
    vcodec::enc_quant_context quant_ctx_{};
    vcodec::enc_header_state header_state_{};
    vcodec::enc_slice_state slice_state_{};
    vcodec::enc_mb_coder coder_{};
    vcodec::slice_header header_{};
    std::vector<uint8_t> stream_;
    std::vector<yuv_frame> recon_;
    std::vector<vcodec::slice_header> headers_;
    int width_mbs_ = 0, height_mbs_ = 0;
    int pictures_since_idr_ = 0;
    int poc_ = 0;
    int skip_conversions_ = 0;
};

// Deterministic picture content: a smooth pattern moving with `frame`, and
// uniform noise.
yuv_frame pattern_frame(int width, int height, int frame);
yuv_frame noise_frame(int width, int height, uint32_t seed);

// Decodes an Annex B file with ffmpeg (-xerror, explode on errors) into raw
// I420; false when ffmpeg reports an error.
bool ffmpeg_decode(const std::string& input, const std::string& output, std::string* log);
// Decodes with the project's decoder library into raw I420 (display size).
bool h264dec_decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out);
