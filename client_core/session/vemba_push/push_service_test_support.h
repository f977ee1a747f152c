// For the tests of the push service's callers: the real service on the
// process's network service (which the test has started), with a host and
// port that nothing answers, for the length of a scope.
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include "client_core/common/network/network_service.h"
#include "client_core/session/vemba_push/vemba_push_service.h"

namespace vemba::testing {

class scoped_push_service {
  public:
    scoped_push_service() {
        vemba_push_service::initialize(zindrok::network::network_service::get_instance(),
                                       "127.0.0.1", 1);
    }
    // The service stops its connector on the network thread: wait for that
    // before the test takes the network down, or the connector's timers keep
    // the network service alive.
    ~scoped_push_service() {
        vemba_push_service::shutdown();
        flush();
    }
    scoped_push_service(const scoped_push_service&) = delete;
    scoped_push_service& operator=(const scoped_push_service&) = delete;

    vemba_push_service& operator*() const { return *vemba_push_service::getInstance(); }
    vemba_push_service* operator->() const { return vemba_push_service::getInstance().get(); }

    // True once everything posted to the network thread before has run.
    static bool flush() {
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        zindrok::network::network_service::get_instance()->post([done] { done->set_value(); });
        return ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
};

}  // namespace vemba::testing
