// A scripted wave backend for the tests of the wave components: devices by
// name, open/prepare/add results chosen by the test, a call log, settable
// positions, and buffers handed back when the test says so (the test thread
// plays the system's callback thread).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/wave.h"

namespace zindrok::wave_test {

class ScriptedBackend;

class ScriptedDevice : public wave::Device {
  public:
    ScriptedDevice(ScriptedBackend& owner, wave::Direction direction, uint32_t number,
                   wave::DeviceProc proc, uintptr_t instance);
    ~ScriptedDevice() override;

    uint32_t prepare(wave::WaveHeader* header) override;
    uint32_t unprepare(wave::WaveHeader* header) override;
    uint32_t add(wave::WaveHeader* header) override;
    uint32_t start() override;
    uint32_t stop() override;
    uint32_t reset() override;
    uint32_t close() override;
    uint32_t position(uint32_t* samples) override;

    // Hands the oldest queued buffer back. Capture: `bytes` recorded (the
    // full length when negative) with the value `fill`, the rest of the
    // buffer left holding 0x5A. False when none is queued.
    bool completeNext(int64_t bytes = -1, char fill = 0x11);
    // Blocks (real time, at most 10 s) until `count` buffers are queued.
    bool waitQueued(size_t count);
    size_t queued();
    // The buffers' user values in the order they were queued since the open.
    std::vector<uintptr_t> addedOrder();
    // Copies of every playback buffer's bytes as it was queued.
    std::vector<std::vector<char>> written();

    void setPosition(uint32_t samples);
    void setPositionFails(bool fails);

    const wave::Direction direction;
    const uint32_t number;

  private:
    ScriptedBackend& owner_;
    wave::DeviceProc proc_;
    uintptr_t instance_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<wave::WaveHeader*> queue_;
    std::vector<uintptr_t> added_;
    std::vector<std::vector<char>> written_;
    uint32_t position_ = 0;
    bool positionFails_ = false;
    int prepares_ = 0;
};

class ScriptedBackend : public wave::Backend {
  public:
    ScriptedBackend();            // installs itself
    ~ScriptedBackend() override;  // uninstalls itself

    std::vector<wave::DeviceInfo> devices(wave::Direction direction) override;
    uint32_t open(wave::Device** device, wave::Direction direction, uint32_t number,
                  const wave::PcmWaveFormat& format, wave::DeviceProc proc, uintptr_t instance,
                  uint32_t flags) override;

    void setDevices(wave::Direction direction, std::vector<std::string> names);

    // Results the test chooses (all kOk by default).
    std::function<uint32_t(wave::Direction, uint32_t number, uint32_t flags)> openResult;
    // Called with the 0-based count of prepares on one device.
    std::function<uint32_t(int)> prepareResult;
    std::function<uint32_t(uintptr_t user)> addResult;
    std::function<uint32_t()> startResult;

    // "open <in|out> <number> <flags hex>" for opens and queries, and
    // "start", "stop", "reset", "close" of devices, in order.
    std::vector<std::string> log();
    void record(const std::string& line);

    // The device opened last (null before any), and whether it is still open.
    ScriptedDevice* lastDevice();
    bool lastDeviceOpen();
    void forget(ScriptedDevice* device);

    // The format of the last open or query.
    wave::PcmWaveFormat lastFormat();

  private:
    std::mutex m_;
    std::vector<std::string> captureNames_, playbackNames_;
    std::vector<std::string> log_;
    ScriptedDevice* last_ = nullptr;
    bool lastOpen_ = false;
    wave::PcmWaveFormat lastFormat_;
};

}  // namespace zindrok::wave_test
