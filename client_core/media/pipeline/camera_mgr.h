// Which cameras exist (capturer drivers 1 and 2) and which one is in use.
// One instance, made by the media start-up and kept until its shut-down; the
// session worker runs init before it starts a send pipeline.
#pragma once

#include <cstdint>

#include "client_base/pr/mutex.h"

namespace zindrok::pipeline {

class CameraMgr {
  public:
    static void create();
    static void destroy();
    // Null before create and after destroy.
    static CameraMgr* getInstance();

    // Counts the cameras; the last one found becomes current.
    void init();
    int32_t current();
    // The camera a switch would choose (the current one when it is alone).
    int32_t next();
    void setCurrent(int32_t camera);
    // 2 when camera 2 is current, else 1.
    int32_t cameraForCapture();
    // The capturer's camera for a camera number: 2 for camera 2, else 1.
    static int32_t captureIndexOf(int32_t camera);
    int32_t count();
    bool isInitialized();

  private:
    pr::mutex m_lock{"CameraMgr"};
    int32_t m_current = 0;       // guarded by m_lock
    int32_t m_count = 0;         // guarded by m_lock
    bool m_initialized = false;  // guarded by m_lock
};

}  // namespace zindrok::pipeline
