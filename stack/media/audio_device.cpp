#include "stack/media/audio_device.h"

#include <mutex>

#include "client_base/log/vemba_log.h"
#include "stack/media/status.h"

namespace stack::media {
namespace {

std::mutex subsystem_lock;
AudioDeviceFactory* factory = nullptr;             // guarded by subsystem_lock
AudioDeviceFactoryCreate factory_maker = nullptr;  // guarded by subsystem_lock
int users = 0;                                     // guarded by subsystem_lock

}  // namespace

int audio_subsystem_init(AudioDeviceFactoryCreate create) {
    if (!create) return kInvalid;
    std::lock_guard<std::mutex> hold(subsystem_lock);
    if (users > 0) {
        if (create != factory_maker) return kBusy;
        ++users;
        return kOk;
    }
    AudioDeviceFactory* made = create();
    if (!made || !made->op) return kNoMemory;
    const int status = made->op->init(made);
    if (status != kOk) {
        ZK_LOG_ERROR(pj, "audio device factory init() = %d", status);
        made->op->destroy(made);
        return status;
    }
    factory = made;
    factory_maker = create;
    users = 1;
    return kOk;
}

int audio_subsystem_shutdown() {
    std::lock_guard<std::mutex> hold(subsystem_lock);
    if (users == 0) return kNotReady;
    if (--users > 0) return kOk;
    const int status = factory->op->destroy(factory);
    factory = nullptr;
    factory_maker = nullptr;
    return status;
}

AudioDeviceFactory* audio_subsystem_factory() {
    std::lock_guard<std::mutex> hold(subsystem_lock);
    return factory;
}

}  // namespace stack::media
