#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"

#include "platform/desktop/data_folder.h"

namespace zindrok::vemba_pc {

std::string DesktopDataFolder::vembaDataFolder(const std::string& suffix) const {
    return vemba::desktop::vemba_data_folder(suffix);
}

}  // namespace zindrok::vemba_pc
