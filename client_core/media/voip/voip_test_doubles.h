// Test doubles and peers of what the voip plug-ins call: two linked real
// quality-control front ends, and recorder, player and audio-mode drivers
// driven by the test.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/driver/audio.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/QOSController.h"

namespace zindrok::voip::testing {

// What arrived at the far end of a call's quality control.
struct Received {
    std::vector<uint8_t> payload;
    uint64_t sequence = 0;
    uint64_t timestamp = 0;
};

// A call's quality control inside the test process: two real front ends on a
// network service of their own, whose channels hand each other their
// datagrams on the poll thread. The near end goes to the code under test; the
// far end is either the other side's code or the test's own audio peer.
class LinkedFrontEnds {
  public:
    LinkedFrontEnds();
    // Stops both front ends, closes the channels and ends the poll thread.
    ~LinkedFrontEnds();
    LinkedFrontEnds(const LinkedFrontEnds&) = delete;
    LinkedFrontEnds& operator=(const LinkedFrontEnds&) = delete;

    const std::shared_ptr<qos::QOSController>& near_end() const { return near_; }
    const std::shared_ptr<qos::QOSController>& far_end() const { return far_; }
    const std::shared_ptr<network::network_service>& service() const { return service_; }

    // The far end as the test's audio peer: its audio streams, and every
    // audio payload it receives kept for take_received.
    void listen_at_far_end();
    // Waits (bounded) until at least `count` payloads arrived, then hands
    // over all of them.
    std::vector<Received> take_received(size_t count);
    // Sends an audio payload from the far end to the near end.
    void send_from_far_end(const std::vector<uint8_t>& payload);
    // Drops this share of the media datagrams in each direction, drawn from
    // one seeded sequence per direction.
    void set_loss_percent(int percent);
    int dropped_datagrams() const;
    // Called on the poll thread once a media datagram of `bytes` bytes has
    // been handed over to the far end (`to_far`) or the near end, with all
    // that its receiver did with it. Set before traffic.
    using DeliveryTap = std::function<void(bool to_far, size_t bytes)>;
    void set_delivery_tap(DeliveryTap tap);
    // Turns forward error correction off at both ends, so that every lost
    // datagram is lost to the media layer.
    void disable_fec();
    // Runs `work` on the poll thread and returns once it ran.
    void run_on_poll(const std::function<void()>& work);

  private:
    class Link;

    std::shared_ptr<network::network_service> service_;
    std::shared_ptr<network::QCStubChannel> near_stub_, far_stub_;
    std::shared_ptr<Link> near_link_, far_link_;
    std::shared_ptr<qos::QOSController> near_, far_;
    uint64_t far_sequence_ = 0;

    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Received> received_;  // guarded by lock_
};

// A recorder the test feeds: deliver() runs the driver callback on the
// calling thread, as the real driver does on its own.
class RecorderDouble : public audio::Recorder {
  public:
    bool init(const audio::PcmFormat* format, audio::AudioDataCallback callback,
              void* user) override;
    void uninit() override;
    bool start() override;
    void stop() override;
    // Runs the callback with these samples; its result, or -1 when not started.
    int deliver(std::vector<int16_t>& samples);

    bool init_result = true, start_result = true;
    audio::PcmFormat format;
    int inits = 0, uninits = 0, starts = 0, stops = 0;
    // Runs as the recorder stops, for a look at the world at that moment.
    std::function<void()> on_stop;

  private:
    std::mutex lock_;
    audio::AudioDataCallback callback_ = nullptr;
    void* user_ = nullptr;
    bool started_ = false;
};

class PlayerDouble : public audio::Player {
  public:
    bool init(const audio::PcmFormat* format, audio::AudioDataCallback callback,
              void* user) override;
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
