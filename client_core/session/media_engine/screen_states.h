// Secondary screens of a signed-in user: the recent calls, the settings, the
// FAQ and the program's own log. Each is a signed-in state: the base's rows
// (incoming calls and the rest) come first.
#pragma once

#include "client_core/session/media_engine/ui_call_receivable_state.h"

namespace zindrok::xmpp {

// The recent calls as the call-log store holds them (35092). A call started
// here is pushed above it, so it comes back when the call ends.
class UICallLogState : public UICallReceivableState {
  public:
    UICallLogState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The settings: account, address-book permission and the unread server
// alerts (35049).
class UISettingsState : public UICallReceivableState {
  public:
    UISettingsState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The FAQ (35067).
class UIDisplayFAQState : public UICallReceivableState {
  public:
    UIDisplayFAQState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The recent lines of the program's own log (35116), after a first entry
// with the bytes they take.
class UIDisplayAppLogState : public UICallReceivableState {
  public:
    UIDisplayAppLogState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

}  // namespace zindrok::xmpp
