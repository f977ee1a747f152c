// Plays PCM audio on one wave-out device from a ring of 10 one-frame buffers.
// At open all 10 go to the device zero-filled (10 frames of silence); each
// time the device has finished one, the device callback queues its index and
// the monitor thread has the data callback fill it and writes it again. Log
// module win_phone.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/audio/wave_types.h"
#include "client_base/pr/mutex.h"
#include "client_base/pr/thread.h"
#include "platform/audio/wave.h"

namespace zindrok::audio {

class WinBufferDelay;

class WaveOut {
  public:
    WaveOut();
    ~WaveOut();  // runs Stop

    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;

    // `route` 1 to 4; any other is logged and taken as 2. It changes nothing else.
    bool Start(const PcmFormat* format, int route, AudioDataCallback callback, void* userData);
    void Stop();
    int SelectDevice(int deviceNumber);
    void GetDeviceList(std::vector<WaveDeviceEntry>* list);

    uint32_t InitializeAudioPlayback(int route);
    uint32_t PrepareOutputHeaders();
    uint32_t QueueBuffer(wave::WaveHeader* header);
    uint32_t UnprepareOutputHeaders();
    uint32_t StopAudioPlayback();

    bool isOpen();

  private:
    void monitor_queue();
    static void WaveOutProc(wave::Device* device, uint32_t message, uintptr_t instance,
                            uintptr_t param1, uintptr_t param2);

    PcmFormat format_;
    wave::Device* device_ = nullptr;  // under lock_
    std::array<std::unique_ptr<wave::WaveHeader>, kWaveBufferCount> headers_;
    // The headers as the buffer-delay driver reads them.
    wave::WaveHeader* headerTable_[kWaveBufferCount] = {};
    int bufferLength_ = 0;
    std::array<std::unique_ptr<char[]>, kWaveBufferCount> data_;
    BufferIndexQueue free_;
    std::unique_ptr<pr::thread> monitor_;
    pr::mutex lock_;
    AudioDataCallback callback_ = nullptr;  // under lock_
    int chunkSize_ = 0;
    void* userData_ = nullptr;
    // The device's callback thread is made known to the runtime once per open.
    std::atomic<bool> callbackThreadRegistered_{false};
    int deviceNumber_ = 0;
    std::string deviceName_;  // of the selected device, to find it again
    bool deviceSelected_ = false;
    WinBufferDelay* bufferDelay_ = nullptr;  // under lock_ once the monitor runs
};

}  // namespace zindrok::audio
