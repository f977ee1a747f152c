#include "client_core/session/video_mail/context.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_jingle_thread.h"

namespace vemba::videomail {

namespace {
const char* nameOf(const std::shared_ptr<State>& state) {
    return state ? state->Name().c_str() : "(none)";
}
}  // namespace

Context::Context(std::string name, std::shared_ptr<Context> context)
    : State(std::move(name), std::move(context)) {}

void Context::Handle(const std::shared_ptr<State>& from, int action, MsgPtr message) {
    if (!message) {
        Handle(from, action);
        return;
    }
    ZK_LOG_DEBUG(jingle, "%s::%s action %d with message %d from %s is NOT handled", Name().c_str(),
                 "vemba::videomail::Context::Handle", action, message->type(), nameOf(from));
}

void Context::Handle(const std::shared_ptr<State>& from, int action) {
    ZK_LOG_DEBUG(jingle, "%s: Action %d from %s is NOT handled.", Name().c_str(), action,
                 nameOf(from));
}

std::shared_ptr<zindrok::messaging::MessageJingleThread> Context::TimerThread() const {
    auto owner = GetContext();
    return owner ? owner->TimerThread() : nullptr;
}

StateContext::StateContext(std::string name, std::shared_ptr<Context> context)
    : Context(std::move(name), std::move(context)) {}

void StateContext::Handle(const std::shared_ptr<State>& /*from*/, int action, MsgPtr message) {
    Context::Handle(CurrentState(), action, std::move(message));
}

void StateContext::Handle(const std::shared_ptr<State>& /*from*/, int action) {
    Context::Handle(CurrentState(), action);
}

void StateContext::Reset() {
    std::shared_ptr<State> previous = SetCurrentState(nullptr);
    // A current state that is a context (the send context's request context)
    // holds cycles of its own.
    if (auto context = std::dynamic_pointer_cast<Context>(previous)) context->Reset();
}

std::shared_ptr<State> StateContext::CurrentState() const {
    std::lock_guard<std::mutex> guard(currentLock_);
    return current_;
}

std::shared_ptr<State> StateContext::SetCurrentState(std::shared_ptr<State> state) {
    std::lock_guard<std::mutex> guard(currentLock_);
    current_.swap(state);
    return state;
}

CompoundContext::CompoundContext(std::string name, std::shared_ptr<Context> context)
    : Context(std::move(name), std::move(context)), lock_(Name().c_str(), true) {}

bool CompoundContext::Add(const std::shared_ptr<State>& child) {
    zindrok::pr::scoped_lock guard(lock_);
    children_.push_back(child);
    return true;
}

std::shared_ptr<State> CompoundContext::Find(const std::string& name) {
    zindrok::pr::scoped_lock guard(lock_);
    for (const auto& child : children_)
        if (child->Name() == name) return child;
    return nullptr;
}

bool CompoundContext::Remove(const std::string& name) {
    std::shared_ptr<State> removed;
    {
        zindrok::pr::scoped_lock guard(lock_);
        for (auto it = children_.begin(); it != children_.end(); ++it) {
            if ((*it)->Name() != name) continue;
            removed = *it;
            if (auto context = std::dynamic_pointer_cast<Context>(removed)) context->Reset();
            children_.erase(it);
            break;
        }
    }
    // The child goes (when this was the last reference) outside the lock.
    return removed != nullptr;
}

bool CompoundContext::Remove(const std::shared_ptr<State>& child) {
    return child && Remove(child->Name());
}

void CompoundContext::Reset() {
    std::vector<std::shared_ptr<State>> removed;
    {
        zindrok::pr::scoped_lock guard(lock_);
        for (const auto& child : children_)
            if (auto context = std::dynamic_pointer_cast<Context>(child)) context->Reset();
        removed.swap(children_);
    }
}

std::vector<std::shared_ptr<State>> CompoundContext::Children() {
    zindrok::pr::scoped_lock guard(lock_);
    return children_;
}

}  // namespace vemba::videomail
