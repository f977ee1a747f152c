#include "client_core/media/dynamic_cfg/DynamicCfg.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/stats_collector/stats_collector.h"

namespace zindrok::init {

namespace {

std::mutex g_instance_lock;
DynamicCfg* g_instance = nullptr;  // guarded by g_instance_lock

}  // namespace

void DynamicCfg::init() {
    auto* fresh = new DynamicCfg();
    DynamicCfg* previous;
    {
        std::lock_guard<std::mutex> guard(g_instance_lock);
        previous = g_instance;
        g_instance = fresh;
    }
    delete previous;
}

void DynamicCfg::shutdown() {
    DynamicCfg* previous;
    {
        std::lock_guard<std::mutex> guard(g_instance_lock);
        previous = g_instance;
        g_instance = nullptr;
    }
    delete previous;
}

DynamicCfg* DynamicCfg::getInstance() {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    return g_instance;
}

bool DynamicCfg::is_capability_name(const std::string& name) {
    return name == "videoenc" || name == "videodec" || name == "peerdec" || name == "dynamic_idr";
}

int32_t DynamicCfg::decimal_setting(const char* name, const std::string& text, int32_t min,
                                    int32_t max, int32_t def) {
    int32_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < min || value > max) {
        ZK_LOG_WARN(dynamic_cfg, "setting %s: \"%s\" is not a number from %d to %d, using %d", name,
                    text.c_str(), min, max, def);
        return def;
    }
    return value;
}

int32_t DynamicCfg::leading_number_setting(const char* name, const std::string& text, int32_t min,
                                           int32_t max, int32_t def) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) at = text.size();
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const size_t first_digit = at;
    // Past this many the number is out of every range anyway.
    constexpr int64_t kTooLarge = int64_t{1} << 40;
    int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        magnitude = std::min(magnitude * 10 + (text[at] - '0'), kTooLarge);
    if (at == first_digit) {
        ZK_LOG_WARN(dynamic_cfg, "setting %s: \"%s\" does not begin with a number, using %d", name,
                    text.c_str(), def);
        return def;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < min || value > max) {
        ZK_LOG_WARN(dynamic_cfg, "setting %s: \"%s\" is not a number from %d to %d, using %d", name,
                    text.c_str(), min, max, def);
        return def;
    }
    return static_cast<int32_t>(value);
}

void DynamicCfg::add_extended(const std::string& name, const std::string& value) {
    // Leading, trailing and repeated commas make no empty pieces.
    std::string::size_type start = value.find_first_not_of(',');
    while (start != std::string::npos) {
        std::string::size_type end = value.find(',', start);
        m_extended_cfgs.emplace(
            name, value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = value.find_first_not_of(',', end);
    }
}

bool DynamicCfg::find_extended(const std::string& name, std::string& value) const {
    // Equal names keep insertion order: the lower bound is the earliest.
    auto it = m_extended_cfgs.lower_bound(name);
    if (it == m_extended_cfgs.end() || it->first != name) {
        ZK_LOG_INFO(dynamic_cfg, "extendedconfig: attribute not found : %s", name.c_str());
        return false;
    }
    value = it->second;
    ZK_LOG_INFO(dynamic_cfg, "extendedconfig: get_extended_cfgs returning %s = %s", name.c_str(),
                value.c_str());
    return true;
}

void DynamicCfg::set_cfg_attr(const std::string& name, const std::string& value, int kind) {
    pr::scoped_lock guard(m_lock);
    switch (kind) {
        case kDynamic:
            m_default_cfgs[name] = value;
            break;
        case kCallOverride:
            m_override_cfgs[name] = value;
            break;
        case kAudio:
            m_audio_cfgs[name] = value;
            break;
        case kExtendedCallee:
            add_extended(name, value);
            break;
        case kExtendedOther:
            m_session_extended_cfgs[name] = value;
            break;
        default:
            break;
    }
}

bool DynamicCfg::get_cfg_attr(const std::string& name, std::string& value) {
    pr::scoped_lock guard(m_lock);
    if (is_capability_name(name)) return find_extended(name, value);
    for (const auto* map : {&m_override_cfgs, &m_default_cfgs}) {
        auto it = map->find(name);
        if (it != map->end()) {
            value = it->second;
            return true;
        }
    }
    return false;
}

bool DynamicCfg::get_audio_cfg_attr(const std::string& name, std::string& value) {
    pr::scoped_lock guard(m_lock);
    auto it = m_audio_cfgs.find(name);
    if (it == m_audio_cfgs.end()) return false;
    value = it->second;
    return true;
}

bool DynamicCfg::get_extended_cfg_attr(const std::string& name, std::string& value) {
    pr::scoped_lock guard(m_lock);
    return find_extended(name, value);
}

std::map<std::string, std::string> DynamicCfg::get_extended_cfgs() {
    pr::scoped_lock guard(m_lock);
    std::map<std::string, std::string> joined;
    for (const auto& [name, value] : m_extended_cfgs) {
        std::string& entry = joined[name];
        if (!entry.empty()) entry += ',';
        entry += value;
    }
    return joined;
}

void DynamicCfg::set_extended_cfgs(const std::map<std::string, std::string>& cfgs) {
    pr::scoped_lock guard(m_lock);
    m_extended_cfgs.clear();
    for (const auto& [name, value] : cfgs) add_extended(name, value);
}

void DynamicCfg::retreiveCapabilities() {
    auto* dev_info = dynamic_cast<DevInfo*>(driver::getDriver(driver::kDevInfo));
    const std::string network = network::connection_type_string();
    pr::scoped_lock guard(m_lock);
    m_extended_cfgs.clear();
    // Speex at 8 and 16 kHz, iLBC at 8 kHz.
    m_extended_cfgs.emplace("audio", "0");
    m_extended_cfgs.emplace("audio", "1");
    m_extended_cfgs.emplace("audio", "2");
    m_extended_cfgs.emplace("videoenc", "0");
    m_extended_cfgs.emplace("videodec", "0");
    // No hardware encoder or decoder exists on the desktop.
    if (dev_info != nullptr && dev_info->get_platform_kind() == DevInfo::kPc) {
        ZK_LOG_DEBUG(dynamic_cfg, "extendedconfig: PC (hi-res) detected");
        m_extended_cfgs.emplace("videoenc", "2");
        m_extended_cfgs.emplace("videodec", "2");
    }
    m_extended_cfgs.emplace("network", network);
    if (dev_info != nullptr && (dev_info->get_capabilities() & 0x20) != 0)
        m_extended_cfgs.emplace("dynamic_idr", "1");
}

void DynamicCfg::clear_override_cfg() {
    pr::scoped_lock guard(m_lock);
    m_override_cfgs.clear();
}

void DynamicCfg::clear_extended_cfg() {
    pr::scoped_lock guard(m_lock);
    m_extended_cfgs.clear();
    m_session_extended_cfgs.clear();
    m_ext_cfg_state = kExtendedNone;
}

std::map<std::string, std::string> DynamicCfg::get_default_cfgs() {
    pr::scoped_lock guard(m_lock);
    return m_default_cfgs;
}

std::map<std::string, std::string> DynamicCfg::get_override_cfgs() {
    pr::scoped_lock guard(m_lock);
    return m_override_cfgs;
}

std::map<std::string, std::string> DynamicCfg::get_audio_cfgs() {
    pr::scoped_lock guard(m_lock);
    return m_audio_cfgs;
}

std::map<std::string, std::string> DynamicCfg::get_session_extended_cfgs() {
    pr::scoped_lock guard(m_lock);
    return m_session_extended_cfgs;
}

int DynamicCfg::get_exchange_state() {
    pr::scoped_lock guard(m_lock);
    return m_ext_cfg_state;
}

void DynamicCfg::set_exchange_state(int state) {
    pr::scoped_lock guard(m_lock);
    m_ext_cfg_state = state;
}

}  // namespace zindrok::init
