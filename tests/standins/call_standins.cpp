// Test stand-ins of what the call layer calls and is not built yet: the
// network manager, the video pipelines and the camera manager. They record each call (call_standins.h) and
// answer as the test chose.
#include "tests/standins/call_standins.h"

#include <map>

#include "client_core/session/xmpp/call/call_neighbours.h"
#include "client_core/session/xmpp/neighbours.h"

using zindrok::call_test::CallStandIns;

namespace zindrok::network {

namespace {

class recording_network_manager final : public network_manager {
  public:
    explicit recording_network_manager(int number) : number_(number) {}
    void get_local_p2p_candidates(candidates_callback callback, bool use_udp) override {
        CallStandIns::record("network " + std::to_string(number_) + " candidates " +
                             (use_udp ? "udp" : "tcp"));
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        CallStandIns::candidates = std::move(callback);
    }
    void set_remote_p2p_candidates(const std::string& candidates) override {
        CallStandIns::record("network " + std::to_string(number_) + " remote " + candidates);
    }
    uint32_t async_start(negotiation_callback callback) override {
        CallStandIns::record("network " + std::to_string(number_) + " start");
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        CallStandIns::negotiation = std::move(callback);
        return 0;
    }
    void set_channel_fail_callback(channel_fail_callback callback) override {
        CallStandIns::record("network " + std::to_string(number_) + " fail callback");
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        CallStandIns::channelFail = std::move(callback);
    }
    void close() override { CallStandIns::record("network " + std::to_string(number_) + " close"); }

  private:
    const int number_;
};

}  // namespace

std::shared_ptr<network_manager> network_manager::create(const std::string& relay_server,
                                                         const std::string&) {
    const int number = ++CallStandIns::networksMade;
    CallStandIns::record("network " + std::to_string(number) + " made " + relay_server);
    return std::make_shared<recording_network_manager>(number);
}

}  // namespace zindrok::network

namespace zindrok::pipeline {

namespace {
void record(const std::string& what, const std::string& name) {
    CallStandIns::record("pipeline " + what + " " + name);
}
}  // namespace

// Each pipeline is recorded by its kind and name.
struct pipeline_name {
    std::string kind;
    std::string name;
};

namespace {
std::mutex g_names_lock;
std::map<const void*, pipeline_name> g_names;  // guarded by g_names_lock

std::string described(const void* pipeline) {
    std::lock_guard<std::mutex> guard(g_names_lock);
    auto it = g_names.find(pipeline);
    return it == g_names.end() ? "?" : it->second.kind + " " + it->second.name;
}

template <class Pipeline>
class recorded final : public Pipeline {
  public:
    recorded(const std::string& kind, const std::string& name) : Pipeline(name) {
        std::lock_guard<std::mutex> guard(g_names_lock);
        g_names[this] = {kind, name};
    }
    ~recorded() override {
        std::lock_guard<std::mutex> guard(g_names_lock);
        g_names.erase(this);
    }
    void stop() override { CallStandIns::record(described(this) + " stop"); }
};

template <class Pipeline>
Pipeline* make(const std::string& kind, const std::string& name) {
    record("made " + kind, name);
    if (CallStandIns::pipelinesFail) return nullptr;
    return new recorded<Pipeline>(kind, name);
}
}  // namespace

void VideoCaptureMediaPipeline::start(std::shared_ptr<qos::QOSController> channel) {
    CallStandIns::record(described(this) + " start" + (channel ? " channel" : " no channel"));
}
void VideoCaptureMediaPipeline::setMode(int32_t mode) {
    CallStandIns::record(described(this) + " mode " + (mode == kOneWay ? "ONEWAY" : "TWOWAY"));
}
void VideoCaptureMediaPipeline::changeCamera() {
    CallStandIns::record(described(this) + " changeCamera");
}

void VideoRenderMediaPipeline::start(std::shared_ptr<qos::QOSController> channel) {
    CallStandIns::record(described(this) + " start" + (channel ? " channel" : " no channel"));
}
void VideoRenderMediaPipeline::pause() { CallStandIns::record(described(this) + " pause"); }
void VideoRenderMediaPipeline::resume() { CallStandIns::record(described(this) + " resume"); }

VideoCaptureMediaPipeline* MediaPipelineFactory::createVideoCapturePipeline(
    const std::string& name) {
    return make<VideoCaptureMediaPipeline>("capture", name);
}
VideoRenderMediaPipeline* MediaPipelineFactory::createVideoRenderPipeline(
    const std::string& name) {
    return make<VideoRenderMediaPipeline>("render", name);
}

CameraMgr* CameraMgr::getInstance() {
    static CameraMgr cameras;
    return &cameras;
}
void CameraMgr::init() {
    CallStandIns::record("camera init");
    CallStandIns::cameraInitialized = true;
}
int32_t CameraMgr::current() { return CallStandIns::camera; }
bool CameraMgr::isInitialized() { return CallStandIns::cameraInitialized; }

}  // namespace zindrok::pipeline
