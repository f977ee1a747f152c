// The detector's side of the NAT tests: a client's runtime, configuration,
// network service and detector, and the detector's answers waited for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/util/global_config.h"

namespace nat_test {

using zindrok::network::nat_type_detector;

// One answer of the detector, waited for in real time.
struct Answer {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    int type = -1;
    uint16_t port1 = 0, port2 = 0;
    std::string name;

    nat_type_detector::symm_callback symmetric() {
        return [this](const nat_type_detector::nat_type& t, uint16_t p1, uint16_t p2) {
            std::lock_guard<std::mutex> guard(lock);
            ++calls;
            type = t;
            port1 = p1;
            port2 = p2;
            changed.notify_all();
        };
    }
    nat_type_detector::nat_type_callback full() {
        return [this](const nat_type_detector::nat_type& t, const std::string& n) {
            std::lock_guard<std::mutex> guard(lock);
            ++calls;
            type = t;
            name = n;
            changed.notify_all();
        };
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [this] { return calls > 0; });
    }
};

// The runtime, logging, configuration, network service and detector of a
// client, brought up on the calling thread's network namespace.
class Client {
  public:
    Client(const std::string& server, int port, int port2) {
        zindrok::pr::initialize();
        zindrok::log::initialize();
        config_ = std::make_shared<zindrok::config::PTreeConfig>();
        config_->set("stun.server", server);
        config_->set("stun.port", std::to_string(port));
        config_->set("stun.port2", std::to_string(port2));
        zindrok::util::GlobalConfig::getInstance()->setConfig(config_);
        started_ = zindrok::network::initialize();
        EXPECT_TRUE(started_);
        if (started_) nat_type_detector::intialize();
    }
    ~Client() {
        if (auto detector = nat_type_detector::get_instance()) detector->close();
        zindrok::network::shutdown();
        nat_type_detector::shutdown();
        zindrok::util::GlobalConfig::getInstance()->setConfig(nullptr);
        zindrok::log::uninit();
    }
    std::shared_ptr<nat_type_detector> detector() const {
        return nat_type_detector::get_instance();
    }

  private:
    std::shared_ptr<zindrok::config::PTreeConfig> config_;
    bool started_ = false;
};

}  // namespace nat_test
