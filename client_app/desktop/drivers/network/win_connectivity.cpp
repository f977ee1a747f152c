#include "client_app/desktop/drivers/network/win_connectivity.h"

#include "client_base/log/vemba_log.h"
#include "client_base/pr/thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "platform/netmon/reachability.h"

namespace zindrok::network {

namespace {
constexpr int32_t kNetworkChange = 10081;
}  // namespace

void postNetworkChange() {
    messaging::postMessage("jingle", std::make_shared<xmpp::CatalogueMessage<kNetworkChange>>(0));
}

WinNetworkMonitor::WinNetworkMonitor() {
    // Subscribed before the thread starts, so that no change made after the
    // driver exists is missed; a failure is logged and retried by the thread.
    int error = 0;
    if (watcher_.ready()) watcher_.subscribe(error);
}

WinNetworkMonitor::~WinNetworkMonitor() { stopMonitor(); }

void WinNetworkMonitor::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void WinNetworkMonitor::stopMonitor() {
    running_.store(false);
    watcher_.stop();
    // The thread reads the watcher until it ends: it must be gone before the
    // watcher is.
    if (thread_.joinable()) thread_.join();
}

void WinNetworkMonitor::run() {
    pr::thread::register_current_thread("monitor thread");
    if (!watcher_.ready()) {
        ZK_LOG_ERROR(connectivity, "Cannot Initialize socket library");
        return;
    }
    while (running_.load()) {
        int error = 0;
        if (!watcher_.subscribed() && !watcher_.subscribe(error)) {
            ZK_LOG_ERROR(connectivity,
                         "Failed to begin service from WSALookupServiceBegin  error = %d", error);
            // A subscription that keeps failing is retried once a second,
            // and stop still ends the pause at once.
            watcher_.pause(kResubscribePauseMs);
            continue;
        }
        switch (watcher_.wait_for_change(kChangeWindowMs, error)) {
            case vemba::netmon::ChangeWatcher::Outcome::kChanged:
                postNetworkChange();
                ZK_LOG_DEBUG(connectivity, "broadcast network update message");
                break;
            case vemba::netmon::ChangeWatcher::Outcome::kStopped:
                break;
            case vemba::netmon::ChangeWatcher::Outcome::kFailed:
                ZK_LOG_ERROR(connectivity, "Unable to wait for change from WSANSPIoctl  error = %d",
                             error);
                watcher_.unsubscribe();
                break;
        }
    }
    watcher_.unsubscribe();
}

WinConnectivity::WinConnectivity() : probeHost_(util::EnvironmentConfig::getReachabilityServer()) {
    monitor_.start();
}

WinConnectivity::~WinConnectivity() { monitor_.stopMonitor(); }

void WinConnectivity::reloadReachabilityServer() {
    std::string host = util::EnvironmentConfig::getReachabilityServer();
    std::lock_guard<std::mutex> guard(hostLock_);
    probeHost_ = std::move(host);
}

std::string WinConnectivity::probeHost() const {
    std::lock_guard<std::mutex> guard(hostLock_);
    return probeHost_;
}

bool WinConnectivity::isReachable() { return vemba::netmon::probe_reachability(probeHost()); }

NetworkStatus WinConnectivity::getNetworkStatus() {
    return NetworkStatus{vemba::netmon::system_connected(), kConnectionUnknown};
}

NetworkStatus WinConnectivity::probeNetworkStatus() {
    return NetworkStatus{isReachable(), kConnectionUnknown};
}

}  // namespace zindrok::network
