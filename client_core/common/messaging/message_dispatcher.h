// A message queue served by one worker thread. Posting never blocks; the
// worker takes one message at a time and hands it to dispatch() holding no
// lock, so a receiver may post (also to itself) while it runs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "client_base/pr/condition.h"
#include "client_base/pr/mutex.h"
#include "client_base/pr/thread.h"
#include "client_core/common/messaging/message.h"

namespace zindrok::messaging {

class MessageDispatcher {
  public:
    // Starts the worker thread named `threadName`.
    MessageDispatcher(const std::string& threadName, const std::string& lockName);
    // Derived classes call shutdown() in their own destructor, so that the
    // worker never runs a dispatch() whose object is half destroyed.
    virtual ~MessageDispatcher();

    MessageDispatcher(const MessageDispatcher&) = delete;
    MessageDispatcher& operator=(const MessageDispatcher&) = delete;

    // Addresses the message by name, queues a copy, then offers it to every
    // message thread.
    void postMessage(const std::string& name, const MsgPtr& message);
    // Addresses the message by handle and queues a copy; message threads are
    // not offered it.
    void postMessage(uint32_t handle, const MsgPtr& message);
    // Queues a copy carrying the message's address; refused (WARN) once the
    // dispatcher stopped accepting.
    void postOrBroadcastMessage(const MsgPtr& message);
    void stopAcceptingMessages();
    bool hasPendingMessages();
    // Stops the worker: with `drain`, after delivering what is queued; else
    // after the delivery in progress. A second call only logs.
    void shutdown(bool drain);

  protected:
    virtual void dispatch(MsgPtr message) = 0;

  private:
    enum State : int32_t { kRunning = 0, kStopping = 1, kDraining = 2 };

    void run();
    MsgPtr takeOldest();

    pr::mutex queueLock_;
    pr::condition queueNotEmpty_;
    std::deque<MsgPtr> queue_;  // guarded by queueLock_
    int32_t state_ = kRunning;  // guarded by queueLock_
    bool accepting_ = true;     // guarded by queueLock_
    std::shared_ptr<pr::thread> thread_;
};

}  // namespace zindrok::messaging
