#pragma once

#include "client_core/common/messaging/message.h"

namespace zindrok::messaging {

// Anything the bus delivers messages to.
class MessageReceiver {
  public:
    virtual ~MessageReceiver() = default;
    virtual void receive(MsgPtr message) = 0;
};

}  // namespace zindrok::messaging
