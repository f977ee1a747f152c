// Test stand-in of the media-engine manager for the tests that drive the
// session processor or the user-info store without the real manager: it
// answers the state and background flag the test set, records the calls and
// swallows the types the test chose at the gate.
#include <mutex>

#include "client_core/common/messaging/message.h"
#include "client_core/session/xmpp/media_engine_manager.h"
#include "tests/standins/account_standins.h"

namespace zindrok::xmpp {

using account_test::StandIns;

MediaEngineManager::MediaEngineManager() = default;
MediaEngineManager::~MediaEngineManager() = default;

MediaEngineManager* MediaEngineManager::getInstance() {
    static MediaEngineManager manager;
    return &manager;
}

std::shared_ptr<messaging::MessageJingleThread> MediaEngineManager::getProcessorReceiver() {
    return StandIns::processor;
}

std::shared_ptr<MediaEngine> MediaEngineManager::getMediaEngine() { return StandIns::mediaEngine; }

int32_t MediaEngineManager::getState() { return StandIns::engineState; }
void MediaEngineManager::suspend() { StandIns::record("suspend()"); }
bool MediaEngineManager::isInBackground() { return StandIns::inBackground; }
void MediaEngineManager::completeActivityCheck() { StandIns::record("completeActivityCheck()"); }
messaging::MsgPtr MediaEngineManager::filterMessage(const messaging::MsgPtr& message) {
    if (StandIns::isSwallowed(message->type())) return nullptr;
    return message;
}

}  // namespace zindrok::xmpp
