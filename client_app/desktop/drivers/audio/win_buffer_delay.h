// The buffer-delay driver (type 18): how much audio sits between the program
// and the sound devices, for the echo canceller. The wave-in component feeds
// the capture side and the wave-out component the playback side; the echo
// canceller reads getDelay.
#pragma once

#include <atomic>
#include <cstdint>

#include "client_base/pr/mutex.h"
#include "client_core/common/driver/audio.h"
#include "platform/audio/wave.h"

namespace zindrok::audio {

class WinBufferDelay : public BufferDelay {
  public:
    WinBufferDelay();
    ~WinBufferDelay() override;

    // Playback delay + capture delay - 20 ms, and the last skew.
    void getDelay(int* delayMs, int* skew) override;

    // Capture side (wave-in monitor thread, after the attach).
    void attachCapture(wave::Device* handle, int rate, int bitsPerSample);
    void detachCapture();
    void addCapturedSamples(int n);
    int updateCapture(uint32_t* position);

    // Playback side; `headers` stays owned by the wave-out component.
    void attachPlayback(wave::Device* handle, int rate, int bitsPerSample, int headerCount,
                        wave::WaveHeader** headers);
    void detachPlayback();
    void addPlayedSamples(int n);
    int updatePlayback(uint32_t* position);

    void recordPositions(uint32_t playbackPosition, uint32_t capturePosition);

    // Times the drift fell below the limit since the playback attach.
    int driftEvents();

  private:
    // Capture side, under captureLock_.
    pr::mutex captureLock_;
    wave::Device* captureHandle_ = nullptr;
    uint32_t captureRate_ = 0;
    uint32_t consumed_ = 0;
    uint32_t lastCapturePosition_ = 0;
    int32_t captureDelay_ = 0;
    uint32_t previousPlaybackPosition_ = 0;
    uint32_t previousCapturePosition_ = 0;
    int32_t skew_ = 0;

    // Playback side, under playbackLock_.
    pr::mutex playbackLock_;
    wave::Device* playbackHandle_ = nullptr;
    uint32_t playbackRate_ = 0;
    int headerCount_ = 0;
    wave::WaveHeader** headers_ = nullptr;
    uint32_t written_ = 0;
    uint32_t lastPlaybackPosition_ = 0;
    // Written under playbackLock_, read by getDelay under the capture lock.
    std::atomic<int32_t> playbackDelay_{0};
    int32_t drift_ = 0;
    int32_t previousDriftTerm_ = 0;
    int32_t settleCount_ = 0;
    uint32_t lastUpdateTime_ = 0;
    int32_t driftEvents_ = 0;
};

}  // namespace zindrok::audio
