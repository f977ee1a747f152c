#include "platform/audio/alsa_backend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "platform/audio/sound_server.h"

namespace zindrok::wave {

namespace {

// ALSA buffer of this many periods (one period is one wave buffer).
constexpr snd_pcm_uframes_t kPeriodsPerBuffer = 5;
// Longest wait for the PCM in one go, so that a reset or close is seen soon.
constexpr int kWaitSliceMs = 50;

snd_pcm_stream_t streamOf(Direction direction) {
    return direction == Direction::capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

// Sets the hardware parameters; kOk or kBadFormat.
uint32_t configure(snd_pcm_t* pcm, const PcmWaveFormat& format, snd_pcm_uframes_t period) {
    snd_pcm_format_t sampleFormat;
    if (format.formatTag != 1 || format.channels == 0 || format.samplesPerSec == 0)
        return kBadFormat;
    if (format.bitsPerSample == 16)
        sampleFormat = SND_PCM_FORMAT_S16_LE;
    else if (format.bitsPerSample == 8)
        sampleFormat = SND_PCM_FORMAT_U8;
    else
        return kBadFormat;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, sampleFormat) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, format.samplesPerSec, 0) < 0)
        return kBadFormat;
    if (period > 0) {
        snd_pcm_uframes_t size = period;
        int dir = 0;
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &size, &dir);
        size = period * kPeriodsPerBuffer;
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &size);
    }
    if (snd_pcm_hw_params(pcm, hw) < 0) return kBadFormat;
    return kOk;
}

class AlsaDevice : public Device {
  public:
    AlsaDevice(snd_pcm_t* pcm, Direction direction, uint32_t frameBytes, uint32_t rate,
               DeviceProc proc, uintptr_t instance)
        : pcm_(pcm),
          direction_(direction),
          frameBytes_(frameBytes),
          rate_(rate),
          proc_(proc),
          instance_(instance) {
        thread_ = std::thread([this] { run(); });
    }

    ~AlsaDevice() override {
        {
            std::lock_guard<std::mutex> l(m_);
            quit_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        snd_pcm_close(pcm_);
    }

    uint32_t prepare(WaveHeader* header) override {
        if (header->data == nullptr || header->bufferLength == 0) return kInvalidParam;
        std::lock_guard<std::mutex> l(m_);
        storeFlags(*header, (loadFlags(*header) & ~kHeaderDone) | kHeaderPrepared);
        return kOk;
    }

    uint32_t unprepare(WaveHeader* header) override {
        std::lock_guard<std::mutex> l(m_);
        if (loadFlags(*header) & kHeaderInQueue) return kStillPlaying;
        storeFlags(*header, loadFlags(*header) & ~kHeaderPrepared);
        return kOk;
    }

    uint32_t add(WaveHeader* header) override {
        {
            std::lock_guard<std::mutex> l(m_);
            if ((loadFlags(*header) & kHeaderPrepared) == 0) return kUnprepared;
            if (loadFlags(*header) & kHeaderInQueue) return kStillPlaying;
            storeFlags(*header, (loadFlags(*header) & ~kHeaderDone) | kHeaderInQueue);
            if (direction_ == Direction::capture) header->bytesRecorded = 0;
            queue_.push_back(header);
        }
        cv_.notify_all();
        return kOk;
    }

    uint32_t start() override {
        if (direction_ != Direction::capture) return kNotEnabled;
        {
            std::lock_guard<std::mutex> l(m_);
            if (running_) return kOk;
            snd_pcm_state_t state = snd_pcm_state(pcm_);
            if (state != SND_PCM_STATE_PREPARED && state != SND_PCM_STATE_RUNNING)
                snd_pcm_prepare(pcm_);
            int err = snd_pcm_start(pcm_);
            if (err < 0 && snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) {
                ZK_LOG_WARN(win_phone, "capture start failed: %s", snd_strerror(err));
                return kError;
            }
            running_ = true;
        }
        cv_.notify_all();
        return kOk;
    }

    uint32_t stop() override {
        if (direction_ != Direction::capture) return kNotEnabled;
        std::lock_guard<std::mutex> l(deliver_);
        std::lock_guard<std::mutex> l2(m_);
        running_ = false;
        snd_pcm_drop(pcm_);
        return kOk;
    }

    uint32_t reset() override {
        std::deque<WaveHeader*> returned;
        std::lock_guard<std::mutex> l(deliver_);  // no hand-back of the device thread runs
        {
            std::lock_guard<std::mutex> l2(m_);
            if (direction_ == Direction::capture) running_ = false;
            snd_pcm_drop(pcm_);
            // A device that failed works again once it prepares.
            if (snd_pcm_prepare(pcm_) == 0) failed_ = false;
            transferred_ = 0;
            offset_ = 0;
            // Written but not yet played first: they were queued before.
            for (const Written& w : playing_) returned.push_back(w.header);
            playing_.clear();
            returned.insert(returned.end(), queue_.begin(), queue_.end());
            queue_.clear();
            for (WaveHeader* h : returned)
                storeFlags(*h, (loadFlags(*h) & ~kHeaderInQueue) | kHeaderDone);
        }
        for (WaveHeader* h : returned) handBack(h);
        return kOk;
    }

    uint32_t close() override {
        {
            std::lock_guard<std::mutex> l(m_);
            if (!queue_.empty() || !playing_.empty()) return kStillPlaying;
        }
        delete this;
        return kOk;
    }

    int card() const override {
        snd_pcm_info_t* info = nullptr;
        snd_pcm_info_alloca(&info);
        if (snd_pcm_info(pcm_, info) < 0) return -1;
        return snd_pcm_info_get_card(info);
    }

    uint32_t position(uint32_t* samples) override {
        std::lock_guard<std::mutex> l(m_);
        int64_t pos = static_cast<int64_t>(transferred_);
        if (direction_ == Direction::capture) {
            snd_pcm_sframes_t avail = running_ ? snd_pcm_avail(pcm_) : 0;
            if (avail > 0) pos += avail;
        } else {
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm_, &delay) == 0 && delay > 0) pos -= delay;
            if (pos < 0) pos = 0;
        }
        *samples = static_cast<uint32_t>(pos);
        return kOk;
    }

  private:
    bool active() const { return direction_ == Direction::playback || running_; }

    void handBack(WaveHeader* header) {
        if (proc_ == nullptr) return;
        uint32_t message = direction_ == Direction::capture ? kCaptureData : kPlaybackDone;
        proc_(this, message, instance_, reinterpret_cast<uintptr_t>(header), 0);
    }

    // The device thread: moves the front buffer's bytes to or from the PCM
    // and hands back each buffer once it is complete: a captured one when it
    // is full, a played one when the device has played its last frame (as
    // wave-out does), not when it went into ALSA's buffer. So what the
    // program has queued and not yet heard stays counted as queued.
    void run() {
        for (;;) {
            bool waitForPlay = false;
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [&] {
                    return quit_ ||
                           (!failed_ && active() && (!queue_.empty() || !playing_.empty()));
                });
                if (quit_) return;
                waitForPlay = queue_.empty();
                if (waitForPlay) {
                    // Everything is written: wake when the oldest buffer
                    // should have played, or when more comes.
                    const int64_t ms = untilPlayedMs();
                    pr::wait_until(l, cv_, pr::deadline_after(ms),
                                   [&] { return quit_ || !queue_.empty(); });
                    if (quit_) return;
                }
            }
            int ready = waitForPlay ? 0 : snd_pcm_wait(pcm_, kWaitSliceMs);
            std::lock_guard<std::mutex> dl(deliver_);
            std::deque<WaveHeader*> done;
            {
                std::lock_guard<std::mutex> l(m_);
                if (quit_ || failed_ || !active()) continue;
                if (ready < 0) {
                    recover(ready);
                    continue;
                }
                if (!waitForPlay && !queue_.empty()) transfer(&done);
                if (direction_ == Direction::playback) collectPlayed(&done);
            }
            for (WaveHeader* h : done) handBack(h);
        }
    }

    // Under m_: moves what the PCM takes of the front buffer; a buffer that
    // is complete goes to `done` (capture) or waits to be played.
    void transfer(std::deque<WaveHeader*>* done) {
        WaveHeader* h = queue_.front();
        snd_pcm_uframes_t frames = (h->bufferLength - offset_) / frameBytes_;
        snd_pcm_sframes_t n = direction_ == Direction::capture
                                  ? snd_pcm_readi(pcm_, h->data + offset_, frames)
                                  : snd_pcm_writei(pcm_, h->data + offset_, frames);
        if (n < 0) {
            if (n != -EAGAIN) recover(static_cast<int>(n));
            return;
        }
        offset_ += static_cast<uint32_t>(n) * frameBytes_;
        transferred_ += static_cast<uint32_t>(n);
        if (offset_ + frameBytes_ <= h->bufferLength) return;
        queue_.pop_front();
        const uint32_t moved = offset_;
        offset_ = 0;
        if (direction_ == Direction::capture) {
            h->bytesRecorded = moved;
            finish(h, done);
        } else {
            playing_.push_back({h, transferred_});
        }
    }

    void finish(WaveHeader* h, std::deque<WaveHeader*>* done) {
        storeFlags(*h, (loadFlags(*h) & ~kHeaderInQueue) | kHeaderDone);
        done->push_back(h);
    }

    // Under m_: the frames the device has played since the open or reset.
    uint32_t playedFrames() {
        snd_pcm_sframes_t delay = 0;
        const snd_pcm_state_t state = snd_pcm_state(pcm_);
        // Not running (drained, or never started for lack of frames): what
        // went in is all the device will play of it.
        if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING &&
            state != SND_PCM_STATE_PREPARED)
            return transferred_;
        if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;
        if (static_cast<uint64_t>(delay) > transferred_) return 0;
        return transferred_ - static_cast<uint32_t>(delay);
    }

    // Under m_: hands back, in order, the written buffers the device played.
    void collectPlayed(std::deque<WaveHeader*>* done) {
        if (playing_.empty()) return;
        const uint32_t played = playedFrames();
        while (!playing_.empty() && static_cast<int32_t>(played - playing_.front().endFrame) >= 0) {
            finish(playing_.front().header, done);
            playing_.pop_front();
        }
    }

    // Under m_: milliseconds until the oldest written buffer should have
    // played, between 1 and one wait slice.
    int64_t untilPlayedMs() {
        if (playing_.empty() || rate_ == 0) return kWaitSliceMs;
        const int32_t left = static_cast<int32_t>(playing_.front().endFrame - playedFrames());
        const int64_t ms = left <= 0 ? 1 : (static_cast<int64_t>(left) * 1000 + rate_ - 1) / rate_;
        return std::clamp<int64_t>(ms, 1, kWaitSliceMs);
    }

    // Under m_: an over- or underrun restarts the stream; anything else ends
    // the transfer until a reset prepares the device again or it is closed
    // (the next open starts without the failure).
    void recover(int err) {
        if (err == -EPIPE) {
            ++xruns_;
            ZK_LOG_WARN(win_phone, "sound device %s (%u so far)",
                        direction_ == Direction::capture ? "overrun" : "underrun", xruns_);
        }
        if (snd_pcm_recover(pcm_, err, 1) < 0) {
            ZK_LOG_WARN(win_phone, "sound device failed: %s", snd_strerror(err));
            failed_ = true;
            return;
        }
        if (direction_ == Direction::capture && running_) snd_pcm_start(pcm_);
    }

    snd_pcm_t* const pcm_;
    const Direction direction_;
    const uint32_t frameBytes_;  // bytes per sample frame
    const uint32_t rate_;        // sample frames per second
    const DeviceProc proc_;
    const uintptr_t instance_;

    // Held while a buffer is transferred and handed back, and by reset and
    // stop: a header is never handed back after the reset that returned it.
    std::mutex deliver_;
    // Guards everything below and every call on pcm_ after the open.
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<WaveHeader*> queue_;
    // Played buffers written whole, with the frame count at their end.
    struct Written {
        WaveHeader* header;
        uint32_t endFrame;
    };
    std::deque<Written> playing_;
    uint32_t offset_ = 0;       // bytes moved of the front buffer
    uint32_t transferred_ = 0;  // sample frames read or written since open or reset
    uint32_t xruns_ = 0;
    bool running_ = false;  // capture started
    bool failed_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace

namespace {

// The string at `key` of a configuration node, or null.
const char* config_string(snd_config_t* node, const char* key) {
    snd_config_t* leaf = nullptr;
    const char* value = nullptr;
    if (snd_config_search(node, key, &leaf) < 0 || snd_config_get_string(leaf, &value) < 0)
        return nullptr;
    return value;
}

// A plug-in that names no device of its own: one that drops what it is
// given ("null"), or one that only reshapes the sound on its way to another
// device it takes as an argument (rate converters, channel mixers, sound
// processing), or a bridge to a sound server ("pulse", "jack", "oss"), which
// the system default already reaches when that server runs.
bool pure_plugin(snd_config_t* top, const std::string& base) {
    snd_config_t* definition = nullptr;
    if (top == nullptr || snd_config_search(top, ("pcm." + base).c_str(), &definition) < 0)
        return false;
    if (const char* type = config_string(definition, "type")) {
        for (const char* bridge : {"null", "pulse", "jack", "oss"})
            if (std::strcmp(type, bridge) == 0) return true;
    }
    snd_config_t* args = nullptr;
    if (snd_config_search(definition, "@args", &args) < 0) return false;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, args) {
        const char* name = nullptr;
        if (snd_config_get_string(snd_config_iterator_entry(i), &name) >= 0 && name != nullptr &&
            std::strcmp(name, "SLAVE") == 0)
            return true;
    }
    return false;
}

// The system default plays through a sound server (PulseAudio, JACK): the
// server holds the sound cards, whose devices would then not open.
bool default_is_sound_server(snd_config_t* top) {
    snd_config_t* definition = nullptr;
    if (top == nullptr || snd_config_search(top, "pcm.default", &definition) < 0) return false;
    const char* type = config_string(definition, "type");
    return type != nullptr && (std::strcmp(type, "pulse") == 0 || std::strcmp(type, "jack") == 0);
}

bool has_sound_card() {
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
}

// ALSA's description as one line: its lines joined, or for a sound card's
// device only the first ("card, device"; the second tells the plug-in).
std::string shown_name(const char* description, const std::string& pcm, bool card_device) {
    if (description == nullptr) return pcm;
    std::string text = description;
    const size_t end = text.find('\n');
    if (card_device && end != std::string::npos) return text.substr(0, end);
    std::string joined;
    for (char c : text) {
        if (c == '\n')
            joined += ", ";
        else
            joined += c;
    }
    return joined;
}

// A sound server's names are letters, digits, '.', '-' and '_'; anything
// else could not be passed to ALSA's plug-in as one argument.
bool plain_server_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// With a sound server running, its devices are the ones to offer (the
// desktop's sound settings list them), opened through ALSA's plug-in for
// that server, after the default, which follows the server's own choice.
// False when no server answers or ALSA has no plug-in for it.
bool server_entries(snd_config_t* top, Direction direction, std::vector<AlsaBackend::Entry>* out) {
    snd_config_t* plugin = nullptr;
    if (top == nullptr || snd_config_search(top, "pcm.pulse", &plugin) < 0) return false;
    std::vector<ServerDevice> devices;
    if (!soundServerDevices(direction, &devices)) return false;
    out->push_back({"default", {"Default"}});
    for (const ServerDevice& d : devices) {
        if (!plain_server_name(d.name)) {
            ZK_LOG_WARN(win_phone, "sound server device \"%s\" not offered: unexpected name",
                        d.name.c_str());
            continue;
        }
        out->push_back({"pulse:DEVICE=" + d.name, {d.description}});
    }
    return true;
}

}  // namespace

std::vector<AlsaBackend::Entry> AlsaBackend::entries(Direction direction) {
    std::vector<Entry> out;
    {
        snd_config_t* top = nullptr;
        if (snd_config_update_ref(&top) < 0) top = nullptr;
        const bool served = server_entries(top, direction, &out);
        if (top != nullptr) snd_config_unref(top);
        if (served) return out;
    }
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return out;
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0) top = nullptr;
    const char* wanted = direction == Direction::capture ? "Input" : "Output";
    const bool cards_taken = default_is_sound_server(top);
    bool listed_default = false;
    for (void** h = hints; *h != nullptr; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        if (name != nullptr && (ioid == nullptr || std::strcmp(ioid, wanted) == 0)) {
            const std::string pcm = name;
            const std::string base = pcm.substr(0, pcm.find(':'));
            // A sound card's device is listed once, through the plug-in that
            // converts any format ("plughw"); its other routes ("hw",
            // "front", "dmix", ...) are the same device. Behind a sound
            // server only the default reaches it.
            const bool card_device = pcm.find("CARD=") != std::string::npos;
            if (pcm == "default") listed_default = true;
            if (card_device ? base == "plughw" && !cards_taken : !pure_plugin(top, base))
                out.push_back({pcm, {shown_name(desc, pcm, card_device)}});
        }
        std::free(name);
        std::free(desc);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    if (top != nullptr) snd_config_unref(top);
    // The system's own choice leads the list: callers that fall back to
    // device 0 then get what the mapper gets. Without a description of its
    // own it is listed only when a sound card is there to play on.
    if (!listed_default && has_sound_card()) out.push_back({"default", {"Default"}});
    std::stable_partition(out.begin(), out.end(),
                          [](const Entry& e) { return e.pcm == "default"; });
    return out;
}

std::vector<DeviceInfo> AlsaBackend::devices(Direction direction) {
    std::vector<DeviceInfo> out;
    for (Entry& e : entries(direction)) out.push_back(std::move(e.info));
    return out;
}

uint32_t AlsaBackend::open(Device** device, Direction direction, uint32_t number,
                           const PcmWaveFormat& format, DeviceProc proc, uintptr_t instance,
                           uint32_t flags) {
    std::string pcmName = "default";
    if (number != kMapper) {
        std::vector<Entry> list = entries(direction);
        if (number >= list.size()) return kBadDeviceId;
        pcmName = list[number].pcm;
    }
    uint32_t frameBytes = format.blockAlign;
    if (frameBytes == 0) return kBadFormat;
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, pcmName.c_str(), streamOf(direction), SND_PCM_NONBLOCK);
    if (err < 0) {
        ZK_LOG_WARN(win_phone, "cannot open sound device \"%s\": %s", pcmName.c_str(),
                    snd_strerror(err));
        return kAllocated;
    }
    // The period is one wave buffer: 20 ms of the caller's frames. The
    // caller's buffer size is not known here, so the period follows the rate.
    snd_pcm_uframes_t period = format.samplesPerSec / 50;
    uint32_t result = configure(pcm, format, (flags & kFormatQuery) ? 0 : period);
    if (result != kOk || (flags & kFormatQuery)) {
        snd_pcm_close(pcm);
        return result;
    }
    *device = new AlsaDevice(pcm, direction, frameBytes, format.samplesPerSec, proc, instance);
    return kOk;
}

}  // namespace zindrok::wave
