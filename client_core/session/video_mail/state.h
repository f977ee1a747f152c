// The base of the video-mail state tree: states and timed states. Contexts
// (states that own states) are in context.h.
//
// Four inputs reach a state: a bus message, an event sent down by a parent,
// an action sent up by a child (contexts only) and the completion of an HTTP
// request. What a class does not handle is logged at DEBUG and dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/network/http_client.h"

namespace zindrok::messaging {
class MessageJingleThread;
}

namespace vemba::videomail {

using zindrok::messaging::MsgPtr;
using HttpResponsePtr = std::shared_ptr<zindrok::network::http::http_response_t>;

constexpr int EVENT_START = 1;
constexpr int ACTION_DONE = 10001;
constexpr int ACTION_REQUEST_SENT = 11001;
constexpr int ACTION_RESPONSE_PARSED = 11002;

class Context;

class State : public std::enable_shared_from_this<State> {
  public:
    State(std::string name, std::shared_ptr<Context> context);
    virtual ~State() = default;

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The completion of an HTTP request (the client's error code).
    virtual void Handle(int errorCode, HttpResponsePtr response);
    virtual void Handle(int event);
    virtual void Handle(MsgPtr message);
    virtual bool Equals(const std::shared_ptr<State>& other) const;

    std::shared_ptr<Context> GetContext() const { return context_; }
    const std::string& Name() const { return name_; }

  protected:
    // Lets go of the owning context (breaks the cycle state -> context).
    void ReleaseContext() { context_.reset(); }

  private:
    const std::string name_;
    std::shared_ptr<Context> context_;  // keeps the owner alive
};

// A state with a one-shot time-out on the media engine's message thread (the
// process clock). Made by make_shared and armed with StartTimer afterwards:
// the timer holds the state weakly, so a state that is gone is never called.
class TimedState : public State {
  public:
    TimedState(std::string name, int32_t timeoutMs, std::shared_ptr<Context> context);
    ~TimedState() override;

    // Starts the time-out on the thread the context tree runs its timers on;
    // a timer already pending is cancelled first.
    void StartTimer();
    // Cancels a pending timer; nothing when none is pending.
    void StopTimer();
    virtual void OnTime();

    int32_t TimeoutMs() const { return timeoutMs_; }
    bool Armed();

  private:
    const int32_t timeoutMs_;
    zindrok::pr::mutex lock_;
    uint32_t timerId_ = 0;                                           // guarded by lock_
    bool armed_ = false;                                             // guarded by lock_
    std::weak_ptr<zindrok::messaging::MessageJingleThread> thread_;  // guarded by lock_
};

}  // namespace vemba::videomail
