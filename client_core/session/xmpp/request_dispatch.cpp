#include "client_core/session/xmpp/request_dispatch.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"

namespace zindrok::xmpp {

const std::vector<int32_t>& dispatchedTypes() {
    static const std::vector<int32_t> types = [] {
        std::vector<int32_t> list = {10002, 10073, 10077, 10081, 10089, 10097, 10099, 10105, 10109,
                                     10110, 10117, 10122, 30001, 30002, 30004, 30005, 30006, 30007,
                                     30009, 30011, 30013, 30015, 30019, 30021, 30037, 30039, 30043,
                                     30053, 30063, 30070, 30077, 30086, 30087, 30088, 30089, 30091,
                                     30092, 30093, 30094, 30098, 30116, 30117, 30150, 35083};
        std::sort(list.begin(), list.end());
        return list;
    }();
    return types;
}

bool isDispatchedType(int32_t type) {
    const auto& types = dispatchedTypes();
    return std::binary_search(types.begin(), types.end(), type);
}

bool handledWhileSuspended(int32_t type) { return type == 10099 || type == 10109 || type == 30087; }

bool dispatchEntry(int32_t type, int32_t mediaEngineState) {
    ZK_LOG_TRACE(jingle, "ProcessorImpl::%s: received a message: %d",
                 "zindrok::xmpp::ProcessorImpl::messageToTask", type);
    if (mediaEngineState == kMediaEngineSuspended && !handledWhileSuspended(type)) return false;
    if (!isDispatchedType(type)) {
        ZK_LOG_ERROR(jingle, "Not handled message %d", type);
        return false;
    }
    return true;
}

bool shouldNudgeLogin(int64_t nowMs, int64_t lastConnectAttemptMs) {
    if (lastConnectAttemptMs == 0) return true;  // never connected
    const uint64_t since =
        static_cast<uint64_t>(nowMs) - static_cast<uint64_t>(lastConnectAttemptMs);
    return since > static_cast<uint64_t>(kLoginNudgeAfterMs);
}

bool retryLaterWhen(bool blocked, messaging::MessageJingleReceiver& self,
                    const messaging::MsgPtr& message) {
    if (!blocked) return false;
    self.PostDelayedMsg(kDispatchRetryMs, message, false);
    return true;
}

}  // namespace zindrok::xmpp
