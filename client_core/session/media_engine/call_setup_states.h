// The states that carry a call from dialing or ringing until its media runs:
// caller side invitation sent, then accepted; callee side ringing, then
// accepted; both sides channel ready, video session up first, audio starting.
// Each runs the common call table first (UICallState).
#pragma once

#include "client_core/session/media_engine/ui_call_state.h"

namespace zindrok::xmpp {

// Caller: the invitation is out, the peer has not answered. Posts 35015.
class UISendCallInvitationState : public UICallState {
  public:
    UISendCallInvitationState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// Callee: the call rings. Posts 35017.
class UICallReceivedState : public UICallState {
  public:
    UICallReceivedState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// Callee: the user accepted. Posts 35021 with the contact id.
class UISendCallAcceptedState : public UICallState {
  public:
    UISendCallAcceptedState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// Caller: the peer accepted. Posts 35021 without the contact id.
class UICallAcceptedState : public UICallState {
  public:
    UICallAcceptedState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// Audio is starting. Posts 35071.
class UIAudioInInitializationState : public UICallState {
  public:
    UIAudioInInitializationState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The media channel is negotiated; posts nothing.
class UIChannelReadyState : public UICallState {
  public:
    UIChannelReadyState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override {}
};

// One-way video came up before the channel; posts nothing.
class UIVSessionEstablishedState : public UICallState {
  public:
    UIVSessionEstablishedState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override {}
};

}  // namespace zindrok::xmpp
