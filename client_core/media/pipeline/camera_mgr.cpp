#include "client_core/media/pipeline/camera_mgr.h"

#include "client_base/log/vemba_log.h"
#include "client_base/util/singleton.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/media/pipeline/h264_source.h"

namespace zindrok::pipeline {

// Made at create, not on first use: a fresh one each time.
void CameraMgr::create() { Singleton<CameraMgr>::createInstanceAndLock(); }
void CameraMgr::destroy() { Singleton<CameraMgr>::destroyInstanceAndLock(); }
CameraMgr* CameraMgr::getInstance() { return Singleton<CameraMgr>::peekInstance(); }

void CameraMgr::init() {
    ZK_LOG_TRACE(camera_mgr, "init");
    pr::scoped_lock lock(m_lock);
    m_count = 0;
    auto* h264 = dynamic_cast<video::H264Capture*>(driver::getDriver(driver::kH264Capture));
    for (int32_t camera : {1, 2}) {
        const bool found = h264 != nullptr
                               ? h264->isCameraAvailable(camera)
                               : driver::getDriver(camera == 2 ? driver::kSecondCapturer
                                                               : driver::kCapturer) != nullptr;
        if (found) {
            ++m_count;
            m_current = camera;
        }
    }
    m_initialized = true;
}

int32_t CameraMgr::current() {
    pr::scoped_lock lock(m_lock);
    ZK_LOG_TRACE(camera_mgr, "current camera = %d", m_current);
    return m_current;
}

int32_t CameraMgr::next() {
    pr::scoped_lock lock(m_lock);
    int32_t next = 0;
    if (m_count == 1) next = m_current;
    if (m_count >= 2) next = m_current == 2 ? 1 : 2;
    ZK_LOG_TRACE(camera_mgr, "next camera = %d", next);
    return next;
}

void CameraMgr::setCurrent(int32_t camera) {
    pr::scoped_lock lock(m_lock);
    m_current = camera;
}

int32_t CameraMgr::captureIndexOf(int32_t camera) { return camera == 2 ? 2 : 1; }

int32_t CameraMgr::cameraForCapture() {
    pr::scoped_lock lock(m_lock);
    return captureIndexOf(m_current);
}

int32_t CameraMgr::count() {
    pr::scoped_lock lock(m_lock);
    return m_count;
}

bool CameraMgr::isInitialized() {
    pr::scoped_lock lock(m_lock);
    return m_initialized;
}

}  // namespace zindrok::pipeline
