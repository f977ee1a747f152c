#include "client_core/session/media_engine/ui_state.h"

#include "client_core/session/media_engine/media_engine.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {

UIState::UIState(std::string name, int32_t id) : id_(id), name_(std::move(name)) {}

UIState::~UIState() = default;

UIStatePtr UIState::popPreviousState() {
    UIStatePtr previous;
    if (MediaEngine* engine = MediaEngine::dispatching()) {
        VEMBA_DCHECK_THREAD(engine->isCurrentThread());
        previous = engine->getStateStack()->popAndGetTop();
    }
    if (!previous) previous = std::make_shared<UILoginCompletedState>();
    return previous;
}

void UIState::pushOnStack(const UIStatePtr& state) {
    if (MediaEngine* engine = MediaEngine::dispatching()) {
        VEMBA_DCHECK_THREAD(engine->isCurrentThread());
        engine->getStateStack()->add(state);
    }
}

void UIState::leaveFromUnder(const UIStatePtr& above) {
    MediaEngine* engine = MediaEngine::dispatching();
    if (engine == nullptr || !above) return;
    VEMBA_DCHECK_THREAD(engine->isCurrentThread());
    UIStateStack* stack = engine->getStateStack().get();
    const auto& states = stack->states();
    if (states.size() < 2 || states.back() != above || states[states.size() - 2].get() != this)
        return;
    stack->popAndGetTop();
    stack->popAndGetTop();
    stack->add(above);
}

UITransientState::UITransientState(std::string name, int32_t id, int32_t timeoutMs)
    : UIState(std::move(name), id), timeoutMs_(timeoutMs) {}

UIStatePtr UITransientState::handle(int32_t type, const messaging::MsgPtr&) {
    if (type == 10086) return onTimeout();
    return self();
}

}  // namespace zindrok::xmpp
