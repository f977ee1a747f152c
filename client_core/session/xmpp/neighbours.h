// Services of neighbouring subsystems that the session processor calls: the
// statistics collector, the NAT type detector and the connectivity driver.
// Only what the processor uses is declared here; the subsystems that own
// these classes define them, and until they exist the tests link stand-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok {

// Per-call and per-session reports to the statistics server. Every operation
// posts to the collector's own thread.
class stats_collector {
  public:
    static stats_collector* get_instance();
    void start();
    void close();
    void set_device(const std::string& text);
    void set_uid(const std::string& text);
    void set_name(const std::string& text);
    void set_phone_number(const std::string& text);
    void set_email(const std::string& text);
    void log_time(const std::string& key, const std::string& text);
    void log_to_server(int32_t type, const std::string& text, const std::string& call_id);
};

}  // namespace zindrok

namespace zindrok::network {

// The process-wide NAT type detector; its operations run on the network
// thread (posted when called from another thread).
class nat_type_detector {
  public:
    static std::shared_ptr<nat_type_detector> get_instance();
    void reset();
    void async_symm_detect(const std::function<void()>& done);
};

// The connectivity driver (type 10).
class Connectivity : public driver::GenericDriver {
  public:
    struct NetworkState {
        bool reachable = false;
        int32_t type = 0;  // 0 unknown, 1 WiFi, 2 WWAN
    };
    int32_t getType() const final { return driver::kConnectivity; }
    // True when a test of a public host succeeds.
    virtual bool isReachable() = 0;
    // The system's connected state and network type.
    virtual NetworkState getNetworkState() = 0;
};

}  // namespace zindrok::network
