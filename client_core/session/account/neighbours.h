// Services of neighbouring subsystems that the user-info store and the
// session processor call: the contact manager (its own header; the address-book
// sync and filtering side of it is not built yet) and the push service. Only
// what those callers use is declared here; the subsystems that own these
// classes define them, and until they exist the tests link stand-ins. The
// media-engine manager has its own header; tests that do not link it take its
// stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/session/xmpp/media_engine_manager.h"

namespace zindrok::messaging {
class Message;
class MessageJingleThread;
using MsgPtr = std::shared_ptr<Message>;
}  // namespace zindrok::messaging

namespace vemba {

class vemba_push_service {
  public:
    // Null before the push service exists.
    static std::shared_ptr<vemba_push_service> getInstance();
    void set_username(const std::string& username);
    // Starts our own push connection when no native device token is held.
    void initialize_vemba_device_token();
    void stop();
    void restart();
    // -1 leaves a value unchanged.
    void updatePresence(int32_t state, int32_t second, int32_t third);
    bool isConnected();
    void sendPresenceNow();
};

}  // namespace vemba
