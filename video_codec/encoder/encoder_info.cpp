#include "video_codec/encoder/encoder_info.h"

#include "video_codec/decoder/decoder.h"

namespace vcodec {

void enc_init_encoder_info(encoder_info* info, const orvh_enc_params* p) {
    *info = encoder_info{};
    info->present = 1;
    orvh_get_version(&info->build_date, &info->major, &info->minor, &info->patch, &info->build);
    info->er_enable = p->error_resilience_enable;
    info->er_loss_percent = p->error_resilience_initial_expected_loss_percent;
    info->er_method = p->error_resilience_intra_update_method;
    info->er_fast_period = p->error_resilience_fast_motion_update_period;
    info->er_full_period = p->error_resilience_full_motion_update_period;
    info->er_flag = p->er_flag;
    info->er_region_height = p->error_resilience_me_region_height_in_mbs;
    info->er_region_width = p->error_resilience_me_region_width_in_mbs;
    build_encoder_info_sei(info);
}

void build_encoder_info_sei(encoder_info* info) {
    uint8_t* out = info->payload;
    int n = 0;
    auto put = [&](int32_t v) { out[n++] = static_cast<uint8_t>(v); };
    put(info->minor << 4 | (info->major & 0xF));
    put(info->patch << 4 | (info->build & 0xF));
    for (int i = 0; i < 4; ++i)
        put(static_cast<int32_t>(static_cast<uint32_t>(info->build_date) >> (8 * i)));
    put((info->er_enable != 0 ? 1 : 0) | info->er_loss_percent << 1);
    if (info->er_enable != 0) {
        put((info->er_flag & 1) | info->er_method << 1);
        put(info->er_region_width);
        put(info->er_region_height);
        if (info->er_method == 1) {
            put(info->er_fast_period);
            put(info->er_full_period);
        }
    }
    put(0);
    put(0);
    info->length = n;
    for (int i = 0; i < n; ++i) out[i] ^= 0xAA;
}

}  // namespace vcodec
