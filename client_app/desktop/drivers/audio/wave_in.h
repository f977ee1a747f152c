// Captures PCM audio from one wave-in device into a ring of 10 one-frame
// buffers and hands every filled buffer, on a monitor thread of its own, to
// the data callback. The device callback only queues buffer indices; the
// monitor feeds the buffer-delay driver, calls the callback and queues the
// buffer to the device again. Log module win_phone.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/audio/wave_types.h"
#include "client_base/pr/mutex.h"
#include "client_base/pr/thread.h"
#include "platform/audio/wave.h"

namespace zindrok::audio {

class WinBufferDelay;

class WaveIn {
  public:
    WaveIn();
    ~WaveIn();  // runs Stop

    WaveIn(const WaveIn&) = delete;
    WaveIn& operator=(const WaveIn&) = delete;

    bool Start(const PcmFormat* format, AudioDataCallback callback, void* userData);
    void Stop();
    // 0, or -1 for a number outside the device list; applies from the next open.
    int SelectDevice(int deviceNumber);
    // Device 0 and its name (at most 31 bytes and a NUL); the name is left
    // as it was when device 0 cannot be read.
    void GetFirstDevice(int* deviceNumber, char name[32]);
    void GetDeviceList(std::vector<WaveDeviceEntry>* list);

    uint32_t InitializeAudioCapture();
    uint32_t PrepareInputHeaders();
    uint32_t QueueBuffer(wave::WaveHeader* header);
    uint32_t UnprepareInputHeaders();
    uint32_t StopAudioCapture();

    bool isOpen();

  private:
    void monitor_queue();
    static void WaveInProc(wave::Device* device, uint32_t message, uintptr_t instance,
                           uintptr_t param1, uintptr_t param2);

    PcmFormat format_;
    wave::Device* device_ = nullptr;  // set while open; written by the starting thread
    std::array<std::unique_ptr<wave::WaveHeader>, kWaveBufferCount> headers_;
    AudioDataCallback callback_ = nullptr;  // under lock_
    int bufferLength_ = 0;
    std::array<std::unique_ptr<char[]>, kWaveBufferCount> data_;
    BufferIndexQueue filled_;
    std::unique_ptr<pr::thread> monitor_;
    pr::mutex lock_;
    void* userData_ = nullptr;
    int deviceNumber_ = 0;
    std::string deviceName_;  // of the selected device, to find it again
    bool deviceSelected_ = false;
    WinBufferDelay* bufferDelay_ = nullptr;  // under lock_
};

}  // namespace zindrok::audio
