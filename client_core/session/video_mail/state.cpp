#include "client_core/session/video_mail/state.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/session/video_mail/context.h"

namespace vemba::videomail {

State::State(std::string name, std::shared_ptr<Context> context)
    : name_(std::move(name)), context_(std::move(context)) {}

void State::Handle(int /*errorCode*/, HttpResponsePtr /*response*/) {
    ZK_LOG_DEBUG(jingle, "%s: REST response is NOT handled.", name_.c_str());
}

void State::Handle(int event) {
    ZK_LOG_DEBUG(jingle, "%s: event %d is NOT handled.", name_.c_str(), event);
}

void State::Handle(MsgPtr message) {
    ZK_LOG_DEBUG(jingle, "%s: message %d is NOT handled.", name_.c_str(),
                 message ? message->type() : 0);
}

bool State::Equals(const std::shared_ptr<State>& other) const {
    return other && other->name_ == name_;
}

TimedState::TimedState(std::string name, int32_t timeoutMs, std::shared_ptr<Context> context)
    : State(std::move(name), std::move(context)),
      timeoutMs_(timeoutMs),
      lock_(Name().c_str(), true) {}

TimedState::~TimedState() { StopTimer(); }

void TimedState::StartTimer() {
    std::shared_ptr<Context> context = GetContext();
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread =
        context ? context->TimerThread() : nullptr;
    if (!thread) {
        ZK_LOG_ERROR(jingle, "%s: no thread to time out on, timer not started.", Name().c_str());
        return;
    }
    StopTimer();
    std::weak_ptr<TimedState> self = std::static_pointer_cast<TimedState>(shared_from_this());
    zindrok::pr::scoped_lock guard(lock_);
    timerId_ = thread->startTimer(static_cast<uint64_t>(timeoutMs_ < 0 ? 0 : timeoutMs_), [self] {
        if (auto state = self.lock()) state->OnTime();
    });
    thread_ = thread;
    armed_ = true;
}

void TimedState::StopTimer() {
    zindrok::pr::scoped_lock guard(lock_);
    if (!armed_) return;
    if (auto thread = thread_.lock()) thread->cancelTimer(timerId_);
    armed_ = false;
}

bool TimedState::Armed() {
    zindrok::pr::scoped_lock guard(lock_);
    return armed_;
}

void TimedState::OnTime() { ZK_LOG_DEBUG(jingle, "%s: OnTime is NOT handled.", Name().c_str()); }

}  // namespace vemba::videomail
