// Installs the makers of the account reply handlers in the IQ handler
// manager's slots, all acting on one environment. Call once at start-up,
// before the first client is created; empty `env` removes them again.
#pragma once

#include <memory>

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::xmpp {

void installAccountReplyHandlers(const std::shared_ptr<AccountReplyEnvironment>& env);

}  // namespace zindrok::xmpp
