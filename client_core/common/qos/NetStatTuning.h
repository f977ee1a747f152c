// The network statistics' tuning: the deployment's values, overridden by the
// dynamic configuration, and the rate interval the video encoder type gives.
#pragma once

#include <cstdint>

namespace zindrok::qos {

// The number the service pushes under `key` in the dynamic configuration,
// read from the text's leading digits (white space and a sign before them,
// anything after them ignored), when it lies in [min, max]; `def`, with a
// warning naming the key and the text, when the text does not begin with a
// number or the number is outside; `def` when the key is absent.
int32_t cfg_number(const char* key, int32_t min, int32_t max, int32_t def);

// Tuning values from the dynamic configuration (defaults are the deployment's).
struct NetStatTuning {
    uint32_t cfg_max_rate = 100000;
    uint32_t expected_rtt = 500;
    uint32_t rtt_drop_audio = 1000;
    uint32_t rtt_cong_high = 500;
    uint32_t rtt_cong_slight = 300;
    uint32_t rtt_normal = 100;
    int32_t send_dly_chg_drop_audio = 800;
    int32_t send_dly_chg_high = 200;
    int32_t send_dly_chg_slight = 150;
    int32_t dly_on_wire_high = 1000;
    int32_t dly_on_wire_mid = 500;
    int32_t dly_on_wire_low = 400;
    uint32_t inc_ratio_low = 70;
    uint32_t dec_ratio_low = 56;
    uint32_t dec_ratio_mid = 54;
    uint32_t dec_ratio_high = 40;
    uint32_t ratio_fast_recover = 60;
    uint32_t ratio_recover_upper = 77;
    uint32_t ratio_recover_lower = 56;
    uint32_t ratio_recover_speed = 64000;
    int32_t dly_allowed_lowest = 0;
    int32_t dly_allowed_low = 300;
    int32_t dly_allowed_mid = 800;
    int32_t dly_allowed_normal = 1500;
    bool noctl_in_audio_call = false;
    bool calc_ack0_with_all_rtt = false;
    int32_t algo_dly_on_wire = 0;
    int32_t algo_check_recv_rate = 0;
    int64_t cfg_adjust_interval = 1000;
    int32_t rate_calc_window = 400;
    int32_t strategy3_pkt_loss_score = 6400;
    bool strategy3_calc_delay_score = true;
    bool strategy3_higher_bps = true;
    int32_t strategy3_rtt_score_factor = 64;
};
// The tuning read once, at construction, with the rate interval the video
// encoder type gives.
class NetStatConfig {
  public:
    NetStatConfig();

    const NetStatTuning& tuning() const { return m_tuning; }
    uint32_t max_rate() const { return m_tuning.cfg_max_rate; }
    // The lower end of the rate interval: where the rate and the stable rate
    // start.
    uint32_t min_rate() const { return m_min_rate; }

  private:
    NetStatTuning m_tuning;
    uint32_t m_min_rate = 10000;
};

}  // namespace zindrok::qos
