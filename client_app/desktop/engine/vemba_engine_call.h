// The call part of the engine bridge: call requests of the pages, the call
// flags the pages read, and the call events handed to page callbacks.
// GUI thread only.
#pragma once

#include <string>

#include "client_app/desktop/engine/engine_messages.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::vemba_pc {

class VembaEngineCall {
  public:
    VembaEngineCall() = default;
    virtual ~VembaEngineCall() = default;

    VembaEngineCall(const VembaEngineCall&) = delete;
    VembaEngineCall& operator=(const VembaEngineCall&) = delete;

    // Requests, each posted to "jingle".
    void make_call(const std::string& account_id, const std::string& display_name);
    void accept_call(const std::string& account_id);
    void reject_call(const std::string& account_id);
    // Clears video_sending and muted at once, without waiting for the core.
    void terminate_call(const std::string& account_id);
    void add_video(const std::string& account_id);
    void remove_video(const std::string& account_id);
    // Leaves `muted` alone: it follows the core's audio-mode event.
    void audio_control(bool muted);
    void acknowledge_call_error();
    void clear_missed_call();

    // The callback's result for the call events below, 0 for any other.
    int handle_message(MsgPtr event);
    // Clears the three flags; the callbacks stay.
    void reset();

    bool video_sending = false;
    bool muted = false;

    EngineCallback<const std::string& /*display_name*/, const std::string& /*account_id*/>
        on_call_received;
    EngineCallback<const std::string& /*display_name*/, const std::string& /*account_id*/>
        on_send_call_invitation;
    EngineCallback<> on_missed_call;
    EngineCallback<> on_callee_missed_call;
    EngineCallback<const std::string& /*text*/> on_call_error;
    EngineCallback<> on_send_call_accepted;
    EngineCallback<> on_call_disconnecting;
    EngineCallback<const std::string& /*display_name*/, const std::string& /*account_id*/,
                   bool /*muted*/>
        on_audio_in_progress;
    EngineCallback<> on_audio_in_initialization;
    EngineCallback<const std::string& /*display_name*/, const std::string& /*account_id*/,
                   bool /*animation_available*/, xmpp::MediaSessionPayload_Direction>
        on_audio_video_in_progress;
    EngineCallback<const std::string& /*display_name*/, xmpp::MediaSessionPayload_Direction>
        on_audio_2way_video_in_progress;
    EngineCallback<bool /*muted*/> on_audio_mode_changed;
    EngineCallback<xmpp::InCallAlertPayload_Type, std::string /*text*/, int /*hide*/,
                   std::string /*level*/>
        on_in_call_alert;
    EngineCallback<> on_network_low_bandwidth;
    EngineCallback<> on_network_high_bandwidth;

    // A call is being set up or going on.
    bool in_call = false;

  private:
    // The caller answered here until the core's next call event shows it took
    // the answer: meanwhile the core may repeat its ringing state (it sends its
    // current state again when the window comes to the front, which answering
    // from the pop-up does), and that repeat is not a new call.
    std::string answered_account_id_;
};

}  // namespace zindrok::vemba_pc
