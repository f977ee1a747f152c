// Test doubles of what the voip plug-ins call: the quality-control front end
// (records what is enqueued, lets a test deliver received payloads or forward
// datagrams to a peer) and recorder and player drivers driven by the test.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/driver/audio.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/media/voip/qos_front_end.h"

namespace zindrok::voip::testing {

struct Enqueued {
    int32_t type = 0;
    std::vector<uint8_t> payload;
    uint64_t sequence = 0;
    uint64_t timestamp = 0;
};

// The state behind one QOSController object.
struct FrontEndDouble {
    std::mutex lock;
    std::vector<Enqueued> sent;                    // guarded by lock
    qos::QCRecvCallback recv;                      // guarded by lock
    int32_t recv_type = -1;                        // guarded by lock
    std::vector<std::string> calls;                // stream operations, guarded by lock
    qos::QCQosNotifyCallback notify;               // guarded by lock
    // When set, called (outside the lock) with every enqueued datagram.
    std::function<void(const Enqueued&)> forward;  // set before use

    // Calls the registered receive callback with the payload.
    void deliver(const std::vector<uint8_t>& payload);
    std::vector<Enqueued> take_sent();
    std::vector<std::string> take_calls();
    // Calls the registered qos-notify callback; false when none is set.
    bool notify_qos(int video_streams, int rate, int* audio_reserve);
};

// A front end whose operations land on a fresh double.
std::shared_ptr<qos::QOSController> make_front_end(std::shared_ptr<FrontEndDouble>* state);

// A recorder the test feeds: deliver() runs the driver callback on the
// calling thread, as the real driver does on its own.
class RecorderDouble : public audio::Recorder {
  public:
    bool init(const audio::PcmFormat* format, audio::AudioDataCallback callback, void* user) override;
    void uninit() override;
    bool start() override;
    void stop() override;
    // Runs the callback with these samples; its result, or -1 when not started.
    int deliver(std::vector<int16_t>& samples);

    bool init_result = true, start_result = true;
    audio::PcmFormat format;
    int inits = 0, uninits = 0, starts = 0, stops = 0;

  private:
    std::mutex lock_;
    audio::AudioDataCallback callback_ = nullptr;
    void* user_ = nullptr;
    bool started_ = false;
};

class PlayerDouble : public audio::Player {
  public:
    bool init(const audio::PcmFormat* format, audio::AudioDataCallback callback, void* user) override;
    void uninit() override;
    bool start() override;
    void stop() override;
    // Asks the callback to fill one frame of `samples` samples.
    std::vector<int16_t> pull(size_t samples);

    bool init_result = true, start_result = true;
    int inits = 0, uninits = 0, starts = 0, stops = 0;

  private:
    std::mutex lock_;
    audio::AudioDataCallback callback_ = nullptr;
    void* user_ = nullptr;
    bool started_ = false;
};

class AudioModeDouble : public audio::AudioModeManager {
  public:
    void init() override {}
    void setMode(int32_t) override {}
    int32_t getMode() override { return 0; }
    void setSpeakerOn(bool) override {}
    bool isSpeakerOn() override { return false; }
    void setMuted(bool m) override { muted = m; }
    bool isMuted() override { return muted; }
    bool isProcessingAllowed() override { return true; }
    void callStarted() override {}
    void callEnded() override {}
    bool isHeadsetRoute() override { return false; }
    bool isExternalRoute() override { return false; }
    bool isExternalRouteAvailable() override { return false; }
    std::atomic<bool> muted{false};
};

}  // namespace zindrok::voip::testing
