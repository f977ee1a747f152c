// Start-up and shut-down of the media layer: the camera manager and the video
// rate controller and gauge. Nothing is logged.
#pragma once

#include "client_core/common/init/config_holder.h"

namespace zindrok::init::media {

// The holder is not used.
void initialize(const ConfigHolder& holder);
void shutdown();

}  // namespace zindrok::init::media
