// Shared by the tests of the wave components and the audio drivers: logging
// to memory, a data callback that counts and records what it sees, and the
// test formats.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/audio.h"

namespace zindrok::audio_test {

inline audio::PcmFormat voipFormat(int rate) {
    audio::PcmFormat f;
    f.sampleRate = rate;
    f.frameSamples = static_cast<uint16_t>(rate / 50);
    f.bitsPerSample = 16;
    f.channels = 1;
    return f;
}

// Counts the log lines (INFO and above) that contain `text`.
inline int logCount(const std::string& text) {
    int n = 0;
    for (const auto& [level, line] : log::memoryEntries())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// Logging set up with win_phone at INFO, for the tests' log checks.
class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::initialize();
        log::setModuleLevel(log::mod::win_phone, log::kMaskInfo);
    }
    void TearDown() override { log::uninit(); }
};

// A data callback target: keeps a copy of each buffer it gets (capture) or
// fills each with its running count (playback), answering `result`.
struct CallbackRecord {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<char>> buffers;
    std::vector<uint32_t> lengths;
    int result = 0;
    char fillBase = 1;

    static int call(void* data, uint32_t length, void* user) {
        auto* self = static_cast<CallbackRecord*>(user);
        std::lock_guard<std::mutex> l(self->m);
        auto* bytes = static_cast<char*>(data);
        self->lengths.push_back(length);
        self->buffers.emplace_back(bytes, bytes + length);
        if (self->result != 0) {
            std::fill(bytes, bytes + length / 2, char{0x33});  // a part filled, then failed
        } else {
            std::fill(bytes, bytes + length,
                      static_cast<char>(self->fillBase + self->lengths.size()));
        }
        self->cv.notify_all();
        return self->result;
    }
    size_t calls() {
        std::lock_guard<std::mutex> l(m);
        return lengths.size();
    }
    // Real-time bound only against a hang; the condition ends the wait.
    bool waitCalls(size_t count) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return lengths.size() >= count; });
    }
};

}  // namespace zindrok::audio_test
