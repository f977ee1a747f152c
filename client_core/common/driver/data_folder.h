// The data-folder driver (type 16): where the user's stored files live. The
// desktop answers with its per-user data folder; tests register one under a
// temporary tree.
#pragma once

#include <string>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::driver {

class DataFolder : public GenericDriver {
  public:
    int32_t getDriverType() const final { return kDataFolder; }
    // The user's data folder + "/Vemba" + suffix + "/", created when missing.
    // Creation errors are not reported here: a later open in the folder fails
    // and says so.
    virtual std::string vembaDataFolder(const std::string& suffix) const = 0;
};

}  // namespace zindrok::driver
