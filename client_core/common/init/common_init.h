// Start-up and shut-down of the common layer: logging, the runtime, the
// configuration, the network layer and the message bus, in one fixed order.
// Run on the program's main thread, never concurrently with each other.
#pragma once

#include <string>

#include "client_core/common/init/config_holder.h"

namespace zindrok::init::common {

void initialize(const ConfigHolder& holder);
void shutdown();
// Logs that this build has no fake-NAT support.
void fake_nat_init();

// The handler that common start-up installs for the protocol-buffer
// library's own messages: module "protobuf", function "unknown", the
// library's file and line; level 0 INFO, 1 WARN, 3 FATAL, any other ERROR.
void protobufLogHandler(int level, const char* filename, int line, const std::string& message);

}  // namespace zindrok::init::common
