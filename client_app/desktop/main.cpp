// Stand-in program entry: brings up the runtime and logging, registers the
// desktop's drivers, logs its start and exits. The client window replaces it.
#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/driver/driver_registry.h"

int main() {
    zindrok::pr::initialize();
    zindrok::log::initialize();
    zindrok::log::setModuleLevel(zindrok::log::mod::init, zindrok::log::kMaskInfo);
    zindrok::vemba_pc::DesktopDataFolder dataFolder;
    zindrok::driver::registerDriver(&dataFolder);
    ZK_LOG_INFO(init, "Vemba started");
    zindrok::driver::unregisterDriver(&dataFolder);
    zindrok::log::uninit();
    zindrok::pr::shutdown();
    return 0;
}
