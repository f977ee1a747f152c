// audio_loop --rate R IN.wav OUT.wav REF.wav
// Plays IN (16-bit mono at R Hz) through the player driver (type 7) while the
// recorder driver (type 6) records as many samples; writes what was captured
// to OUT and, per captured buffer, the playback frame handed out last to REF
// (the reference an echo canceller gets). Prints "delay_ms=" with the median
// of the buffer-delay driver's reports, one per captured buffer, and
// "frames_played=" and "frames_captured=". Exit status 0, or 1 with a reason.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_core/common/driver/driver_registry.h"

namespace {

using namespace zindrok;

// 16-bit mono PCM in a canonical RIFF/WAVE file.
bool readWav(const std::string& path, int rate, std::vector<int16_t>* samples) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) |
                                     static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    bool formatOk = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (size > bytes.size() - body) return false;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            formatOk = u16(body) == 1 && u16(body + 2) == 1 &&
                       u32(body + 4) == static_cast<uint32_t>(rate) && u16(body + 14) == 16;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (!formatOk) return false;
            samples->resize(size / 2);
            std::memcpy(samples->data(), bytes.data() + body, samples->size() * 2);
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

bool writeWav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate) * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return static_cast<bool>(out);
}

struct Loop {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int16_t> in;
    size_t frameSamples = 0;
    size_t handedOut = 0;          // playback buffers filled
    std::vector<int16_t> current;  // the playback frame handed out last
    std::vector<int16_t> out, ref;
    std::vector<int> delays;
    audio::WinBufferDelay* delay = nullptr;

    // Done when the capture has as many samples as IN and every frame of IN
    // went to the device (the ring of 10 filled after it).
    bool done() const {
        return out.size() >= in.size() &&
               handedOut >= (in.size() + frameSamples - 1) / frameSamples + 10;
    }

    static int play(void* data, uint32_t length, void* user) {
        auto* self = static_cast<Loop*>(user);
        std::lock_guard<std::mutex> l(self->m);
        const size_t count = length / 2;
        self->current.assign(count, 0);
        const size_t from = self->handedOut * count;
        for (size_t i = 0; i < count && from + i < self->in.size(); ++i)
            self->current[i] = self->in[from + i];
        std::memcpy(data, self->current.data(), length);
        ++self->handedOut;
        if (self->done()) self->cv.notify_all();
        return 0;
    }

    static int record(void* data, uint32_t length, void* user) {
        auto* self = static_cast<Loop*>(user);
        int ms = 0, skew = 0;
        self->delay->getDelay(&ms, &skew);
        std::lock_guard<std::mutex> l(self->m);
        if (self->out.size() >= self->in.size()) return 0;
        const auto* samples = static_cast<const int16_t*>(data);
        const size_t count = std::min<size_t>(length / 2, self->in.size() - self->out.size());
        self->out.insert(self->out.end(), samples, samples + count);
        std::vector<int16_t> reference = self->current;
        reference.resize(length / 2, 0);
        self->ref.insert(self->ref.end(), reference.begin(),
                         reference.begin() + static_cast<long>(count));
        self->delays.push_back(ms);
        if (self->done()) self->cv.notify_all();
        return 0;
    }
};

int usage() {
    std::fprintf(stderr, "usage: audio_loop --rate R IN.wav OUT.wav REF.wav\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::strcmp(argv[1], "--rate") != 0) return usage();
    const int rate = std::atoi(argv[2]);
    if (rate < 1000 || rate > 192000 || rate % 50 != 0) return usage();
    Loop loop;
    if (!readWav(argv[3], rate, &loop.in) || loop.in.empty()) {
        std::fprintf(stderr, "audio_loop: %s is not 16-bit mono PCM at %d Hz\n", argv[3], rate);
        return 1;
    }
    pr::initialize();
    log::initialize();
    log::setModuleLevel(log::mod::win_phone, log::kMaskWarn);
    vemba_pc::DesktopDataFolder dataFolder;
    driver::registerDriver(&dataFolder);
    audio::WinBufferDelay delay;
    driver::registerDriver(&delay);
    loop.delay = &delay;
    int status = 0;
    {
        audio::WinRecorder recorder;
        audio::WinPlayer player;
        driver::registerDriver(&recorder);
        driver::registerDriver(&player);
        audio::PcmFormat format;
        format.sampleRate = rate;
        format.frameSamples = static_cast<uint16_t>(rate / 50);
        format.bitsPerSample = 16;
        format.channels = 1;
        loop.frameSamples = format.frameSamples;
        auto* rec = dynamic_cast<audio::Recorder*>(driver::getDriver(driver::kRecorder));
        auto* ply = dynamic_cast<audio::Player*>(driver::getDriver(driver::kPlayer));
        rec->init(&format, &Loop::record, &loop);
        ply->init(&format, &Loop::play, &loop);
        // As the VoIP audio device starts a stream: the recorder first.
        rec->start();
        ply->start();
        if (!recorder.isStarted() || !player.isStarted()) {
            std::fprintf(stderr, "audio_loop: a sound device did not start\n");
            status = 1;
        } else {
            // Generous: the devices run at their own pace, not ours.
            const auto limit = std::chrono::milliseconds(loop.in.size() * 1000 / rate * 3 + 30000);
            std::unique_lock<std::mutex> l(loop.m);
            if (!loop.cv.wait_for(l, limit, [&] { return loop.done(); })) {
                std::fprintf(stderr, "audio_loop: the devices stalled\n");
                status = 1;
            }
        }
        ply->stop();
        rec->stop();
        ply->uninit();
        rec->uninit();
        driver::unregisterDriver(&recorder);
        driver::unregisterDriver(&player);
    }
    driver::unregisterDriver(&delay);
    driver::unregisterDriver(&dataFolder);
    if (status == 0) {
        std::vector<int> sorted = loop.delays;
        std::sort(sorted.begin(), sorted.end());
        const int median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        if (!writeWav(argv[4], rate, loop.out) || !writeWav(argv[5], rate, loop.ref)) {
            std::fprintf(stderr, "audio_loop: cannot write the output files\n");
            status = 1;
        } else {
            std::printf("delay_ms=%d\nframes_played=%zu\nframes_captured=%zu\n", median,
                        loop.handedOut, loop.delays.size());
        }
    }
    log::uninit();
    pr::shutdown();
    return status;
}
