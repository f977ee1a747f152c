// The base of every state in which a call is set up or runs. Its handle
// answers what every call state answers alike: a hang-up or the end of the
// call leads to the disconnecting state; bandwidth notices, in-call alerts and
// audio-mode changes go on to the user interface without a change of state.
// A derived state asks it first and uses its own table only when it returns
// the state itself.
#pragma once

#include <string>

#include "client_core/session/media_engine/ui_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::audio {
class AudioModeManager;
}

namespace zindrok::xmpp {

class UICallState : public UIState {
  public:
    // The name text comes from the state catalogue.
    explicit UICallState(int32_t id);
    // The next state: this state when the common table has nothing to say
    // (always for a null message and for a payload of the wrong class).
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;

    // "Low Bandwidth" while the received video is at its lowest bandwidth.
    const std::string& bandwidthNotice() const { return bandwidthNotice_; }

  protected:
    // The trigger message's call fields; the empty record when there is none
    // or it carries another record (logged).
    const MediaSessionPayload& callOf() const;

  private:
    std::string bandwidthNotice_;
};

// The first state of an outgoing call, with the request as its trigger
// message; pushed above the current screen when `push` is set.
UIStatePtr generateSendCallInvitationState(const messaging::MsgPtr& message, bool push);
// The first state of an incoming call (10014), always pushed.
UIStatePtr generateCallReceivedState(const messaging::MsgPtr& message);

// Shared by the call states and the states that end calls.

// A new State whose trigger message is `message`.
template <class State>
UIStatePtr withTrigger(const messaging::MsgPtr& message) {
    auto state = std::make_shared<State>();
    state->setMessage(message);
    return state;
}

// The call fields of a message; the empty record when it carries another
// record (logged) or there is no message.
const MediaSessionPayload& mediaSessionOf(const messaging::MsgPtr& message);
// Sets `device_contact_id` to the contact id the contact manager holds for the
// account, unless it holds none (-1).
void setDeviceContactId(const std::string& accountId, MediaSessionPayload* event);
// The registered audio-mode driver, or null.
audio::AudioModeManager* audioModeManager();
// Sets `speaker_on` and `muted` from the audio-mode driver; without one they
// stay unset and a WARN line says so.
void setAudioMode(const char* who, MediaSessionPayload* event);
// A new call-error state with this error text and trigger message (may be null).
UIStatePtr makeCallErrorState(const std::string& text, const messaging::MsgPtr& trigger);

}  // namespace zindrok::xmpp
