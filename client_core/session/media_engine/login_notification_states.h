// The states that bridge a request and the moment the connection can serve
// it: a call announced by a push notification (shown, or already accepted by
// the user) waits for the connection to open; a premium call waits, at most
// 15000 ms, for the premium contact and then calls it.
#pragma once

#include "client_core/session/media_engine/ui_state.h"

namespace zindrok::xmpp {

// A call announced (30002) while the client connects. Posts 35004.
class UILoginNotificationState : public UIState {
  public:
    UILoginNotificationState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// The same once the user accepted the call (30001, or 30019 while
// connecting). Posts 35003.
class UILoginNotificationUserAcceptedState : public UIState {
  public:
    UILoginNotificationUserAcceptedState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

// Calling the premium contact (30003). Its constructor schedules its own
// time-out (10086 through "jingle"); its destructor posts 10088. Posts 35007.
class UIMakePremiumCallState : public UITransientState {
  public:
    static constexpr int32_t kTimeoutMs = 15000;
    UIMakePremiumCallState();
    ~UIMakePremiumCallState() override;
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
    UIStatePtr onTimeout() override;
};

// The notification states with the request as trigger message; pushed above
// the current screen when `push` is set.
UIStatePtr generateLoginNotificationState(const messaging::MsgPtr& message, bool push);
UIStatePtr generateLoginNotificationUserAcceptedState(const messaging::MsgPtr& message, bool push);

}  // namespace zindrok::xmpp
