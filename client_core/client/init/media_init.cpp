#include "client_core/client/init/media_init.h"

#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/video_rate_controller.h"

namespace zindrok::init::media {

void initialize(const ConfigHolder&) {
    pipeline::CameraMgr::create();
    pipeline::VideoRateController::create();
    pipeline::VideoRateGauge::create();
}

void shutdown() {
    pipeline::VideoRateGauge::destroy();
    pipeline::VideoRateController::destroy();
    pipeline::CameraMgr::destroy();
}

}  // namespace zindrok::init::media
