// Kept apart from the rest of the facade: a program that never starts the
// core (the tests) does not pull in the core's start-up.
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_core/client/init/client_init.h"

namespace zindrok::vemba_pc {

void VembaEngine::start() { init::client::start(); }

void VembaEngine::stop() { init::client::stop(); }

}  // namespace zindrok::vemba_pc
