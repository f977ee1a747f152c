// Stand-in program entry: brings up the runtime and logging, logs its start
// and exits. The client window replaces it.
#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"

int main() {
    zindrok::pr::initialize();
    zindrok::log::initialize();
    zindrok::log::setModuleLevel(zindrok::log::mod::init, zindrok::log::kMaskInfo);
    ZK_LOG_INFO(init, "Vemba started");
    zindrok::log::uninit();
    zindrok::pr::shutdown();
    return 0;
}
