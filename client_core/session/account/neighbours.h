// Services of neighbouring subsystems that the user-info store and the
// session processor call: the contact manager (its own header) and the push
// service (its own header; programs that link the store link
// client_core_session_vemba_push).
// Only what those callers use is declared here; the subsystems that own these
// classes define them, and until they exist the tests link stand-ins. The
// media-engine manager has its own header; tests that do not link it take its
// stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/session/vemba_push/vemba_push_service.h"
#include "client_core/session/xmpp/media_engine_manager.h"

namespace zindrok::messaging {
class Message;
class MessageJingleThread;
using MsgPtr = std::shared_ptr<Message>;
}  // namespace zindrok::messaging
