#include "client_core/session/xmpp/message_throttle.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"

namespace zindrok::xmpp {

namespace {

constexpr int32_t kJailType = 10091;
constexpr const char* kThrottleName = "zindrok::xmpp::ProcessorImpl::throttleMessage";

std::vector<std::pair<int32_t, ThrottleRoute>> buildTable() {
    std::vector<std::pair<int32_t, ThrottleRoute>> table;
    auto add = [&](std::initializer_list<int32_t> types, ThrottleRoute route) {
        for (int32_t type : types) table.emplace_back(type, route);
    };
    add({10081, 10105, 10110, 10117, 10122, 30001, 30002, 30004, 30005, 30009,
         30013, 30015, 30017, 30019, 30039, 30077, 30093, 30116, 30117, 35083},
        ThrottleRoute::kPass);
    add({10072, 10074, 10080, 10082, 10083, 10084, 10085, 10087, 10101, 10104, 10111, 10112, 10113,
         10114, 10115, 10119, 10120, 10121, 10123, 30003, 30025, 30027, 30029, 30035, 30049, 30051,
         30055, 30061, 30065, 30067, 30071, 30073, 30079, 30084, 30089, 30090, 30096, 30097, 30099,
         30101, 30102, 30104, 30105, 30107, 30110, 30111, 30112, 30113, 30114, 30170, 35089},
        ThrottleRoute::kForward);
    add({10067, 10069, 30037, 30053, 30070, 30086, 30087, 30088, 30091, 30092, 30094, 30098},
        ThrottleRoute::kForwardAndPass);
    add({10002, 10077, 30007, 30011, 30021, 30043, 30063}, ThrottleRoute::kActAndPass);
    add({10079, 10086, 10088, 10109, 30031, 30033, 30036, 30057, 30059, 30081, 30083, 30106, 30115,
         30150, 30155, 30180, 30181, 30182},
        ThrottleRoute::kActOnly);
    std::sort(table.begin(), table.end());
    return table;
}

}  // namespace

const std::vector<std::pair<int32_t, ThrottleRoute>>& throttleTable() {
    static const std::vector<std::pair<int32_t, ThrottleRoute>> table = buildTable();
    return table;
}

ThrottleRoute throttleRouteOf(int32_t type) {
    const auto& table = throttleTable();
    auto row = std::lower_bound(table.begin(), table.end(), type,
                                [](const auto& entry, int32_t t) { return entry.first < t; });
    return row != table.end() && row->first == type ? row->second : ThrottleRoute::kUnknown;
}

bool msgShouldBeFiltered(const messaging::MsgPtr& message, ThrottleHooks& hooks) {
    if (!message) return true;
    if (!hooks.filterMessage(message)) return true;
    if (message->type() == kJailType) {
        ZK_LOG_INFO(jingle, "%s: Jailing the user since client version is incompatible.",
                    "zindrok::xmpp::ProcessorImpl::msgShouldBeFiltered");
        hooks.forwardToMediaEngine(message);
        return true;
    }
    return false;
}

bool throttleMessage(const messaging::MsgPtr& message, ThrottleHooks& hooks) {
    const int32_t type = message ? message->type() : 0;
    if (msgShouldBeFiltered(message, hooks)) {
        ZK_LOG_INFO(jingle, "ProcessorImpl::%s: Message [%d %s] is filtered out.", kThrottleName,
                    type, message ? message->toString().c_str() : "null");
        return true;
    }
    ZK_LOG_INFO(jingle, "ProcessorImpl::%s: Xmpp received a message: [%d %s]", kThrottleName, type,
                message->toString().c_str());
    switch (throttleRouteOf(type)) {
        case ThrottleRoute::kPass:
            return false;
        case ThrottleRoute::kForward:
            hooks.forwardToMediaEngine(message);
            return true;
        case ThrottleRoute::kForwardAndPass:
            hooks.forwardToMediaEngine(message);
            return false;
        case ThrottleRoute::kActAndPass:
            hooks.actInPlace(message);
            return false;
        case ThrottleRoute::kActOnly:
            hooks.actInPlace(message);
            return true;
        case ThrottleRoute::kUnknown:
            break;
    }
    ZK_LOG_ERROR(jingle, "ProcessorImpl::%s: Unknown message: %d", kThrottleName, type);
    return true;
}

}  // namespace zindrok::xmpp
