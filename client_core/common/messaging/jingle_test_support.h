// Test helpers for message threads: a thread and a receiver that record the
// payloads they receive, and a way to wait until a thread has dispatched
// everything queued before.
#pragma once

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/messaging/message_jingle_receiver.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/messaging_test_support.h"

namespace zindrok::messaging::testing {

// "<name>:<payload>" of every delivery, in order.
class Inbox {
  public:
    void add(std::string entry) {
        std::lock_guard<std::mutex> guard(m_);
        entries_.push_back(std::move(entry));
        cv_.notify_all();
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> guard(m_);
        return entries_;
    }
    // Waits until `count` entries are there; no time limit (the test's own
    // time-out ends a hang).
    void await(size_t count) {
        std::unique_lock<std::mutex> guard(m_);
        cv_.wait(guard, [&] { return entries_.size() >= count; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
};

inline std::string entryOf(const std::string& name, const MsgPtr& message) {
    return name + ":" + std::to_string(static_cast<TestMessage&>(*message).payload);
}

class RecordingJingleThread : public MessageJingleThread {
  public:
    explicit RecordingJingleThread(std::string name, Inbox& inbox)
        : MessageJingleThread(std::move(name)), inbox_(inbox) {}
    void receiveJingleMessage(MsgPtr message) override { inbox_.add(entryOf(name(), message)); }

  private:
    Inbox& inbox_;
};

class RecordingJingleReceiver : public MessageJingleReceiver {
  public:
    RecordingJingleReceiver(std::shared_ptr<MessageJingleThread> thread, std::string name,
                            Inbox& inbox)
        : MessageJingleReceiver(std::move(thread), std::move(name)), inbox_(inbox) {}
    void receiveJingleMessage(MsgPtr message) override { inbox_.add(entryOf(name(), message)); }

  private:
    Inbox& inbox_;
};

// Runs `fn` on the running thread and returns once it has run; everything
// queued and due before has been dispatched by then.
template <class Fn>
void onThread(MessageJingleThread& thread, Fn fn) {
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    thread.post([&] {
        fn();
        done.set_value();
    });
    ran.wait();
}

inline void drain(MessageJingleThread& thread) {
    onThread(thread, [] {});
}

inline MsgPtr testMessage(int32_t type, int payload) {
    return std::make_shared<TestMessage>(type, 1, payload);  // no router needed
}

}  // namespace zindrok::messaging::testing
