#include "client_core/session/media_engine/ui_state_stack.h"

#include "client_base/log/vemba_log.h"

namespace zindrok::xmpp {

void UIStateStack::replace(const UIStatePtr& state) {
    VEMBA_DCHECK_RUN_ON(thread_);
    if (!states_.empty()) states_.pop_back();
    if (state) states_.push_back(state);
    if (!states_.empty()) {
        ZK_LOG_TRACE(jingle, "UIStateStack::replace() %s", states_.back()->getName().c_str());
    }
}

void UIStateStack::add(const UIStatePtr& state) {
    VEMBA_DCHECK_RUN_ON(thread_);
    if (!state) return;
    states_.push_back(state);
    ZK_LOG_TRACE(jingle, "UIStateStack::add() %s", states_.back()->getName().c_str());
}

UIStatePtr UIStateStack::popAndGetTop() {
    VEMBA_DCHECK_RUN_ON(thread_);
    if (!states_.empty()) states_.pop_back();
    if (states_.empty()) return nullptr;
    const std::string name = states_.back()->getName();
    ZK_LOG_TRACE(jingle, "UIStateStack::popAndGetTop %s , return %s", name.c_str(), name.c_str());
    return states_.back();
}

}  // namespace zindrok::xmpp
