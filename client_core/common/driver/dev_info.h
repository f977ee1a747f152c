// The device-information driver (type 14): the identity of this device.
#pragma once

#include <string>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::init {

class DevInfo : public driver::GenericDriver {
  public:
    int32_t getType() const final { return driver::kDevInfo; }
    // A copy of the device id text the driver holds.
    virtual std::string get_device_id() const = 0;
};

}  // namespace zindrok::init
