// A receiver of bus messages on one message thread. Messages posted to it
// from any thread are copied, queued on the bound thread's loop and handed to
// receiveJingleMessage there, one at a time and in queue order. A receiver may
// subscribe to message types; its thread then offers it every message of those
// types posted on the bus by name.
//
// A receiver is always owned by a std::shared_ptr: subscribing and binding a
// thread's own part take shared references from the receiver itself, and
// queued items are dispatched only while a shared reference can still be
// formed, so a receiver that is being destroyed on another thread never gets
// a call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"
#include "stack/loop/handler.h"

namespace zindrok::messaging {

class MessageJingleThread;

class MessageJingleReceiver : public std::enable_shared_from_this<MessageJingleReceiver> {
  public:
    // Unbound: posts, clears and subscriptions do nothing until bindThread.
    explicit MessageJingleReceiver(std::string name);
    MessageJingleReceiver(std::shared_ptr<MessageJingleThread> thread, std::string name);
    // Removes this receiver's pending items from every queue; none of them is
    // dispatched afterwards.
    virtual ~MessageJingleReceiver();

    MessageJingleReceiver(const MessageJingleReceiver&) = delete;
    MessageJingleReceiver& operator=(const MessageJingleReceiver&) = delete;

    // Hooks for the owner, no-ops here: derived receivers subscribe in start.
    virtual void start() {}
    virtual void stop() {}
    // Handles one message on the bound thread, without any lock held.
    virtual void receiveJingleMessage(MsgPtr message) = 0;

    void bindThread(std::shared_ptr<MessageJingleThread> thread);
    // Stops posting at once; items already queued are dropped at dispatch.
    void unbindThread();

    // Bound: attaches the receiver to its thread and records the type. Unbound
    // (or not owned by a shared pointer): records nothing.
    void subscribe(int32_t type);
    bool isSubscribed(int32_t type) const;

    // Queues a private copy (clone) of the message; nothing when unbound.
    void PostMsg(const MsgPtr& message);
    // As PostMsg, due after delayMs (negative: at once; longer than the
    // loop's longest delay: clamped to it). With replacePending the pending
    // items of this receiver with the message's type are removed first, which
    // makes a restartable time-out.
    void PostDelayedMsg(int64_t delayMs, const MsgPtr& message, bool replacePending);
    // Removes this receiver's pending items of one type, or of every type.
    void ClearMsg(int32_t type);
    void ClearAllMsg();

    const std::string& name() const { return name_; }
    // The bound thread, read under the lock (null when unbound).
    std::shared_ptr<MessageJingleThread> boundThread() const;

  protected:
    // One queue item of this receiver, on the bound thread: delivers the
    // message it carries (items without one are wake-ups), then steps the
    // bound thread's tasks. Items reaching an unbound receiver are dropped.
    virtual void OnMessage(stack::loop::Item& item);

    // The handler that the receiver's items are queued under.
    stack::loop::Handler* queueHandler() const;

  private:
    class Port;
    class MessageShell;

    void postLocked(int64_t delayMs, bool delayed, const MsgPtr& message);

    const std::string name_;
    // Re-entrant: the data of a cleared item may post to this receiver when
    // it is released.
    mutable pr::mutex lock_{nullptr, true};
    std::shared_ptr<MessageJingleThread> thread_;  // guarded by lock_
    std::unordered_set<int32_t> types_;            // guarded by lock_; only ever grows
    // The loop calls this small final handler rather than the receiver itself,
    // so that a dispatch never races with the receiver's destructor.
    const std::unique_ptr<Port> port_;
};

}  // namespace zindrok::messaging
