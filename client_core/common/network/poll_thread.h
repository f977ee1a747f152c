// What the poll-thread-only parts of network objects check.
#pragma once

#include <memory>

#include "client_core/common/network/network_service.h"

namespace zindrok::network {

// True on `service`'s poll thread. An object made without a service (some
// tests) has no poll thread to check against.
inline bool on_poll_thread(const std::shared_ptr<network_service>& service) {
    return !service || service->in_service_thread();
}

}  // namespace zindrok::network
