// Test stand-ins of what the call layer calls: a recording network manager
// made in place of the real one once a test resets the stand-ins, and, not
// built yet, the sound effects and the media pipelines. They record each call
// (call_standins.h) and answer as the test chose.
#include "tests/standins/call_standins.h"

#include <map>

#include "client_core/session/xmpp/call/call_neighbours.h"
#include "client_core/session/xmpp/neighbours.h"

using zindrok::call_test::CallStandIns;

namespace zindrok::network {

namespace {

// Made in place of the real manager once a test has reset the stand-ins.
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

}  // namespace zindrok::network

namespace zindrok::call_test {

void CallStandIns::useRecordingNetworkManagers() {
    using network::network_manager;
    network_manager::set_factory_for_testing(
        [](const std::string& relay_server,
           const std::string&) -> std::shared_ptr<network_manager> {
            const int number = ++networksMade;
            record("network " + std::to_string(number) + " made " + relay_server);
            return std::make_shared<network::recording_network_manager>(number);
        });
}

}  // namespace zindrok::call_test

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
std::shared_ptr<Pipeline> make(const std::string& kind, const std::string& name) {
    record("made " + kind, name);
    if (CallStandIns::pipelinesFail) return nullptr;
    return std::make_shared<recorded<Pipeline>>(kind, name);
}
}  // namespace

void AudioMediaPipelineImpl::start(int32_t kind, std::shared_ptr<qos::QOSController> channel) {
    CallStandIns::record(described(this) + " start " + std::to_string(kind) +
                         (channel ? " channel" : " no channel"));
}
bool AudioMediaPipelineImpl::isMuted() { return CallStandIns::muted; }
void AudioMediaPipelineImpl::registerChannelDataHandler(channel_data_handler handler,
                                                        int32_t type) {
    CallStandIns::record(described(this) + " handler " + std::to_string(type));
    std::lock_guard<std::mutex> guard(CallStandIns::lock);
    CallStandIns::channelData = std::move(handler);
}
void AudioMediaPipelineImpl::sendChannelData(const std::string& text, int32_t type) {
    CallStandIns::record(described(this) + " send " + text + " " + std::to_string(type));
}

void VideoCaptureMediaPipeline::start(std::shared_ptr<qos::QOSController> channel) {
    CallStandIns::record(described(this) + " start" + (channel ? " channel" : " no channel"));
}
void VideoCaptureMediaPipeline::setMode(int32_t mode) {
    CallStandIns::record(described(this) + " mode " + (mode == kOneWay ? "ONEWAY" : "TWOWAY"));
}
void VideoCaptureMediaPipeline::changeCamera() {
    CallStandIns::record(described(this) + " changeCamera");
}

MediaPipelineFactory* MediaPipelineFactory::getInstance() {
    static MediaPipelineFactory factory;
    return &factory;
}
std::shared_ptr<AudioMediaPipelineImpl> MediaPipelineFactory::createAudioPipeline(
    const std::string& name) {
    return make<AudioMediaPipelineImpl>("audio", name);
}
std::shared_ptr<VideoCaptureMediaPipeline> MediaPipelineFactory::createVideoCapturePipeline(
    const std::string& name) {
    return make<VideoCaptureMediaPipeline>("capture", name);
}

}  // namespace zindrok::pipeline
