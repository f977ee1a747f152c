#include "client_core/session/xmpp/processor_push.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/peer_name/peer_name.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/vemba_push/vemba_push_service.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/processor_internal.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {

void ProcessorPush::start() {
    int32_t delay = ProcessorImpl::kPushStartDelayMs;
    if (config::Config* config = util::GlobalConfig::getInstance()->getConfig()) {
        delay = config->getInt("conmanager.delay", ProcessorImpl::kPushStartDelayMs);
    }
    startTimerId_ = processor_.startTimer(static_cast<uint64_t>(std::max(delay, 0)), [] {
        if (auto push = vemba::vemba_push_service::getInstance()) {
            push->initialize_vemba_device_token();
        }
    });
}

void ProcessorPush::stop() {
    if (startTimerId_ == ProcessorImpl::kNoTimer) return;
    processor_.cancelTimer(startTimerId_);
    startTimerId_ = ProcessorImpl::kNoTimer;
}

void ProcessorPush::pushNotification(const messaging::MsgPtr& message) {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    if (processor_.isInCall()) {
        ZK_LOG_WARN(jingle, "Received push notification in call, disregard it");
        return;
    }
    processor_.launchedByPush_ = true;
    const auto& payload =
        processor::payloadOrDefault<message::RECEIVED_PUSH_NOTIFICATION_TYPE>(*message);
    if (processor_.sessionManager_) {
        processor_.sessionManager_->event_receive_push_notification(
            callerJid(payload.from_username()), peer_name::kPushedCallerName, payload.call_id(),
            payload.session_id());
    }
    processor_.relogin();
}

void ProcessorPush::pushWakeUp() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    auto push = vemba::vemba_push_service::getInstance();
    if (!push) return;
    push->configure_presence_timer(false, -1, -1);
    if (!push->is_connected()) {
        ZK_LOG_WARN(jingle, "VEMBA PUSH: not connected with the server now, restart connecting");
        push->restart();
    } else {
        push->send_presence();
    }
}

void ProcessorPush::setDeviceToken(const std::string& token, int32_t type) {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    if (type != 0) {
        ZK_LOG_INFO(jingle,
                    "Stop vemba push service since the device has native push service support");
        if (auto push = vemba::vemba_push_service::getInstance()) push->stop();
    }
    if (UserInfo* info = UserInfo::getInstance()) info->setDeviceToken(token, type);
}

}  // namespace zindrok::xmpp
