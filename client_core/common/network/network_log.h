// Log lines of the network layer: module "network", each naming the qualified
// operation that writes it.
#pragma once

#include "client_base/log/vemba_log.h"

#define ZK_NET_LOG(level, function, ...)                                                           \
    do {                                                                                           \
        if (::zindrok::log::isEnabled((level), ::zindrok::log::mod::network)) {                    \
            char zk_net_buffer_[::zindrok::log::kLineBufferSize];                                  \
            ::zindrok::log::format(zk_net_buffer_, sizeof zk_net_buffer_, __VA_ARGS__);            \
            ::zindrok::log::log((level), ::zindrok::log::mod::network, zk_net_buffer_, (function), \
                                __FILE__, __LINE__);                                               \
        }                                                                                          \
    } while (0)
