// Log lines of the start-up and shut-down sequences: module "init", each
// naming the sequence that writes it and that sequence's source path.
#pragma once

#include "client_base/log/vemba_log.h"

#define ZK_INIT_LOG(level, function, source, ...)                                                \
    do {                                                                                         \
        if (::zindrok::log::isEnabled((level), ::zindrok::log::mod::init)) {                     \
            char zk_init_buffer_[::zindrok::log::kLineBufferSize];                               \
            ::zindrok::log::format(zk_init_buffer_, sizeof zk_init_buffer_, __VA_ARGS__);        \
            ::zindrok::log::log((level), ::zindrok::log::mod::init, zk_init_buffer_, (function), \
                                (source), __LINE__);                                             \
        }                                                                                        \
    } while (0)
