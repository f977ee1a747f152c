// The processor's side of push: starting our own push connection after the
// start-up delay, a call announced by a push notification (30102), the user
// interface's wake-up (30087) and the device token.
// Thread: "WorkingThread", except start and stop (the thread that starts the
// core).
#pragma once

#include <cstdint>
#include <string>

#include "client_core/common/messaging/message.h"

namespace zindrok::xmpp {

class ProcessorImpl;

class ProcessorPush {
  public:
    explicit ProcessorPush(ProcessorImpl& processor) : processor_(processor) {}

    // Starts our own push connection after "conmanager.delay" ms.
    void start();
    void stop();
    void pushNotification(const messaging::MsgPtr& message);
    void pushWakeUp();
    void setDeviceToken(const std::string& token, int32_t type);

  private:
    ProcessorImpl& processor_;
    uint32_t startTimerId_ = 0xFFFFFFFF;  // ProcessorImpl::kNoTimer
};

}  // namespace zindrok::xmpp
