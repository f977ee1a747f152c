// The core's start-up and shut-down as the program entry runs them, once per
// process and on its main thread:
//     client::initialize(holder);  // common, session, media start-up
//     ... register the "ui" receiver ...
//     client::start();             // the session processor's threads run
//     ... event loop ...
//     client::stop();              // they end; "jingle" leaves the router
//     ... unregister the "ui" receiver ...
//     client::shutdown();          // media, session, common shut-down
// The protocol-buffer runtime is shut down inside, so a process starts the
// core only once.
#pragma once

#include "client_core/common/init/config_holder.h"

namespace zindrok::init::client {

void initialize(const ConfigHolder& holder);
void start();
void stop();
void shutdown();

}  // namespace zindrok::init::client
