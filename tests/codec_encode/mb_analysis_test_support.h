// The analysis mode of the test-only picture coder: every macroblock is
// decided by the encoder's own analysis (motion search, intra mode search,
// the intra-check wrapper) at a fixed QP, then coded through encode_mb.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "tests/codec_encode/mb_coder_test_support.h"
#include "video_codec/encoder/mb_analysis.h"

class analysis_encoder {
  public:
    // `params` as for forced_encoder; me_subdiv and high_compression_mode
    // are taken from it.
    explicit analysis_encoder(const orvh_enc_params& params);
    ~analysis_encoder();
    analysis_encoder(const analysis_encoder&) = delete;
    analysis_encoder& operator=(const analysis_encoder&) = delete;

    // Codes one picture with every slice at `qp`; 0 or a codec status.
    int code_picture(const yuv_frame& source, bool idr, int qp);

    // Called, when set, instead of the analysis once the macroblock and the
    // context are prepared (source copied, positions, QP, search records).
    std::function<void(forced_mb&, vcodec::mb_analysis_ctx&)> instead;

    // Runs the input pre-analysis on every picture and starts the 16x16
    // searches of P pictures from its motion (the slice set-up's coarse start).
    int use_coarse_start();

    forced_encoder& coder() { return enc_; }
    vcodec::mb_analysis_ctx& context() { return ctx_; }
    // Macroblocks decided intra in P pictures and with more than one partition.
    int intra_in_p() const { return intra_in_p_; }
    int split_mbs() const { return split_mbs_; }
    int moving_mbs() const { return moving_mbs_; }
    int intra4x4_mbs() const { return intra4x4_mbs_; }

  private:
    void begin_p_picture(vcodec::slice_context* slice, int qp);
    forced_encoder enc_;
    vcodec::enc_kernels kernels_{};
    vcodec::me_set* me_ = nullptr;
    vcodec::mb_analysis_ctx ctx_{};
    std::vector<vcodec::ref_planes> planes_;
    bool coarse_ = false;
    vcodec::preanalysis_state pa_{};
    int pa_index_ = -1;  // of the picture being coded
    // The pre-analysis record of each coded picture.
    std::map<const vcodec::codec_picture*, int> pa_of_;
    int qp_ = 26;
    int intra_in_p_ = 0, split_mbs_ = 0, moving_mbs_ = 0, intra4x4_mbs_ = 0;
};
