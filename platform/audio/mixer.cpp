#include "platform/audio/mixer.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client_base/log/vemba_log.h"
#include "platform/audio/wave.h"

namespace zindrok::mixer {

namespace {

// The controls of the wave-in destination over ALSA, by their identifiers.
constexpr uint32_t kVolumeId = 1;
constexpr uint32_t kMuteId = 2;
constexpr uint32_t kOnOffId = 3;
constexpr uint32_t kDestinationLineId = 0;
constexpr uint32_t kMicrophoneLineId = 1;

std::vector<int> cards() {
    std::vector<int> out;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) out.push_back(card);
    return out;
}

// Mixer 0 is the "default" control device, mixer i the (i-1)th card.
bool controlName(uint32_t mixer, std::string* name, int* card) {
    if (mixer == 0) {
        *name = "default";
        *card = -1;
        return true;
    }
    std::vector<int> list = cards();
    if (mixer > list.size()) return false;
    *card = list[mixer - 1];
    *name = "hw:" + std::to_string(*card);
    return true;
}

bool isNamed(snd_mixer_elem_t* elem, const char* name) {
    return std::strcmp(snd_mixer_selem_get_name(elem), name) == 0;
}

// One loaded ALSA simple mixer and the elements that stand for the wave-in
// destination's controls.
class View {
  public:
    ~View() {
        if (mixer_ != nullptr) snd_mixer_close(mixer_);
    }

    uint32_t load(uint32_t mixer) {
        int card = -1;
        if (!controlName(mixer, &name_, &card)) return kBadDeviceId;
        int err = snd_mixer_open(&mixer_, 0);
        if (err == 0) err = snd_mixer_attach(mixer_, name_.c_str());
        if (err == 0) err = snd_mixer_selem_register(mixer_, nullptr, nullptr);
        if (err == 0) err = snd_mixer_load(mixer_);
        if (err < 0) {
            ZK_LOG_ERROR(acapture, "mixer %s: %s", name_.c_str(), snd_strerror(err));
            return kError;
        }
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e != nullptr;
             e = snd_mixer_elem_next(e)) {
            if (!snd_mixer_selem_is_active(e)) continue;
            if (snd_mixer_selem_has_capture_volume(e) &&
                (volume_ == nullptr || (isNamed(e, "Capture") && !isNamed(volume_, "Capture"))))
                volume_ = e;
            const bool boolean =
                (snd_mixer_selem_has_capture_switch(e) || snd_mixer_selem_has_playback_switch(e)) &&
                !snd_mixer_selem_has_capture_volume(e) && !snd_mixer_selem_has_playback_volume(e);
            if (onOff_ == nullptr && boolean &&
                (isNamed(e, "Mic Boost") || isNamed(e, "Auto Gain Control")))
                onOff_ = e;
        }
        if (card >= 0) {
            char* cardName = nullptr;
            if (snd_card_get_name(card, &cardName) == 0 && cardName != nullptr) {
                product_ = cardName;
                std::free(cardName);
            }
        } else {
            product_ = name_;
        }
        return kOk;
    }

    const std::string& product() const { return product_; }
    bool hasVolume() const { return volume_ != nullptr; }

    std::vector<Control> controls() const {
        std::vector<Control> out;
        if (volume_ != nullptr) {
            long min = 0, max = 0;
            snd_mixer_selem_get_capture_volume_range(volume_, &min, &max);
            out.push_back({kVolumeId, kControlVolume, snd_mixer_selem_get_name(volume_), 0,
                           static_cast<uint32_t>(min < 0 ? 0 : min),
                           static_cast<uint32_t>(max < 0 ? 0 : max)});
            if (snd_mixer_selem_has_capture_switch(volume_))
                out.push_back({kMuteId, kControlMute, snd_mixer_selem_get_name(volume_), 0, 0, 1});
        }
        if (onOff_ != nullptr)
            out.push_back({kOnOffId, kControlBoolean, snd_mixer_selem_get_name(onOff_), 0, 0, 1});
        return out;
    }

    uint32_t value(uint32_t controlId, uint32_t* value) const {
        int err = -1;
        if (controlId == kVolumeId && volume_ != nullptr) {
            long v = 0;
            err = snd_mixer_selem_get_capture_volume(volume_, SND_MIXER_SCHN_FRONT_LEFT, &v);
            *value = static_cast<uint32_t>(v < 0 ? 0 : v);
        } else if (controlId == kMuteId && volume_ != nullptr &&
                   snd_mixer_selem_has_capture_switch(volume_)) {
            int on = 0;
            err = snd_mixer_selem_get_capture_switch(volume_, SND_MIXER_SCHN_FRONT_LEFT, &on);
            *value = on ? 0 : 1;  // muted when capture is switched off
        } else if (controlId == kOnOffId && onOff_ != nullptr) {
            int on = 0;
            err = snd_mixer_selem_has_capture_switch(onOff_)
                      ? snd_mixer_selem_get_capture_switch(onOff_, SND_MIXER_SCHN_FRONT_LEFT, &on)
                      : snd_mixer_selem_get_playback_switch(onOff_, SND_MIXER_SCHN_FRONT_LEFT, &on);
            *value = on ? 1 : 0;
        } else {
            return kInvalidControl;
        }
        return err < 0 ? kError : kOk;
    }

    // The mute control is reported only: the capture switch is never written.
    uint32_t setValue(uint32_t controlId, uint32_t value) const {
        int err = -1;
        if (controlId == kVolumeId && volume_ != nullptr) {
            err = snd_mixer_selem_set_capture_volume_all(volume_, static_cast<long>(value));
        } else if (controlId == kOnOffId && onOff_ != nullptr) {
            const int on = value != 0 ? 1 : 0;
            err = snd_mixer_selem_has_capture_switch(onOff_)
                      ? snd_mixer_selem_set_capture_switch_all(onOff_, on)
                      : snd_mixer_selem_set_playback_switch_all(onOff_, on);
        } else {
            return kInvalidControl;
        }
        return err < 0 ? kError : kOk;
    }

  private:
    std::string name_;
    std::string product_;
    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* volume_ = nullptr;
    snd_mixer_elem_t* onOff_ = nullptr;
};

class AlsaHandle : public Handle {};

class AlsaMixerBackend : public Backend {
  public:
    uint32_t count() override { return static_cast<uint32_t>(cards().size() + 1); }

    uint32_t caps(uint32_t mixer, Caps* caps) override {
        View view;
        const uint32_t r = view.load(mixer);
        if (r != kOk) return r;
        caps->productName = view.product();
        caps->destinations = 1;
        return kOk;
    }

    uint32_t destination(uint32_t mixer, uint32_t index, Line* line) override {
        View view;
        const uint32_t r = view.load(mixer);
        if (r != kOk) return r;
        if (index != 0) return kInvalidLine;
        // Without a capture volume there is nothing to record from.
        *line = {kDestinationLineId, view.hasVolume() ? kLineActive : 0, kDestinationWaveIn, 1,
                 static_cast<uint32_t>(view.controls().size())};
        return kOk;
    }

    uint32_t source(uint32_t mixer, uint32_t destination, uint32_t index, Line* line) override {
        if (destination != 0 || index != 0) return kInvalidLine;
        View view;
        const uint32_t r = view.load(mixer);
        if (r != kOk) return r;
        *line = {kMicrophoneLineId, kLineActive, kSourceMicrophone, 0, 0};
        return kOk;
    }

    uint32_t controls(uint32_t mixer, uint32_t lineId, std::vector<Control>* out) override {
        if (lineId != kDestinationLineId) return kError;
        View view;
        const uint32_t r = view.load(mixer);
        if (r != kOk) return r;
        *out = view.controls();
        return out->empty() ? kError : kOk;
    }

    uint32_t control(uint32_t mixer, uint32_t controlId, Control* control) override {
        View view;
        const uint32_t r = view.load(mixer);
        if (r != kOk) return r;
        for (const Control& c : view.controls()) {
            if (c.controlId == controlId) {
                *control = c;
                return kOk;
            }
        }
        return kInvalidControl;
    }

    uint32_t values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* values) override {
        View view;
        uint32_t r = view.load(mixer);
        if (r != kOk) return r;
        uint32_t v = 0;
        r = view.value(controlId, &v);
        if (r == kOk) *values = {v};
        return r;
    }

    uint32_t setValue(uint32_t mixer, uint32_t controlId, uint32_t value) override {
        View view;
        const uint32_t r = view.load(mixer);
        if (r != kOk) return r;
        return view.setValue(controlId, value);
    }

    uint32_t mixerOfWaveIn(wave::Device* device, uint32_t* mixer) override {
        if (device == nullptr) return kInvalidHandle;
        const int card = device->card();
        if (card < 0) return kError;
        const std::vector<int> list = cards();
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] == card) {
                *mixer = static_cast<uint32_t>(i + 1);
                return kOk;
            }
        }
        return kBadDeviceId;
    }

    uint32_t open(uint32_t mixer, Handle** handle) override {
        View view;
        const uint32_t r = view.load(mixer);
        if (r != kOk) return r;
        *handle = new AlsaHandle;
        return kOk;
    }
};

std::atomic<Backend*> installed{nullptr};

}  // namespace

void setBackend(Backend* b) { installed.store(b); }

Backend& backend() {
    Backend* b = installed.load();
    if (b != nullptr) return *b;
    static AlsaMixerBackend alsa;
    return alsa;
}

uint32_t close(Handle* handle) {
    if (handle == nullptr) return kInvalidHandle;
    delete handle;
    return kOk;
}

}  // namespace zindrok::mixer
