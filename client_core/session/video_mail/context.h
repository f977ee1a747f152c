// Contexts of the video-mail state tree: a state context runs one current
// state at a time, a compound context keeps named children.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_core/session/video_mail/state.h"

namespace vemba::videomail {

class Context : public State {
  public:
    Context(std::string name, std::shared_ptr<Context> context);

    virtual bool IsCompound() const { return false; }
    virtual bool IsDone() const { return false; }
    using State::Handle;
    // An empty message takes the road of Handle(from, action).
    virtual void Handle(const std::shared_ptr<State>& from, int action, MsgPtr message);
    virtual void Handle(const std::shared_ptr<State>& from, int action);
    // Drops what the context holds, so that the cycles with its states break.
    virtual void Reset() {}

    // The thread the tree runs its time-outs on: the owner's unless a context
    // brings its own.
    virtual std::shared_ptr<zindrok::messaging::MessageJingleThread> TimerThread() const;
};

class StateContext : public Context {
  public:
    StateContext(std::string name, std::shared_ptr<Context> context);

    using Context::Handle;
    // The defaults name the current state as the sender.
    void Handle(const std::shared_ptr<State>& from, int action, MsgPtr message) override;
    void Handle(const std::shared_ptr<State>& from, int action) override;
    void Reset() override;

    // The current state is read by completions on the network poll thread and
    // time-outs on the engine thread while handlers replace it: a lock of its own.
    std::shared_ptr<State> CurrentState() const;
    // Puts a new current state in; the previous one is handed back, so that it
    // is released outside the lock.
    std::shared_ptr<State> SetCurrentState(std::shared_ptr<State> state);

  private:
    mutable std::mutex currentLock_;
    std::shared_ptr<State> current_;  // guarded by currentLock_
};

class CompoundContext : public Context {
  public:
    CompoundContext(std::string name, std::shared_ptr<Context> context);

    bool IsCompound() const override { return true; }
    bool Add(const std::shared_ptr<State>& child);
    // The first child with exactly this name, else empty.
    std::shared_ptr<State> Find(const std::string& name);
    // Resets and unlinks the first child with that name.
    bool Remove(const std::string& name);
    bool Remove(const std::shared_ptr<State>& child);
    void Reset() override;
    std::vector<std::shared_ptr<State>> Children();

  private:
    zindrok::pr::mutex lock_;
    std::vector<std::shared_ptr<State>> children_;  // guarded by lock_
};

}  // namespace vemba::videomail
