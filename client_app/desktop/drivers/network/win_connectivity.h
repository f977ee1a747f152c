// The desktop's connectivity driver (type 10) and its network-change monitor:
// the connected state from the interfaces, reachability by one ICMP echo to
// the configured probe host, and a thread that posts kNetworkChange (10081)
// to "jingle" whenever the kernel reports a change of links, addresses or
// routes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "client_core/common/driver/connectivity.h"
#include "platform/netmon/change_watcher.h"

namespace zindrok::network {

// Posts one kNetworkChange to "jingle".
void postNetworkChange();

// The "monitor thread". Changes reported within 300 ms of the first count as
// one.
class WinNetworkMonitor {
  public:
    static constexpr int kChangeWindowMs = 300;
    static constexpr int kResubscribePauseMs = 1000;

    // Subscribes to the kernel's notices; start() runs the thread.
    WinNetworkMonitor();
    // Stops the thread when the owner has not.
    ~WinNetworkMonitor();
    WinNetworkMonitor(const WinNetworkMonitor&) = delete;
    WinNetworkMonitor& operator=(const WinNetworkMonitor&) = delete;

    void start();
    // Ends the wait and joins the thread without a time limit; later calls
    // do nothing. From the owner's thread.
    void stopMonitor();

  private:
    void run();

    vemba::netmon::ChangeWatcher watcher_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class WinConnectivity : public Connectivity {
  public:
    // Reads the probe host and starts the monitor thread.
    WinConnectivity();
    // Stops the monitor (joins it) before anything is freed.
    ~WinConnectivity() override;

    void reloadReachabilityServer() override;
    bool isReachable() override;
    NetworkStatus getNetworkStatus() override;
    NetworkStatus probeNetworkStatus() override;
    bool lockNetwork() override { return true; }
    bool unlockNetwork() override { return true; }

  private:
    std::string probeHost() const;

    mutable std::mutex hostLock_;
    std::string probeHost_;
    WinNetworkMonitor monitor_;
};

}  // namespace zindrok::network
