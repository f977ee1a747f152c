// The class-wide side of message threads: the set of every message thread in
// the process and the offer of each message posted by name to all of them.
// A message thread enters the set once it is owned by a shared pointer and
// leaves it when it is destroyed; the set holds weak references, so a thread
// that is being destroyed is never offered a message.
#pragma once

#include <map>
#include <memory>

#include "client_core/common/messaging/message.h"

namespace zindrok::messaging {

class MessageJingleThread {
  public:
    virtual ~MessageJingleThread();

    // Creates the registry's lock; before any message thread exists.
    static void initialize();
    // Deletes it; after the last message thread is gone.
    static void shutdown();
    // Gives every message thread its own addressed copy of the message, in
    // address order. Any thread; returns without waiting for deliveries.
    static void broadcastMessage(const MsgPtr& message);

    // Queues the delivery of `message` to the thread's subscribed receivers
    // and returns at once. Called with the registry's lock held.
    virtual void offerMessage(MsgPtr message) = 0;

    // Number of threads in the registry (for tests and diagnostics).
    static size_t registeredCount();

  protected:
    // Adds a thread owned by `self` to the registry.
    static void enter(const std::shared_ptr<MessageJingleThread>& self);
    // Removes a thread; its destructor calls this as well.
    static void leave(const MessageJingleThread* thread);
};

}  // namespace zindrok::messaging
