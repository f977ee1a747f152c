// Test stand-ins of the neighbours the session processor calls that are not
// built yet: they count or record the calls and answer as the test chose.
#include "tests/standins/session_standins.h"

#include "client_core/session/xmpp/neighbours.h"
#include "tests/standins/account_standins.h"

using zindrok::account_test::StandIns;
using Knobs = zindrok::xmpp_test::StandIns;

namespace zindrok::animation {

AnimationManager* AnimationManager::getInstance() {
    static AnimationManager manager;
    return &manager;
}
bool AnimationManager::isRunning() { return Knobs::animationRunning; }
bool AnimationManager::isFeatureSupported(const std::string&) { return Knobs::kissSupported; }
void AnimationManager::handleRequest(const messaging::MsgPtr&) {
    StandIns::record("animation.handleRequest()");
}

}  // namespace zindrok::animation
