// Test stand-ins of what the call layer calls: a recording network manager,
// made in place of the real one once a test resets the stand-ins. It records
// each call (call_standins.h) and answers as the test chose. A callback is
// kept before its call is recorded: a test that sees the record may use it.
#include "tests/standins/call_standins.h"

#include "client_core/common/network/network_manager.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_capture_media_pipeline.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"

using zindrok::call_test::CallStandIns;

namespace zindrok::network {

namespace {

// Made in place of the real manager once a test has reset the stand-ins.
class recording_network_manager final : public network_manager {
  public:
    explicit recording_network_manager(int number) : number_(number) {}
    void get_local_p2p_candidates(candidates_callback callback, bool use_udp) override {
        keep_then_record(CallStandIns::candidates, std::move(callback),
                         std::string("candidates ") + (use_udp ? "udp" : "tcp"));
    }
    void set_remote_p2p_candidates(const std::string& candidates) override {
        CallStandIns::record(line("remote " + candidates));
    }
    uint32_t async_start(negotiation_callback callback) override {
        keep_then_record(CallStandIns::negotiation, std::move(callback), "start");
        return 0;
    }
    void set_channel_fail_callback(channel_fail_callback callback) override {
        keep_then_record(CallStandIns::channelFail, std::move(callback), "fail callback");
    }
    void close() override { CallStandIns::record(line("close")); }

  private:
    std::string line(const std::string& what) const {
        return "network " + std::to_string(number_) + " " + what;
    }
    template <typename Slot, typename Callback>
    void keep_then_record(Slot& slot, Callback&& callback, const std::string& what) {
        {
            std::lock_guard<std::mutex> guard(CallStandIns::lock);
            slot = std::forward<Callback>(callback);
        }
        CallStandIns::record(line(what));
    }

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
