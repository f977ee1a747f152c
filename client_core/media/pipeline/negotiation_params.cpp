#include "client_core/media/pipeline/negotiation_params.h"

#include <limits>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"

namespace zindrok::video {
namespace {

// The settled store, or null.
init::DynamicCfg* settledConfig() {
    init::DynamicCfg* config = init::DynamicCfg::getInstance();
    if (config == nullptr || config->get_exchange_state() != init::DynamicCfg::kExtendedSettled)
        return nullptr;
    return config;
}

// A command or flag; a text that is no number reads as `def`, logged.
int32_t decimal(const char* name, const std::string& text, int32_t def) {
    return init::DynamicCfg::decimal_setting(name, text, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max(), def);
}

}  // namespace

bool NegotiationParams::readEncoderConfig() {
    m_dynamicIdr = false;
    m_encoderCommand = kSoftwareLowRes;
    m_width = 192;
    m_height = 128;
    init::DynamicCfg* config = settledConfig();
    if (config == nullptr) {
        ZK_LOG_WARN(dynamic_cfg,
                    "DynamicCfg is not configured, using defaults (low res, periodic IDR)");
        return false;
    }
    std::string value;
    if (config->get_cfg_attr("dynamic_idr", value)) {
        m_dynamicIdr = decimal("dynamic_idr", value, 0) != 0;
        ZK_LOG_DEBUG(dynamic_cfg, "Use dynamic IDR: %s", m_dynamicIdr ? "YES" : "NO");
    } else {
        ZK_LOG_WARN(dynamic_cfg, "Use dynamic IDR: information is missing, assume NO");
    }
    if (config->get_cfg_attr("videoenc", value)) {
        const int32_t command = decimal("videoenc", value, kSoftwareLowRes);
        switch (command) {
            case kSoftwareLowRes:
                ZK_LOG_DEBUG(dynamic_cfg, "Request for software encoder");
                break;
            case kHardware:
                ZK_LOG_DEBUG(dynamic_cfg, "Request for hardware encoder");
                m_encoderCommand = command;
                m_width = 384;
                m_height = 256;
                break;
            case kSoftwareHighRes:
                ZK_LOG_DEBUG(dynamic_cfg, "Request for software encoder (hi res)");
                m_encoderCommand = command;
                m_width = 480;
                m_height = 320;
                break;
            default:
                ZK_LOG_WARN(
                    dynamic_cfg,
                    "Request for unknown encoder type %d, using defaults (low res, periodic IDR)",
                    command);
                break;
        }
    }
    return true;
}

bool NegotiationParams::readDecoderConfig() {
    init::DynamicCfg* config = settledConfig();
    std::string value;
    if (config == nullptr || !config->get_cfg_attr("videodec", value)) return false;
    const int32_t command = decimal("videodec", value, kSoftwareLowRes);
    switch (command) {
        case kSoftwareLowRes:
            ZK_LOG_DEBUG(dynamic_cfg, "Request for software decoder");
            m_decoderCommand = command;
            break;
        case kHardware:
            ZK_LOG_DEBUG(dynamic_cfg, "Request for hardware decoder");
            m_decoderCommand = command;
            break;
        case kSoftwareHighRes:
            ZK_LOG_DEBUG(dynamic_cfg, "Request for hi-res software decoder");
            m_decoderCommand = command;
            break;
        default:
            ZK_LOG_WARN(dynamic_cfg,
                        "Request for unknown decoder type %d, using default (low resolution)",
                        command);
            m_decoderCommand = kSoftwareLowRes;
            break;
    }
    return true;
}

int32_t NegotiationParams::encoderType() const {
    switch (m_encoderCommand) {
        case kSoftwareLowRes:
        case kSoftwareHighRes:
            return kKindOrvex;
        case kHardware:
            return kKindHardware;
        default:
            ZK_LOG_ERROR(dynamic_cfg,
                         "encoderType(): unknown encoder command %d, using default (ORVEX)",
                         m_encoderCommand);
            return kKindOrvex;
    }
}

int32_t NegotiationParams::decoderType() const {
    switch (m_decoderCommand) {
        case kSoftwareLowRes:
        case kSoftwareHighRes:
            return kKindOrvex;
        case kHardware:
            return kKindHardware;
        default:
            ZK_LOG_ERROR(dynamic_cfg,
                         "decoderType(): unknown decoder command %d, using default (ORVEX)",
                         m_decoderCommand);
            return kKindOrvex;
    }
}

uint32_t NegotiationParams::idrPeriod() const {
    if (m_dynamicIdr) return 65535;
    return m_encoderCommand == kHardware || m_encoderCommand == kSoftwareHighRes ? 30 : 10;
}

}  // namespace zindrok::video
