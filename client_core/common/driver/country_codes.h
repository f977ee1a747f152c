// The country-codes driver (type 12): the device's own country.
#pragma once

#include <string>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::driver {

class CountryCodes : public GenericDriver {
  public:
    // What the desktop answers when no driver is registered.
    static constexpr const char* kDesktopIsoCountry = "us";

    int32_t getDriverType() const final { return kCountryCodes; }
    // Two lower-case letters.
    virtual std::string getIsoCountryCode() const = 0;
};

}  // namespace zindrok::driver
