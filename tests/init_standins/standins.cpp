#include "tests/init_standins/standins.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_core/client/init/pending_steps.h"
#include "client_core/common/init/pending_steps.h"
#include "client_core/common/init/singleton.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/init/pending_steps.h"

namespace zindrok {
namespace {

// ---- process-wide state of the stand-ins ----

std::mutex g_lock;
init::DynamicCfg* g_dynamic_cfg = nullptr;                   // guarded by g_lock
pipeline::CameraMgr* g_camera = nullptr;                     // guarded by g_lock
pipeline::VideoRateController* g_rate_controller = nullptr;  // guarded by g_lock
pipeline::VideoRateGauge* g_rate_gauge = nullptr;            // guarded by g_lock

std::mutex g_received_lock;
std::condition_variable g_received_cv;
std::vector<int32_t> g_received;  // guarded by g_received_lock

// The XMPP session processor: a message thread named "WorkingThread" that is
// also the bus receiver of "jingle"; what the dispatcher hands it is re-posted
// onto its own thread.
class SessionProcessor : public messaging::MessageJingleThread, public messaging::MessageReceiver {
  public:
    SessionProcessor() : MessageJingleThread("WorkingThread") {}
    void receive(messaging::MsgPtr message) override { PostMsg(message); }
    void receiveJingleMessage(messaging::MsgPtr message) override {
        std::lock_guard<std::mutex> guard(g_received_lock);
        g_received.push_back(message->type());
        g_received_cv.notify_all();
    }
};

class MediaEngine : public messaging::MessageJingleThread {
  public:
    MediaEngine() : MessageJingleThread("MediaEngineThread") {}
    void receiveJingleMessage(messaging::MsgPtr) override {}
};

// What the media-engine manager owns; one manager per process.
struct ManagerParts {
    std::shared_ptr<SessionProcessor> processor;
    std::shared_ptr<MediaEngine> engine;
    uint32_t handle = 0;
    bool started = false;
};
std::mutex g_manager_lock;
ManagerParts g_manager;  // guarded by g_manager_lock

void stopProcessorLocked() {
    if (g_manager.handle != 0) {
        if (auto* router = messaging::MessageRouter::getInstance()) {
            router->unregisterReceiver(messaging::endpoint::kJingle, g_manager.handle);
        }
        if (auto* table = messaging::HandleTable::getInstance()) {
            table->destroyHandle(g_manager.handle);
        }
        g_manager.handle = 0;
    }
    if (g_manager.started) {
        g_manager.processor->stopThread();
        g_manager.engine->stopThread();
        g_manager.started = false;
    }
}

xmpp::MediaEngineManager* createManager() {
    auto* manager = new xmpp::MediaEngineManager();
    std::lock_guard<std::mutex> guard(g_manager_lock);
    g_manager.engine = messaging::MessageJingleThread::create<MediaEngine>();
    g_manager.processor = messaging::MessageJingleThread::create<SessionProcessor>();
    if (auto* table = messaging::HandleTable::getInstance()) {
        g_manager.handle = table->createHandle(g_manager.processor.get());
    }
    if (auto* router = messaging::MessageRouter::getInstance(); router && g_manager.handle != 0) {
        router->registerReceiver(messaging::endpoint::kJingle, g_manager.handle);
    }
    return manager;
}

void destroyManager(xmpp::MediaEngineManager* manager) {
    ZK_LOG_TRACE(init, "session::shutdown() calling xmpp::ConnectionMessageQueue::shutdown()");
    {
        std::lock_guard<std::mutex> guard(g_manager_lock);
        stopProcessorLocked();
        g_manager = ManagerParts{};
    }
    delete manager;
}

}  // namespace

// ---- pending steps of the common layer ----

namespace init {

void DynamicCfg::init() {
    auto* fresh = new DynamicCfg();
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_dynamic_cfg;
    g_dynamic_cfg = fresh;
}

void DynamicCfg::shutdown() {
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_dynamic_cfg;
    g_dynamic_cfg = nullptr;
}

DynamicCfg* DynamicCfg::instance() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_dynamic_cfg;
}

void DynamicCfg::set_cfg_attr(const std::string& key, const std::string& value, int kind) {
    if (kind < 0 || kind > 4) return;
    pr::scoped_lock guard(lock_);
    maps_[kind][key] = value;
}

std::string DynamicCfg::get_cfg_attr(const std::string& key, int kind) {
    if (kind < 0 || kind > 4) return "";
    pr::scoped_lock guard(lock_);
    auto it = maps_[kind].find(key);
    return it == maps_[kind].end() ? "" : it->second;
}

namespace pending {

void dynamicCfgInit() { DynamicCfg::init(); }
void dynamicCfgShutdown() { DynamicCfg::shutdown(); }


// ---- pending steps of the session layer ----

void mediaEngineManagerGetInstance() { xmpp::MediaEngineManager::getInstance(); }

bool mediaEngineManagerStartProcessor() {
    if (Singleton<xmpp::MediaEngineManager>::peekInstance() == nullptr) return false;
    std::lock_guard<std::mutex> guard(g_manager_lock);
    if (!g_manager.processor || g_manager.started) return false;
    g_manager.engine->startThread();
    g_manager.processor->startThread();
    g_manager.started = true;
    return true;
}

void mediaEngineManagerStopProcessor() {
    std::lock_guard<std::mutex> guard(g_manager_lock);
    stopProcessorLocked();
}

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

}  // namespace pending
}  // namespace init

// ---- the stand-in classes ----

namespace contacts {

void ContactManager::handleFirstTimeAddressBookLoadedEvent() {}

}  // namespace contacts

namespace pipeline {

VideoDelayCalc* VideoDelayCalc::getInstance() { return Singleton<VideoDelayCalc>::getInstance(); }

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

namespace xmpp {

AlertManager* AlertManager::getInstance() { return Singleton<AlertManager>::getInstance(); }

XmppConnectionManager* XmppConnectionManager::getInstance() {
    return Singleton<XmppConnectionManager>::getInstance();
}

MediaEngineManager::MediaEngineManager() = default;
MediaEngineManager::~MediaEngineManager() = default;

MediaEngineManager* MediaEngineManager::getInstance() {
    return Singleton<MediaEngineManager>::getInstance(&createManager, &destroyManager);
}

std::shared_ptr<messaging::MessageJingleThread> MediaEngineManager::getProcessorReceiver() {
    std::lock_guard<std::mutex> guard(g_manager_lock);
    return g_manager.processor;
}

}  // namespace xmpp

namespace animation {

AnimationManager* AnimationManager::getInstance() {
    return Singleton<AnimationManager>::getInstance();
}

}  // namespace animation

namespace callstore {

CallStore* CallStore::getInstance() { return Singleton<CallStore>::getInstance(); }

UnreadMissedCallNumber* UnreadMissedCallNumber::getInstance() {
    return Singleton<UnreadMissedCallNumber>::getInstance();
}

}  // namespace callstore

// ---- what the tests read ----

namespace init_test {

bool mediaEngineManagerExists() {
    return Singleton<xmpp::MediaEngineManager>::peekInstance() != nullptr;
}

uint32_t processorHandle() {
    std::lock_guard<std::mutex> guard(g_manager_lock);
    return g_manager.handle;
}

std::vector<int32_t> processorReceived() {
    std::lock_guard<std::mutex> guard(g_received_lock);
    return g_received;
}

void awaitProcessorReceived(int32_t type) {
    std::unique_lock<std::mutex> guard(g_received_lock);
    g_received_cv.wait(guard, [type] {
        return std::find(g_received.begin(), g_received.end(), type) != g_received.end();
    });
}


}  // namespace init_test
}  // namespace zindrok

namespace vemba::videomail {

VideoMailStore* VideoMailStore::getInstance() {
    return zindrok::Singleton<VideoMailStore>::getInstance();
}

}  // namespace vemba::videomail
