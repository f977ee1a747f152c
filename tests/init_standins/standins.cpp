#include "tests/init_standins/standins.h"

#include <mutex>

#include "client_core/client/init/pending_steps.h"
#include "client_core/common/init/singleton.h"
#include "client_core/common/util/global_config.h"

namespace zindrok {
namespace {

// ---- process-wide state of the stand-ins ----

std::mutex g_lock;
pipeline::CameraMgr* g_camera = nullptr;                     // guarded by g_lock
pipeline::VideoRateController* g_rate_controller = nullptr;  // guarded by g_lock
pipeline::VideoRateGauge* g_rate_gauge = nullptr;            // guarded by g_lock

}  // namespace

// ---- pending steps ----

namespace init::pending {

// ---- pending steps of the media layer ----

void cameraMgrCreate() {
    auto* fresh = new pipeline::CameraMgr();
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_camera;
    g_camera = fresh;
}
void cameraMgrDelete() {
    pipeline::CameraMgr* camera;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        camera = g_camera;
        g_camera = nullptr;
    }
    delete camera;
}
void videoRateControllerCreate() {
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_rate_controller;
    g_rate_controller = new pipeline::VideoRateController();
}
void videoRateControllerDelete() {
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_rate_controller;
    g_rate_controller = nullptr;
}
void videoRateGaugeCreate() {
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_rate_gauge;
    g_rate_gauge = new pipeline::VideoRateGauge();
}
void videoRateGaugeDelete() {
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_rate_gauge;
    g_rate_gauge = nullptr;
}

}  // namespace init::pending

// ---- the stand-in classes ----

namespace pipeline {

CameraMgr* CameraMgr::instance() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_camera;
}

CameraMgr::CameraMgr() = default;

CameraMgr::~CameraMgr() {
    pr::scoped_lock guard(lock_);
    initialized_ = false;
}

VideoRateController* VideoRateController::instance() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_rate_controller;
}

VideoRateGauge* VideoRateGauge::instance() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_rate_gauge;
}

}  // namespace pipeline

}  // namespace zindrok
