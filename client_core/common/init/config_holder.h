#pragma once

#include <memory>

#include "client_core/common/config/config.h"

namespace zindrok::init {

// The configuration handed to the start-up: the installed backend, empty when
// none is installed (the desktop program installs none). Only the common
// start-up reads it; it becomes the backend of util::GlobalConfig.
struct ConfigHolder {
    std::shared_ptr<config::Config> backend;
};

}  // namespace zindrok::init
