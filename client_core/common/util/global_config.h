// The installed configuration backend, reachable from every component. Empty
// until the start-up installs the backend handed to it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "client_core/common/config/config.h"

namespace zindrok::util {

class GlobalConfig {
  public:
    // Created empty on first use.
    static GlobalConfig* getInstance();
    // Deletes the instance (shut-down); a later getInstance makes a new one.
    static void deleteInstance();

    // Installs `backend` (may be empty), releasing the previous owner.
    void setConfig(std::shared_ptr<config::Config> backend);
    config::Config* getConfig();

    // The backend's text for `key`, or `def` when no backend is installed.
    std::string getString(const std::string& key, const std::string& def);

  private:
    GlobalConfig() = default;

    std::mutex lock_;
    config::Config* backend_ = nullptr;      // guarded by lock_
    std::shared_ptr<config::Config> owner_;  // guarded by lock_
};

}  // namespace zindrok::util
