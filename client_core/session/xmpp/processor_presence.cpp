#include "client_core/session/xmpp/processor_presence.h"

#include <cstdlib>
#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {

void ProcessorPresence::onTimer() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    stop();
    const uint32_t first = static_cast<uint32_t>(std::rand());
    const uint32_t second = static_cast<uint32_t>(std::rand());
    const uint32_t mixed = (first * 65536u) | (second & 0xFFFFu);
    const double fraction = static_cast<double>(mixed % 2147483647u) / 2147483647.0;
    const int64_t delay = ProcessorImpl::kPresenceMinMs +
                          static_cast<int64_t>(fraction * ProcessorImpl::kPresenceSpreadMs);
    std::weak_ptr<ProcessorImpl> weak = processor_.weakSelf();
    timerId_ = processor_.startTimer(static_cast<uint64_t>(delay), [weak] {
        if (auto processor = weak.lock()) {
            processor->presence_->timerId_ = ProcessorImpl::kNoTimer;  // this one has fired
            processor->onPresenceTimer();
        }
    });
    processor_.sendPresence("");
}

void ProcessorPresence::send(const std::string& target) {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    XmppConnectionManager* manager = XmppConnectionManager::getInstance();
    const auto& calls = processor_.sessionManager_;
    if (!calls || processor_.client_ == nullptr || manager == nullptr || !manager->isValidated()) {
        ZK_LOG_INFO(jingle, "Not logged in, ignore this keep-alive message");
        return;
    }
    // The call layer's presence carries this client's version.
    if (stack::loop::Task* sender = calls->send_presence(target)) sender->start();
}

void ProcessorPresence::stop() {
    if (timerId_ == ProcessorImpl::kNoTimer) return;
    processor_.cancelTimer(timerId_);
    timerId_ = ProcessorImpl::kNoTimer;
}

}  // namespace zindrok::xmpp
