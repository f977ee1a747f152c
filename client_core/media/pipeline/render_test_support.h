// Test doubles of the video receive path: a raw-frame renderer that keeps
// copies of what it is given, and an inbox of the messages posted to
// "jingle".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "client_core/common/driver/renderer.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"

namespace zindrok::testing {

class CollectingRenderer : public video::Renderer {
  public:
    struct Picture {
        int width;
        int height;
        int stride;
        std::vector<uint8_t> bytes;
    };

    explicit CollectingRenderer(uint32_t format, bool init_result = true)
        : format_(format), init_result_(init_result) {}

    bool init() override {
        std::lock_guard<std::mutex> guard(lock_);
        ++inits_;
        return init_result_;
    }
    uint32_t getFormat() override { return format_; }
    void clear() override {
        std::lock_guard<std::mutex> guard(lock_);
        ++clears_;
    }
    // I420 pictures keep width x height x 3 / 2 bytes, others height x stride.
    void render(const unsigned char* pixels, int width, int height, int stride) override {
        const size_t size = format_ == 0x30323449 ? static_cast<size_t>(width) * height * 3 / 2
                                                  : static_cast<size_t>(height) * stride;
        {
            std::lock_guard<std::mutex> guard(lock_);
            pictures_.push_back(
                {width, height, stride, std::vector<uint8_t>(pixels, pixels + size)});
        }
        changed_.notify_all();
    }

    // Waits (real time, generous) until `count` pictures were rendered.
    bool waitFor(size_t count, int seconds = 30) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(seconds),
                                 [&] { return pictures_.size() >= count; });
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock_);
        return pictures_.size();
    }
    std::vector<Picture> pictures() {
        std::lock_guard<std::mutex> guard(lock_);
        return pictures_;
    }
    int inits() {
        std::lock_guard<std::mutex> guard(lock_);
        return inits_;
    }
    int clears() {
        std::lock_guard<std::mutex> guard(lock_);
        return clears_;
    }

  private:
    const uint32_t format_;
    const bool init_result_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
    int inits_ = 0;
    int clears_ = 0;
};

// The messages posted to "jingle" through the router.
class JingleInbox : public messaging::MessageReceiver {
  public:
    JingleInbox() {
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        handle_ = messaging::HandleTable::getInstance()->createHandle(this);
        messaging::MessageRouter::getInstance()->registerReceiver(messaging::endpoint::kJingle,
                                                                  handle_);
    }
    ~JingleInbox() override {
        messaging::MessageRouter::getInstance()->unregisterReceiverAll(handle_);
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::getInstance()->destroyHandle(handle_);
        messaging::HandleTable::shutdown();
    }
    void receive(messaging::MsgPtr message) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            messages_.push_back(std::move(message));
        }
        changed_.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30),
                                 [&] { return messages_.size() >= count; });
    }
    std::vector<messaging::MsgPtr> messages() {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }

  private:
    uint32_t handle_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<messaging::MsgPtr> messages_;
};

}  // namespace zindrok::testing
