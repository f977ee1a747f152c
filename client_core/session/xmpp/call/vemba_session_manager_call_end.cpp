// The end of a call: the two clock readings that measure it, the call log
// entry, the reset to idle and the bounded list of rejected calls.
#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/network_manager.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_capture_media_pipeline.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"
#include "client_core/session/xmpp/call/states/vemba_session_manager_state_machine.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace vemba {

namespace {

int64_t now_seconds() { return zindrok::pr::wall_ms() / 1000; }

// The pair as one text that no other pair gives: "abc1" with "2" is not
// "abc" with "12".
std::string rejected_key(const std::string& caller, const std::string& call_id) {
    return std::to_string(caller.size()) + ":" + caller + call_id;
}

}  // namespace

void vemba_session_manager::on_call_started() {
    ZK_LOG_TRACE(jingle, "vemba_session_manager::%s ENTER.",
                 "vemba::vemba_session_manager::on_call_started");
    call_start_time_ = now_seconds();
    call_timer_start_ = 0;
}

void vemba_session_manager::start_call_timer() {
    ZK_LOG_TRACE(jingle, "vemba_session_manager::%s ENTER.",
                 "vemba::vemba_session_manager::start_call_timer");
    call_timer_start_ = now_seconds();
}

void vemba_session_manager::end_call_timer() {
    constexpr const char* kName = "vemba::vemba_session_manager::end_call_timer";
    ZK_LOG_TRACE(jingle, "vemba_session_manager::%s established-time = %lld.", kName,
                 static_cast<long long>(call_timer_start_));
    if (call_id_.empty()) {
        ZK_LOG_INFO(jingle, "vemba_session_manager::%s m_call_id is empty.", kName);
        return;
    }
    std::shared_ptr<vemba_call_session> session = get_any_session();
    if (!session) {
        ZK_LOG_INFO(jingle, "vemba_session_manager::%s current call_session is empty.", kName);
        return;
    }
    ZK_LOG_DEBUG(jingle, "vemba_session_manager::%s Create a log record...", kName);
    zindrok::callstore::CallRecord record;
    record.callId = call_id_;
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

void vemba_session_manager::finish_call() {
    end_call_timer();
    // After the work already queued, never inside the action that asked.
    std::shared_ptr<vemba_session_manager> self = shared_self();
    message_thread_->post([self] { self->__cleanup(); });
}

void vemba_session_manager::__cleanup() {
    ZK_LOG_TRACE(jingle, "vemba_session_manager cleanup");
    if (sound_effects_) {
        sound_effects_->endCall();
        sound_effects_->idle();
    }
    relay_server_.clear();
    relay_credential_.clear();
    std::map<std::string, std::shared_ptr<vemba_caller_session>> legs;
    legs.swap(caller_sessions_);
    for (const auto& entry : legs) entry.second->reset();
    legs.clear();
    if (std::shared_ptr<vemba_call_session> session = std::move(call_session_)) session->reset();
    version_map_.clear();
    current_call_ = nullptr;
    if (std::shared_ptr<zindrok::network::network_manager> network = std::move(network_manager_)) {
        network->close();
    }
    if (state_machine_) state_machine_->reset_state();
    if (std::shared_ptr<vemba_p2p_state_machine> p2p = std::move(p2p_state_machine_)) p2p->stop();
    call_request_.reset();
    notifier_->repostState();
    if (auto collector = zindrok::stats_collector::get_instance()) {
        collector->flush();
        collector->finish();
    }
    if (auto* audio = dynamic_cast<zindrok::audio::AudioModeManager*>(
            zindrok::driver::getDriver(zindrok::driver::kAudioModeManager))) {
        audio->setMuted(false);
    }
    call_id_.clear();
    push_server_time_ = -1;
    if (auto* store = zindrok::init::DynamicCfg::get_instance()) store->clear_extended_cfg();
}

void vemba_session_manager::add_to_rejected_call_id_list(const std::string& caller,
                                                         const std::string& call_id) {
    ZK_LOG_TRACE(jingle, "Add (caller_jid: %s, call_id: %s) to rejected list", caller.c_str(),
                 call_id.c_str());
    rejected_call_ids_.push_back(rejected_key(caller, call_id));
    if (rejected_call_ids_.size() > kMaxRejectedCalls) {
        ZK_LOG_TRACE(jingle, "Remove %s from rejected list", rejected_call_ids_.front().c_str());
        rejected_call_ids_.pop_front();
    }
}

bool vemba_session_manager::is_rejected_call_id(const std::string& caller,
                                                const std::string& call_id) const {
    const std::string key = rejected_key(caller, call_id);
    for (const std::string& entry : rejected_call_ids_) {
        if (entry == key) return true;
    }
    return false;
}

}  // namespace vemba
