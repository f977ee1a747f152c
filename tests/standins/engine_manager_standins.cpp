// Test stand-in of the media-engine manager for the tests that drive the
// session processor or the user-info store without the real manager: an
// engine host, installed at start-up, that answers the state and background
// flag the test set, records the calls and swallows the types the test chose
// at the gate.
#include "client_core/common/messaging/message.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/media_engine/media_engine.h"
#include "tests/standins/account_standins.h"

namespace {

using zindrok::account_test::StandIns;
namespace messaging = zindrok::messaging;

class StandInEngineHost final : public zindrok::session::EngineHost {
  public:
    std::shared_ptr<messaging::MessageJingleThread> getProcessorReceiver() override {
        return StandIns::processor;
    }
    std::shared_ptr<messaging::MessageJingleThread> engineThread() override {
        return StandIns::mediaEngine;
    }
    int32_t getState() override { return StandIns::engineState; }
    void suspend() override { StandIns::record("suspend()"); }
    bool isInBackground() override { return StandIns::inBackground; }
    void completeActivityCheck() override { StandIns::record("completeActivityCheck()"); }
    messaging::MsgPtr filterMessage(const messaging::MsgPtr& message) override {
        if (StandIns::isSwallowed(message->type())) return nullptr;
        return message;
    }
};

const bool kInstalled = (zindrok::session::setEngineHost(new StandInEngineHost), true);

}  // namespace
