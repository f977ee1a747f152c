#include "client_core/session/media_engine/media_engine.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/media_engine/ui_init_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {
namespace {

constexpr const char* kReceive = "zindrok::xmpp::MediaEngine::receiveJingleMessage";

thread_local MediaEngine* t_dispatching = nullptr;

// Marks the engine as dispatching on this thread for the span of one message.
class DispatchScope {
  public:
    explicit DispatchScope(MediaEngine* engine) : previous_(t_dispatching) {
        t_dispatching = engine;
    }
    ~DispatchScope() { t_dispatching = previous_; }

  private:
    MediaEngine* previous_;
};

}  // namespace

MediaEngine::MediaEngine()
    : MessageJingleThread("MediaEngineThread"),
      current_(std::make_shared<UIInitState>()),
      stack_(std::make_shared<UIStateStack>()) {}

MediaEngine::~MediaEngine() {
    stack_.reset();
    current_.reset();
}

MediaEngine* MediaEngine::dispatching() { return t_dispatching; }

void MediaEngine::start() { startThread(); }

void MediaEngine::stop() {
    if (stopping_.exchange(true)) return;
    stopThread();
}

void MediaEngine::receiveJingleMessage(messaging::MsgPtr message) {
    VEMBA_DCHECK_THREAD(isCurrentThread());
    if (!message) {
        ZK_LOG_WARN(jingle, "MediaEngine::%s() dropping a null message.", kReceive);
        return;
    }
    const int32_t type = message->type();
    ZK_LOG_DEBUG(jingle, "MediaEngine::%s() ENTER. Message-Id = [%u].", kReceive,
                 static_cast<unsigned>(type));
    if (type == message::PUT_APP_IN_BACKGROUND_TYPE) {
        mode_ = kBackground;
        return;
    }
    if (type == message::PUT_APP_IN_FOREGROUND_TYPE) mode_ = kForeground;
    if (mode_ == kBackground) return;

    DispatchScope scope(this);
    UIStatePtr next = current_->handle(type, message);
    if (!next) {
        // A broken handle must not leave the engine without a state.
        ZK_LOG_ERROR(jingle, "MediaEngine::%s() State %s returned no state for [%u].", kReceive,
                     current_->getName().c_str(), static_cast<unsigned>(type));
        next = current_;
    }
    if (type == message::PUT_APP_IN_FOREGROUND_TYPE) {
        ZK_LOG_WARN(jingle,
                    "MediaEngine::%s() Current-State = [%s], Next-State = [%s], Message-Id = [%u].",
                    kReceive, current_->getName().c_str(), next->getName().c_str(),
                    static_cast<unsigned>(type));
    } else {
        ZK_LOG_DEBUG(
            jingle, "MediaEngine::%s() Current-State = [%s], Next-State = [%s], Message-Id = [%u].",
            kReceive, current_->getName().c_str(), next->getName().c_str(),
            static_cast<unsigned>(type));
    }
    if (next->id() != current_->id()) {
        ZK_LOG_INFO(jingle, "MediaEngine::%s() State changed from %s to %s ", kReceive,
                    current_->getName().c_str(), next->getName().c_str());
        stack_->replace(next);
        current_ = std::move(next);
    } else if (type != message::PUT_APP_IN_FOREGROUND_TYPE) {
        return;
    }
    ZK_LOG_DEBUG(jingle, "MediaEngine::%s() Broadcast state [%s] to UI...", kReceive,
                 current_->getName().c_str());
    // The state may replace itself on the stack while it broadcasts; keep it.
    UIStatePtr broadcasting = current_;
    broadcasting->broadcast();
}

}  // namespace zindrok::xmpp
