// A connectivity driver for tests: always connected and reachable.
#pragma once

#include "client_core/common/driver/connectivity.h"

namespace zindrok::network::testing {

class ReachableNetwork : public Connectivity {
  public:
    void reloadReachabilityServer() override {}
    bool isReachable() override { return true; }
    NetworkStatus getNetworkStatus() override { return {true, 1}; }
    NetworkStatus probeNetworkStatus() override { return {true, 1}; }
    bool lockNetwork() override { return true; }
    bool unlockNetwork() override { return true; }
};

}  // namespace zindrok::network::testing
