#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

orvh_enc_params enc_media_pipeline_params(int width, int height, int period_ms, int bits_per_second,
                                          int idr_period) {
    orvh_enc_params p{};
    orvh_enc_default_params(&p);
    p.gop_time_scale = period_ms != 0 ? 10000000 / period_ms : 150000;
    p.auto_config = 0;
    p.gop_num_units = 10000;
    p.gop_idr_period = 1;
    p.mt_disable = 1;
    p.error_resilience_enable = 1;
    p.error_resilience_initial_expected_loss_percent = 1;
    p.error_resilience_intra_update_method = 1;
    p.rc_type = 1;
    p.gop_keyframes = idr_period;
    p.calc_snr = 0;
    p.error_resilience_me_region_height_in_mbs = 0;
    p.error_resilience_fast_motion_update_period = 3;
    p.error_resilience_full_motion_update_period = 10;
    p.rc_scene_detect = 0;
    p.slice_mode = 0;
    p.slice_param = 0;
    p.rc_kbps = bits_per_second / 1000;
    p.rc_vbr_delay_ms = 500;
    p.width = width;
    p.height = height;
    return p;
}
