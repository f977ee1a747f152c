// A message thread: one OS thread running a stack::loop::Loop, on which other
// components run closures (post), cancellable one-shot timers (startTimer,
// cancelTimer) and the deliveries of bus messages to the receivers bound to
// it that subscribed to their types. It is the task runner of the tasks that
// live on it (every closure, timer firing and receiver delivery is followed by
// a run of the runnable tasks) and a receiver itself: its own receiver part,
// named like the thread, takes messages addressed to the thread and the task
// wake-ups. Derived classes implement receiveJingleMessage.
//
// Class-wide, the registry holds every message thread of the process and
// offers each of them its own copy of every message posted by name
// (broadcastMessage). The registry holds weak references, so a thread must be
// owned by a std::shared_ptr before it enters it: create<T>(...) makes the
// thread and enters it in one step, which is why derived classes are built
// through it. Closures, timers and offers keep the thread alive with shared
// references until they have run.
//
// Life: create<T>() (registered; posts, timers and offers are accepted and
// wait), startThread() (the loop runs and the own part is bound), stopThread()
// from the owner (receivers unbound, tasks aborted, everything already queued
// dispatched, OS thread joined; later posts are dropped), then the last
// reference goes. startThread/stopThread are the thread's own; the start/stop
// hooks inherited from the receiver stay no-ops here, so a derived class
// decides whether its hooks start and stop the thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_jingle_receiver.h"
#include "include/vemba/state_machine.h"
#include "stack/loop/loop.h"
#include "stack/loop/task.h"

namespace zindrok::messaging {

class MessageJingleThread : public stack::loop::TaskRunner,
                            public MessageJingleReceiver,
                            public vemba::machine_thread {
  public:
    using Closure = std::function<void()>;

    // Registers nothing: build message threads with create<T>().
    explicit MessageJingleThread(std::string name);
    // Must follow stopThread() when the thread was started.
    ~MessageJingleThread() override;

    // Makes a T (derived from MessageJingleThread) owned by a shared pointer
    // and enters it into the registry.
    template <class T, class... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        auto thread = std::make_shared<T>(std::forward<Args>(args)...);
        enter(thread);
        return thread;
    }

    // Creates the registry's lock; before any message thread exists.
    static void initialize();
    // Deletes it; after the last message thread is gone.
    static void shutdown();
    // Gives every message thread its own addressed copy of the message, in
    // address order. Any thread; returns without waiting for deliveries.
    static void broadcastMessage(const MsgPtr& message);
    // Number of threads in the registry (for tests and diagnostics).
    static size_t registeredCount();

    // Starts the OS thread and binds the own receiver part. False when the
    // thread could not be started (or was started before).
    bool startThread();
    // From the owner, never from the thread itself: unbinds every attached
    // receiver and the own part, aborts the task tree, dispatches what is
    // queued and due, and returns once the OS thread has ended.
    void stopThread();

    // Runs the closure on this thread after everything queued before it.
    // Empty closures are ignored.
    void post(Closure closure) override;
    // Runs the closure once on this thread after delayMs (clamped to the
    // loop's longest delay). Returns the timer id at once: ids start at 1,
    // wrap to 0 after 0xFFFFFFFE, and are never 0xFFFFFFFF.
    uint32_t startTimer(uint64_t delayMs, Closure closure) override;
    // The closure does not run unless it has started already.
    void cancelTimer(uint32_t timerId) override;

    // Queues the delivery of the message to the subscribed receivers; the
    // registry calls it with its lock held, so it only posts.
    virtual void offerMessage(MsgPtr message);

    // Attaches a receiver (keyed by address; no effect when present).
    void addReceiver(const std::shared_ptr<MessageJingleReceiver>& receiver);
    // Detaches it; its binding and subscribed types are not touched.
    void removeReceiver(const std::shared_ptr<MessageJingleReceiver>& receiver);

    std::string getName() const { return name(); }
    // The loop this thread runs, for objects that post their own items to it
    // (the call signalling sessions).
    stack::loop::Loop* loop() { return &loop_; }
    // True on this thread's OS thread while its loop runs.
    bool isCurrentThread() const override;

    // Task runner: wake-ups go through the own receiver part, time-outs are
    // delayed items; time is the process-wide steady clock.
    void wakeTasks() override;
    void wakeTasksAt(int64_t dueMs) override;
    int64_t currentTimeMs() override;

    // Test seams.
    void setLastTimerIdForTest(uint32_t id);
    // Timers scheduled and not yet fired or removed: read it on the thread or
    // after stopThread().
    size_t scheduledTimerCountForTest() const { return timers_.size(); }
    size_t cancelledTimerCountForTest() const;

  protected:
    // Adds a thread owned by `self` to the registry (create() does this).
    static void enter(const std::shared_ptr<MessageJingleThread>& self);
    // Removes a thread; the destructor calls this.
    static void leave(const MessageJingleThread* thread);

  private:
    friend class MessageJingleReceiver;  // queues its items on loop_
    class PostHandler;
    class TimerHandler;

    std::shared_ptr<MessageJingleThread> sharedThis();
    // On the thread.
    void scheduleTimer(int64_t delayMs, Closure closure, uint32_t timerId);
    void removeTimer(uint32_t timerId);
    void fireTimer(uint32_t timerId);
    void deliverToReceivers(const MsgPtr& message);

    stack::loop::Loop loop_;
    // Created in the constructor, so that posting from several threads never
    // races on their creation.
    std::unique_ptr<PostHandler> postHandler_;
    std::unique_ptr<TimerHandler> timerHandler_;

    std::unordered_map<uint32_t, Closure> timers_;  // only touched on the thread

    mutable pr::mutex timerLock_;
    uint32_t lastTimerId_ = 0;            // guarded by timerLock_
    std::set<uint32_t> cancelledTimers_;  // guarded by timerLock_

    // Walked on the thread and by stopThread, changed from any thread: the
    // walks copy it under the lock and call the receivers without it.
    mutable pr::mutex receiversLock_;
    std::map<const MessageJingleReceiver*, std::shared_ptr<MessageJingleReceiver>> receivers_;
};

}  // namespace zindrok::messaging
