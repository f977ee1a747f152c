#include "client_core/common/qos/NetStatTuning.h"

#include <climits>
#include <cstdint>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"

namespace zindrok::qos {

namespace {

// A present key is logged under its name, then read as its leading number
// within [min, max].
template <typename T>
void read_tuning(const char* key, const char* log_name, T& value, int32_t min, int32_t max) {
    auto* cfg = init::DynamicCfg::getInstance();
    std::string text;
    if (cfg == nullptr || !cfg->get_cfg_attr(key, text)) return;
    ZK_LOG_WARN(qosctrl, "%s has been set to %s", log_name, text.c_str());
    value = static_cast<T>(
        init::DynamicCfg::leading_number_setting(key, text, min, max, static_cast<int32_t>(value)));
}

// Unsigned values (round trips, ratios): a negative number would wrap to one
// past 31 bits, and the thresholds add such values to the base round trip
// in 32 bits.
template <typename T>
void read_unsigned(const char* key, const char* log_name, T& value) {
    read_tuning(key, log_name, value, 0, INT32_MAX);
}

template <typename T>
void read_signed(const char* key, T& value) {
    read_tuning(key, key, value, INT32_MIN, INT32_MAX);
}

// Any number is a flag: true when not 0.
void read_flag(const char* key, bool& value) {
    int32_t number = value ? 1 : 0;
    read_signed(key, number);
    value = number != 0;
}

void log_only(const char* key) {
    auto* cfg = init::DynamicCfg::getInstance();
    std::string text;
    if (cfg != nullptr && cfg->get_cfg_attr(key, text))
        ZK_LOG_WARN(qosctrl, "%s has been set to %s", key, text.c_str());
}

// The maximum rate: the rate divides in pacing and in the data-on-wire
// estimate and never falls below 1000, so a lower maximum would undo that
// floor; in bits per second the rate is an int.
constexpr int32_t kMinMaxRate = 1000;
constexpr int32_t kMaxMaxRate = INT32_MAX / 8;

}  // namespace

int32_t cfg_number(const char* key, int32_t min, int32_t max, int32_t def) {
    auto* cfg = init::DynamicCfg::getInstance();
    std::string text;
    if (cfg == nullptr || !cfg->get_cfg_attr(key, text)) return def;
    return init::DynamicCfg::leading_number_setting(key, text, min, max, def);
}

NetStatConfig::NetStatConfig() {
    // The rate interval follows the video encoder type.
    uint32_t lower = 10000, upper = 100000;
    std::string text;
    auto* cfg = init::DynamicCfg::getInstance();
    if (cfg != nullptr && cfg->get_cfg_attr("videoenc", text)) {
        const int type =
            init::DynamicCfg::decimal_setting("videoenc", text, INT32_MIN, INT32_MAX, 0);
        ZK_LOG_DEBUG(dynamic_cfg, "NetworkStat: videoenc = %d", type);
        if (type == 1) {
            lower = 20000;
        } else if (type == 2) {
            lower = 25000;
            upper = 200000;
        } else if (type != 0) {
            ZK_LOG_WARN(dynamic_cfg, "NetworkStat: unknown video enc type %d, using defaults",
                        type);
        }
    } else {
        ZK_LOG_WARN(dynamic_cfg, "NetworkStat: video enc type is not set, using defaults");
    }
    ZK_LOG_DEBUG(dynamic_cfg, "NetworkStat: set bw interval [%u %u] kbps", lower * 8 / 1000,
                 upper * 8 / 1000);
    // The rate and the stable rate start at the lower end.
    m_min_rate = lower;
    m_tuning.cfg_max_rate = upper;

    NetStatTuning& t = m_tuning;
    log_only("qos_algo");
    log_only("netstat_strategy");
    read_tuning("cfg_max_rate", "cfg_max_rate", t.cfg_max_rate, kMinMaxRate, kMaxMaxRate);
    read_unsigned("expected_rtt", "cfg_expected_rtt", t.expected_rtt);
    read_unsigned("rtt_drop_audio", "rtt_drop_audio", t.rtt_drop_audio);
    read_unsigned("rtt_cong_high", "rtt_cong_high", t.rtt_cong_high);
    read_unsigned("rtt_cong_slight", "rtt_cong_slight", t.rtt_cong_slight);
    read_unsigned("rtt_normal", "rtt_normal", t.rtt_normal);
    read_signed("send_dly_chg_drop_audio", t.send_dly_chg_drop_audio);
    read_signed("send_dly_chg_high", t.send_dly_chg_high);
    read_signed("send_dly_chg_slight", t.send_dly_chg_slight);
    read_signed("dly_on_wire_high", t.dly_on_wire_high);
    read_signed("dly_on_wire_mid", t.dly_on_wire_mid);
    read_signed("dly_on_wire_low", t.dly_on_wire_low);
    read_unsigned("inc_ratio_low", "inc_ratio_low", t.inc_ratio_low);
    read_unsigned("dec_ratio_low", "dec_ratio_low", t.dec_ratio_low);
    read_unsigned("dec_ratio_mid", "dec_ratio_mid", t.dec_ratio_mid);
    read_unsigned("dec_ratio_high", "dec_ratio_high", t.dec_ratio_high);
    read_unsigned("ratio_fast_recover", "ratio_fast_recover", t.ratio_fast_recover);
    read_unsigned("ratio_recover_upper", "ratio_recover_upper", t.ratio_recover_upper);
    read_unsigned("ratio_recover_lower", "ratio_recover_lower", t.ratio_recover_lower);
    read_unsigned("ratio_recover_speed", "ratio_recover_speed", t.ratio_recover_speed);
    read_signed("dly_allowed_lowest", t.dly_allowed_lowest);
    read_signed("dly_allowed_low", t.dly_allowed_low);
    read_signed("dly_allowed_mid", t.dly_allowed_mid);
    read_signed("dly_allowed_normal", t.dly_allowed_normal);
    read_flag("noctl_in_audio_call", t.noctl_in_audio_call);
    read_flag("calc_ack0_with_all_rtt", t.calc_ack0_with_all_rtt);
    read_signed("algo_dly_on_wire", t.algo_dly_on_wire);
    read_signed("algo_check_recv_rate", t.algo_check_recv_rate);
    read_tuning("cfg_adjust_interval", "adjust_interval", t.cfg_adjust_interval, INT32_MIN,
                INT32_MAX);
    // The rate windows divide by their length.
    read_tuning("rate_calc_window", "rate_calc_window", t.rate_calc_window, 1, INT32_MAX);
    read_signed("strategy3_pkt_loss_score", t.strategy3_pkt_loss_score);
    read_flag("strategy3_calc_delay_score", t.strategy3_calc_delay_score);
    read_flag("strategy3_higher_bps", t.strategy3_higher_bps);
    read_signed("strategy3_rtt_score_factor", t.strategy3_rtt_score_factor);
}

}  // namespace zindrok::qos
