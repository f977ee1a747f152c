// A receiver on the processor thread that follows the two registration
// requests (save personal info, register user) with a trace line each; the
// registration itself is the request dispatch's.
#pragma once

#include <memory>

#include "client_core/common/messaging/message_jingle_receiver.h"

namespace zindrok::xmpp {

class VembaRegistrationMsgHandler : public messaging::MessageJingleReceiver {
  public:
    explicit VembaRegistrationMsgHandler(std::shared_ptr<messaging::MessageJingleThread> processor);
    // Subscribes to 30021 and 30043.
    void start() override;
    void receiveJingleMessage(messaging::MsgPtr message) override;
};

}  // namespace zindrok::xmpp
