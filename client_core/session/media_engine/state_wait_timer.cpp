#include "client_core/session/media_engine/state_wait_timer.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/media_engine/media_engine.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {

StateWaitTimer::StateWaitTimer(const std::string& stateName, int64_t durationMs,
                               MakeMessage timeout)
    : lock_(stateName.c_str(), true), durationMs_(durationMs), timeout_(std::move(timeout)) {}

bool StateWaitTimer::run(bool start, const std::weak_ptr<UIState>& owner) {
    pr::scoped_lock guard(lock_);
    VEMBA_DCHECK_THREAD(engine_ == nullptr || engine_->isCurrentThread());
    const bool wasRunning = running_;
    if (running_ && engine_ != nullptr) engine_->cancelTimer(timerId_);
    running_ = false;
    if (!start) return wasRunning;
    if (MediaEngine* engine = MediaEngine::dispatching()) engine_ = engine;
    if (engine_ == nullptr) {
        ZK_LOG_WARN(jingle, "StateWaitTimer: no media engine, the wait is not timed");
        return wasRunning;
    }
    timerId_ =
        engine_->startTimer(static_cast<uint64_t>(durationMs_), [this, owner] { expire(owner); });
    running_ = true;
    return wasRunning;
}

void StateWaitTimer::expire(const std::weak_ptr<UIState>& owner) {
    // The timer belongs to the state: alive state, alive timer.
    UIStatePtr state = owner.lock();
    if (!state) return;
    if (stop()) messaging::postMessage("jingle", timeout_());
}

}  // namespace zindrok::xmpp
