// The end of a call: the reset to idle, after the call log entry.
#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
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
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"
#include "client_core/session/xmpp/call/states/vemba_session_manager_state_machine.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"

namespace vemba {

void vemba_session_manager::on_call_started() { clock_.on_call_started(); }

void vemba_session_manager::start_call_timer() { clock_.start_call_timer(); }

void vemba_session_manager::end_call_timer() {
    clock_.end_call_timer(call_id_.get(), get_any_session());
}

void vemba_session_manager::finish_call() {
    end_call_timer();
    // After the work already queued, never inside the action that asked.
    std::shared_ptr<vemba_session_manager> self = shared_self();
    message_thread_->post([self] { self->__cleanup(); });
}

void vemba_session_manager::__cleanup() {
    ZK_LOG_TRACE(jingle, "vemba_session_manager cleanup");
    sounds_.call_ended();
    p2p_.clear_relay();
    caller_sessions_.reset_all();
    if (std::shared_ptr<vemba_call_session> session = call_session_.take()) session->reset();
    version_map_.clear();
    login_.forget_call();
    p2p_.close_network_manager();
    if (state_machine_) state_machine_->reset_state();
    p2p_.stop_p2p_state_machine();
    call_request_.clear();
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
    pushed_call_age_.clear();
    if (auto* store = zindrok::init::DynamicCfg::get_instance()) store->clear_extended_cfg();
}

void vemba_session_manager::add_to_rejected_call_id_list(const std::string& caller,
                                                         const std::string& call_id) {
    rejected_calls_.add_to_rejected_call_id_list(caller, call_id);
}

bool vemba_session_manager::is_rejected_call_id(const std::string& caller,
                                                const std::string& call_id) const {
    return rejected_calls_.is_rejected_call_id(caller, call_id);
}

}  // namespace vemba
