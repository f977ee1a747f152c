// A call announced by a push notification, once the connection is open: the
// notification is shown and the user has not answered, or the user already
// accepted it and the incoming call is awaited. Both post 35009 and run the
// common call table first (UICallState).
#pragma once

#include <cstdint>
#include <string>

#include "client_core/session/media_engine/ui_call_state.h"

namespace zindrok::xmpp {

// What the login-notification request told about the announced call.
struct AnnouncedCall {
    std::string userName;
    std::string peerId;
    int32_t pushNumber = 0;  // the missed call's time; 0: now
};

class UIPushNotificationCallState : public UICallState {
  public:
    UIPushNotificationCallState(int32_t id, AnnouncedCall call);
    void broadcast() override;
    const AnnouncedCall& announcedCall() const { return call_; }

  protected:
    // The rows both states share (35081, 35019); null for any other type.
    UIStatePtr sharedRow(int32_t type, const messaging::MsgPtr& message);
    // The accepted call: a new 30019 carrying only the caller's account id.
    static UIStatePtr acceptedCall(const std::string& accountId);

  private:
    AnnouncedCall call_;
};

// The user has not answered yet: 30019 accepts.
class UIProcessPushNotificationState : public UIPushNotificationCallState {
  public:
    explicit UIProcessPushNotificationState(AnnouncedCall call);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
};

// Accepted from the notification: the arriving call (10014) is taken.
class UIProcessPushNotificationUserAcceptedState : public UIPushNotificationCallState {
  public:
    explicit UIProcessPushNotificationUserAcceptedState(AnnouncedCall call);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
};

}  // namespace zindrok::xmpp
