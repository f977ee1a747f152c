// The connectivity driver (type 10): is the machine connected, does a
// well-known host answer, and which kind of connection is in use.
#pragma once

#include <cstdint>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::network {

enum ConnectionType : int32_t {
    kConnectionUnknown = 0,
    kConnectionWifi = 1,
    kConnection3G = 2,
};

struct NetworkStatus {
    bool reachable = false;
    int32_t connection_type = kConnectionUnknown;
};

class Connectivity : public driver::GenericDriver {
  public:
    int32_t getDriverType() const final { return driver::kConnectivity; }
    // Reads the probe host from the configuration again.
    virtual void reloadReachabilityServer() = 0;
    // One echo to the probe host; blocks up to a second.
    virtual bool isReachable() = 0;
    // The system's connected state.
    virtual NetworkStatus getNetworkStatus() = 0;
    // The probe's answer in the same form; blocks like isReachable.
    virtual NetworkStatus probeNetworkStatus() = 0;
    // Around a call; the desktop has nothing to hold.
    virtual bool lockNetwork() = 0;
    virtual bool unlockNetwork() = 0;
};

}  // namespace zindrok::network
