// The quality control's tuning values as the service pushes them in the
// dynamic configuration: texts under the tuning keys, the strategy number and
// the send-anyway flag.
// Properties:
//   - a value is its default or the 32-bit number its text begins with
//     (white space and a sign before the digits, anything after them
//     ignored); a text that does not begin with such a number leaves the
//     default, with a warning;
//   - the rate decision, its thresholds and its caps run on whatever tuning
//     was taken without an overflow or a division by zero (the sanitizers
//     watch), and the rate they give stays within the configured maximum.
//
// Input: pieces separated by 0xFF bytes, each "key=value"; a piece without
// "=" is a value for the key of its index in the table below.
#include <charconv>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "client_core/common/qos/NetStatRate.h"
#include "client_core/common/qos/NetStatTuning.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "fuzz/fuzz_support.h"

namespace {

using zindrok::init::DynamicCfg;
using zindrok::qos::NetStatTuning;

struct Field {
    const char* key;
    int64_t (*get)(const NetStatTuning&);
};

#define FIELD(key, member)                                                                    \
    {                                                                                         \
        key, [](const NetStatTuning& t) -> int64_t { return static_cast<int64_t>(t.member); } \
    }
const Field kFields[] = {
    FIELD("cfg_max_rate", cfg_max_rate),
    FIELD("expected_rtt", expected_rtt),
    FIELD("rtt_drop_audio", rtt_drop_audio),
    FIELD("rtt_cong_high", rtt_cong_high),
    FIELD("rtt_cong_slight", rtt_cong_slight),
    FIELD("rtt_normal", rtt_normal),
    FIELD("send_dly_chg_drop_audio", send_dly_chg_drop_audio),
    FIELD("send_dly_chg_high", send_dly_chg_high),
    FIELD("send_dly_chg_slight", send_dly_chg_slight),
    FIELD("dly_on_wire_high", dly_on_wire_high),
    FIELD("dly_on_wire_mid", dly_on_wire_mid),
    FIELD("dly_on_wire_low", dly_on_wire_low),
    FIELD("inc_ratio_low", inc_ratio_low),
    FIELD("dec_ratio_low", dec_ratio_low),
    FIELD("dec_ratio_mid", dec_ratio_mid),
    FIELD("dec_ratio_high", dec_ratio_high),
    FIELD("ratio_fast_recover", ratio_fast_recover),
    FIELD("ratio_recover_upper", ratio_recover_upper),
    FIELD("ratio_recover_lower", ratio_recover_lower),
    FIELD("ratio_recover_speed", ratio_recover_speed),
    FIELD("dly_allowed_lowest", dly_allowed_lowest),
    FIELD("dly_allowed_low", dly_allowed_low),
    FIELD("dly_allowed_mid", dly_allowed_mid),
    FIELD("dly_allowed_normal", dly_allowed_normal),
    FIELD("algo_dly_on_wire", algo_dly_on_wire),
    FIELD("algo_check_recv_rate", algo_check_recv_rate),
    FIELD("cfg_adjust_interval", cfg_adjust_interval),
    FIELD("rate_calc_window", rate_calc_window),
    FIELD("strategy3_pkt_loss_score", strategy3_pkt_loss_score),
    FIELD("strategy3_rtt_score_factor", strategy3_rtt_score_factor),
};
#undef FIELD

// The text as a whole 32-bit decimal number.
bool WholeNumber(const std::string& text, int32_t* value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && stop == end;
}

// The 32-bit number the text begins with, after white space and a sign.
bool LeadingNumber(const std::string& text, int32_t* value) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) return false;
    if (text[at] == '+') ++at;
    const char* end = text.data() + text.size();
    // A sign may not follow a plus.
    if (at < text.size() && text[at] == '-' && at > 0 && text[at - 1] == '+') return false;
    return std::from_chars(text.data() + at, end, *value).ec == std::errc();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DynamicCfg::init();
    DynamicCfg* cfg = DynamicCfg::getInstance();
    const std::vector<std::string_view> pieces = fuzz::SplitPieces(fuzz::AsText(data, size));
    constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];
    for (size_t i = 0; i < pieces.size() && i < 64; ++i) {
        const std::string piece(pieces[i]);
        const size_t split = piece.find('=');
        if (split != std::string::npos) {
            cfg->set_cfg_attr(piece.substr(0, split), piece.substr(split + 1),
                              DynamicCfg::kDynamic);
        } else {
            cfg->set_cfg_attr(kFields[i % kFieldCount].key, piece, DynamicCfg::kDynamic);
        }
    }

    const size_t warnings = fuzz::WarningsLogged();
    const zindrok::qos::NetStatConfig config;
    const NetStatTuning& tuning = config.tuning();
    NetStatTuning defaults;
    // The video encoder's type sets the maximum's default.
    std::string encoder;
    int32_t type = 0;
    defaults.cfg_max_rate =
        cfg->get_cfg_attr("videoenc", encoder) && WholeNumber(encoder, &type) && type == 2 ? 200000
                                                                                           : 100000;
    size_t present = 0;
    size_t refused = 0;
    for (const Field& field : kFields) {
        std::string text;
        if (!cfg->get_cfg_attr(field.key, text)) continue;
        const int64_t value = field.get(tuning);
        const int64_t fallback = field.get(defaults);
        int32_t number = 0;
        const bool leading = LeadingNumber(text, &number);
        FUZZ_CHECK(
            value == fallback || (leading && value == number),
            std::string(field.key) + " took " + std::to_string(value) + " from \"" + text + "\"");
        if (!leading) {
            FUZZ_CHECK(value == fallback,
                       std::string(field.key) + " took a value from \"" + text + "\"");
        }
        ++present;
        if (value != number || !leading) ++refused;
    }
    // Each present key is logged, and each refused one said so once more.
    FUZZ_CHECK(fuzz::WarningsLogged() - warnings >= present + refused,
               "a refused value went unsaid");
    FUZZ_CHECK(tuning.rate_calc_window > 0, "a rate window of no length");
    FUZZ_CHECK(tuning.cfg_max_rate > 0, "a maximum rate of 0");

    // The decision on the tuning taken, over a few paths of the input's bytes.
    zindrok::qos::RateState start;
    start.stable_rate = 30000;
    start.max_peer_recv = 40000;
    zindrok::qos::NetStatRate rate(tuning, start);
    for (size_t i = 0; i < size && i < 16; ++i) {
        zindrok::qos::PathReading path;
        path.now = 100000 + int64_t{1000} * static_cast<int64_t>(i);
        path.rtt = uint32_t{data[i]} * 40;
        path.send_delay = int32_t{data[i]} * 8 - 1000;
        path.data_on_wire = int32_t{data[i]} * 1000;
        path.peer_recv_rate = uint32_t{data[i]} * 800;
        path.send_rate = int32_t{data[i]} * 900;
        path.cur_rate = rate.state().stable_rate > 0 ? rate.state().stable_rate : 1000;
        int32_t code = 0;
        std::string reason;
        const zindrok::qos::CongThresholds th = rate.thresholds(tuning.expected_rtt);
        const int32_t state = rate.classify(path, th, code, reason);
        const uint32_t next =
            rate.calc_new_rate(path, state, tuning.cfg_adjust_interval, code, reason);
        const uint32_t capped = rate.limit_max_rate(next, code, reason);
        FUZZ_CHECK(capped <= tuning.cfg_max_rate, "a rate above the maximum");
        rate.on_rate_changed(path.now, path.rtt);
    }

    int32_t strategy = zindrok::qos::cfg_number("netstat_strategy", INT32_MIN, INT32_MAX, -7);
    std::string text;
    if (cfg->get_cfg_attr("netstat_strategy", text)) {
        int32_t number = 0;
        FUZZ_CHECK(LeadingNumber(text, &number) ? strategy == number : strategy == -7,
                   "a strategy number from \"" + text + "\"");
    }
    DynamicCfg::shutdown();
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
