// The desktop's data-folder driver: the per-user XDG data folder.
#pragma once

#include <string>

#include "client_core/common/driver/data_folder.h"

namespace zindrok::vemba_pc {

class DesktopDataFolder : public driver::DataFolder {
  public:
    std::string vembaDataFolder(const std::string& suffix) const override;
};

}  // namespace zindrok::vemba_pc
