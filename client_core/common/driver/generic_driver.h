// Base of every platform driver. Its type id selects its slot in the driver
// registry.
#pragma once

#include <cstdint>

namespace zindrok::driver {

class GenericDriver {
  public:
    virtual ~GenericDriver() = default;
    // Constant per driver class, 1 to 18.
    virtual int32_t getDriverType() const = 0;
};

}  // namespace zindrok::driver
