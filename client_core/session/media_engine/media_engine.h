// The application state machine's thread, "MediaEngineThread": every message
// posted to its receiver goes to the current state's handle; a state with
// another number becomes current, takes the top of the state stack and is
// broadcast. While the application is in the background (30006 until 30086)
// no state sees a message.
//
// Thread: the current state, the mode and the stack are touched only on the
// engine's own thread (receiveJingleMessage and the states it calls), so they
// are not locked; other threads only post to the receiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/session/media_engine/ui_state.h"
#include "client_core/session/media_engine/ui_state_stack.h"

namespace zindrok::xmpp {

class MediaEngine : public messaging::MessageJingleThread {
  public:
    static constexpr int32_t kForeground = 1;
    static constexpr int32_t kBackground = 2;

    // Build with MessageJingleThread::create<MediaEngine>().
    MediaEngine();
    ~MediaEngine() override;

    // Starts the thread; stop ends it unless it is already stopping. From the
    // owner's thread.
    void start() override;
    void stop() override;

    // The dispatch of one message, on the engine's thread.
    void receiveJingleMessage(messaging::MsgPtr message) override;

    const std::shared_ptr<UIStateStack>& getStateStack() const { return stack_; }
    // Read on the engine's thread (tests post a closure to read them).
    const UIStatePtr& currentState() const { return current_; }
    int32_t mode() const { return mode_; }

    // The engine whose dispatch is running on the calling thread, else null:
    // what a state's handle reaches to go back on the stack.
    static MediaEngine* dispatching();

    // Test seam, on the engine's thread: makes the state current without a
    // dispatch (the stack is left alone).
    void setCurrentStateForTest(UIStatePtr state) { current_ = std::move(state); }

  private:
    UIStatePtr current_;
    int32_t mode_ = kForeground;
    std::shared_ptr<UIStateStack> stack_;
    std::atomic<bool> stopping_{false};
};

}  // namespace zindrok::xmpp
