// What the parts of the session processor share: the internal message types
// without catalogue names, the drivers they ask, and payload reading.
// Everything here runs on the processor thread "WorkingThread".
#pragma once

#include <cstdint>
#include <string>

#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp::processor {

// Internal types without catalogue names.
inline constexpr int32_t kTriggerContactsType = 10002;
inline constexpr int32_t kEndCallType = 10073;
inline constexpr int32_t kContactFilterType = 10077;
inline constexpr int32_t kFilteredContactsUpdateType = 10079;
inline constexpr int32_t kNetworkChangeType = 10081;
inline constexpr int32_t kDelayedEngineType = 10086;
inline constexpr int32_t kEngineClearType = 10088;
inline constexpr int32_t kStartValidationType = 10089;
inline constexpr int32_t kIdleType = 10099;
inline constexpr int32_t kActivityCheckType = 10109;
inline constexpr int32_t kContactFilterTriggerType = 10110;
inline constexpr int32_t kNextSyncType = 10117;
inline constexpr int32_t kLinkingStatusType = 10122;

// The function name the dispatch's log lines carry.
inline constexpr const char* kDispatchName = "zindrok::xmpp::ProcessorImpl::messageToTask";

// The device-information driver, or the desktop's answers when none is registered.
inline const init::DevInfo& devInfo() {
    class DesktopDevInfo : public init::DevInfo {
      public:
        std::string get_device_id() const override { return {}; }
    };
    static const DesktopDevInfo desktop;
    if (auto* driver = dynamic_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo))) {
        return *driver;
    }
    return desktop;
}

inline audio::AudioModeManager* audioMode() {
    return dynamic_cast<audio::AudioModeManager*>(driver::getDriver(driver::kAudioModeManager));
}

template <int32_t Number>
const CataloguePayload<Number>& payloadOrDefault(const messaging::Message& message) {
    if (const auto* payload = payloadFor<Number>(message)) return *payload;
    return CataloguePayload<Number>::default_instance();
}

inline int64_t requestSequence(const messaging::Message& message) {
    return static_cast<int64_t>(message.sequence());
}

}  // namespace zindrok::xmpp::processor
