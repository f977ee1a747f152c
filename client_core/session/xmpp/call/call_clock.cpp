#include "client_core/session/xmpp/call/call_clock.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace vemba {

namespace {

int64_t now_seconds() { return zindrok::pr::wall_ms() / 1000; }

}  // namespace

void call_clock::on_call_started() {
    ZK_LOG_TRACE(jingle, "vemba_session_manager::%s ENTER.",
                 "vemba::vemba_session_manager::on_call_started");
    call_start_time_ = now_seconds();
    call_timer_start_ = 0;
}

void call_clock::start_call_timer() {
    ZK_LOG_TRACE(jingle, "vemba_session_manager::%s ENTER.",
                 "vemba::vemba_session_manager::start_call_timer");
    call_timer_start_ = now_seconds();
}

void call_clock::end_call_timer(const std::string& call_id,
                                const std::shared_ptr<vemba_call_session>& session) {
    constexpr const char* kName = "vemba::vemba_session_manager::end_call_timer";
    ZK_LOG_TRACE(jingle, "vemba_session_manager::%s established-time = %lld.", kName,
                 static_cast<long long>(call_timer_start_));
    if (call_id.empty()) {
        ZK_LOG_INFO(jingle, "vemba_session_manager::%s m_call_id is empty.", kName);
        return;
    }
    if (!session) {
        ZK_LOG_INFO(jingle, "vemba_session_manager::%s current call_session is empty.", kName);
        return;
    }
    ZK_LOG_DEBUG(jingle, "vemba_session_manager::%s Create a log record...", kName);
    zindrok::callstore::CallRecord record;
    record.callId = call_id;
    record.peerId = session->peer_jid();
    record.accountId = session->peer_account_id();
    record.displayName = session->peer_display_name();
    record.firstName = session->peer_display_name();
    record.startTime = static_cast<uint64_t>(std::max<int64_t>(call_start_time_, 0));
    const bool established = call_timer_start_ >= 1;
    const bool incoming = session->role() == vemba_call_session::kRoleCallee;
    if (established) {
        record.callType = incoming ? zindrok::callstore::CallRecord::kIncoming
                                   : zindrok::callstore::CallRecord::kOutgoing;
        record.duration = now_seconds() - call_timer_start_;
    } else {
        record.callType = incoming ? zindrok::callstore::CallRecord::kMissed
                                   : zindrok::callstore::CallRecord::kUnanswered;
        record.duration = 0;
    }
    if (record.callType == zindrok::callstore::CallRecord::kMissed) {
        // The unread missed-call count is fetched again.
        zindrok::messaging::postMessage(
            "jingle", std::make_shared<zindrok::xmpp::CatalogueMessage<
                          zindrok::xmpp::message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE>>(0));
    }
    if (auto* store = zindrok::callstore::CallStore::getInstance()) store->onCallEnded(record);
    call_timer_start_ = 0;
}

}  // namespace vemba
