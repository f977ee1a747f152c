// A state's wait for a reply: one timer on the media engine's thread that,
// when it runs out, posts the state's time-out message to "jingle", from
// where it comes back to whichever state is current. The callback holds the
// state weakly, and a state stops its timer whenever it is left, so a timer
// of a state that was left never fires into the state machine.
//
// Thread: the media engine's; the lock (named after the state, re-entrant)
// guards the running flag and the timer id for the whole operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/media_engine/ui_state.h"

namespace zindrok::xmpp {

class MediaEngine;

class StateWaitTimer {
  public:
    using MakeMessage = std::function<messaging::MsgPtr()>;

    StateWaitTimer(const std::string& stateName, int64_t durationMs, MakeMessage timeout);

    // Cancels a running timer; with `start`, arms a new one for `owner` (on
    // the engine that is dispatching). Returns whether a timer was running.
    bool run(bool start, const std::weak_ptr<UIState>& owner);
    bool stop() { return run(false, {}); }
    int64_t durationMs() const { return durationMs_; }

  private:
    void expire(const std::weak_ptr<UIState>& owner);

    pr::mutex lock_;
    const int64_t durationMs_;
    const MakeMessage timeout_;
    bool running_ = false;           // guarded by lock_
    uint32_t timerId_ = 0;           // guarded by lock_
    MediaEngine* engine_ = nullptr;  // the engine that owns the state; guarded by lock_
};

}  // namespace zindrok::xmpp
