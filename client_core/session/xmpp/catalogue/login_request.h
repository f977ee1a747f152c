// The login request (30005) that the state machine and the media-engine
// manager make themselves, and the process-wide registration mode that the
// session processor copies from the device-information driver at its start.
#pragma once

#include <cstdint>

#include "client_core/common/messaging/message.h"

namespace zindrok::xmpp {

// A new login request with only its header.
messaging::MsgPtr makeLoginMessage();

// 0 until the session processor has started; the desktop's driver answers 1.
int32_t registrationMode();
void setRegistrationMode(int32_t mode);

}  // namespace zindrok::xmpp
