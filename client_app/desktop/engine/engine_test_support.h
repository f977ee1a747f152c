// Test helpers of the engine bridge: the real message bus brought up for one
// test, and a receiver that keeps every message delivered to it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"

namespace zindrok::vemba_pc::testing {

// The router, its handle table and dispatcher thread, for the test's life.
class Bus {
  public:
    Bus() {
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
    }
    ~Bus() {
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::shutdown();
        messaging::MessageJingleThread::shutdown();
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Registers `receiver` under the endpoint `name`; returns its handle.
    static uint32_t attach(messaging::MessageReceiver& receiver, const std::string& name) {
        uint32_t handle = messaging::HandleTable::getInstance()->createHandle(&receiver);
        messaging::MessageRouter::getInstance()->registerReceiver(name, handle);
        return handle;
    }
    static void detach(uint32_t handle) {
        messaging::MessageRouter::getInstance()->unregisterReceiverAll(handle);
        messaging::HandleTable::getInstance()->destroyHandle(handle);
    }
};

// Keeps what the dispatcher delivers, in order.
class RecordingReceiver : public messaging::MessageReceiver {
  public:
    void receive(messaging::MsgPtr message) override {
        std::lock_guard<std::mutex> guard(m_);
        messages_.push_back(std::move(message));
        cv_.notify_all();
    }
    // Waits until `count` messages have come (no time limit: the test's own
    // time-out ends a hang) and takes them all.
    std::vector<messaging::MsgPtr> take(size_t count) {
        std::unique_lock<std::mutex> guard(m_);
        cv_.wait(guard, [&] { return messages_.size() >= count; });
        std::vector<messaging::MsgPtr> taken;
        taken.swap(messages_);
        return taken;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(m_);
        return messages_.size();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<messaging::MsgPtr> messages_;
};

}  // namespace zindrok::vemba_pc::testing
