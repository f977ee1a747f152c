// Start-up and shut-down of the session layer: the message catalogue's
// factory, the user, contacts, the media-engine manager with the XMPP session
// processor, and the push service. Run on the program's main thread, never
// concurrently with each other.
#pragma once

#include <memory>

#include "client_core/common/init/config_holder.h"

namespace zindrok::messaging {
class MessageFactory;
}

namespace zindrok::init::session {

// The holder is not used.
void initialize(const ConfigHolder& holder);
void shutdown();
// After the user interface registered its receiver: the processor's message
// threads run, the address-book and user settings loads begin.
void start();
// Before the user interface goes: the loads end, "jingle" leaves the router
// and the processor's message threads end.
void stop();

// Registers the factory and keeps its registration id.
void registerMessageFactory(const std::shared_ptr<messaging::MessageFactory>& factory);
// Unregisters every kept id, in ascending order, and forgets them.
void unregisterMessageFactories();

}  // namespace zindrok::init::session
