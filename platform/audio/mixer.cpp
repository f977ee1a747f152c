#include "platform/audio/mixer.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client_base/log/vemba_log.h"
#include "platform/audio/mixer_layout.h"
#include "platform/audio/wave.h"

namespace zindrok::mixer {

namespace {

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

// One loaded ALSA simple mixer: its active elements and their layout as the
// wave-in destination.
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
        std::vector<MixerElement> described;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e != nullptr;
             e = snd_mixer_elem_next(e)) {
            if (!snd_mixer_selem_is_active(e)) continue;
            elems_.push_back(e);
            described.push_back(describe(e));
        }
        layout_.emplace(std::move(described));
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
    const MixerLayout& layout() const { return *layout_; }

    // Takes in what changed since the load or the last refresh (a level set
    // by another program); kError when the mixer is gone.
    uint32_t refresh() { return snd_mixer_handle_events(mixer_) < 0 ? kError : kOk; }

    // The control's values: one per item of the selector, else one.
    uint32_t values(uint32_t controlId, std::vector<uint32_t>* values) const {
        const std::optional<ControlTarget> t = layout_->target(controlId);
        if (!t) return kInvalidControl;
        snd_mixer_elem_t* e = elems_[t->element];
        int err = -1;
        switch (t->role) {
            case ControlRole::volume: {
                long v = 0;
                err = snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v);
                *values = {static_cast<uint32_t>(v < 0 ? 0 : v)};
                break;
            }
            case ControlRole::mute: {
                int on = 0;
                err = snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
                *values = {on ? 0u : 1u};  // muted when capture is switched off
                break;
            }
            case ControlRole::onOff: {
                int on = 0;
                err = snd_mixer_selem_has_capture_switch(e)
                          ? snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on)
                          : snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
                *values = {on ? 1u : 0u};
                break;
            }
            case ControlRole::mux: {
                unsigned item = 0;
                err = snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, &item);
                *values = layout_->muxValues(item);
                break;
            }
        }
        return err < 0 ? kError : kOk;
    }

    // The mute control and the selector are reported only: the capture
    // switch and the capture source are never written.
    uint32_t setValue(uint32_t controlId, uint32_t value) const {
        const std::optional<ControlTarget> t = layout_->target(controlId);
        if (!t) return kInvalidControl;
        snd_mixer_elem_t* e = elems_[t->element];
        int err = -1;
        if (t->role == ControlRole::volume) {
            err = snd_mixer_selem_set_capture_volume_all(e, static_cast<long>(value));
        } else if (t->role == ControlRole::onOff) {
            const int on = value != 0 ? 1 : 0;
            err = snd_mixer_selem_has_capture_switch(e)
                      ? snd_mixer_selem_set_capture_switch_all(e, on)
                      : snd_mixer_selem_set_playback_switch_all(e, on);
        } else {
            return kInvalidControl;
        }
        return err < 0 ? kError : kOk;
    }

  private:
    static MixerElement describe(snd_mixer_elem_t* e) {
        MixerElement d;
        d.name = snd_mixer_selem_get_name(e);
        d.captureVolume = snd_mixer_selem_has_capture_volume(e);
        if (d.captureVolume) snd_mixer_selem_get_capture_volume_range(e, &d.minimum, &d.maximum);
        d.captureSwitch = snd_mixer_selem_has_capture_switch(e);
        d.playbackVolume = snd_mixer_selem_has_playback_volume(e);
        d.playbackSwitch = snd_mixer_selem_has_playback_switch(e);
        if (snd_mixer_selem_is_enum_capture(e)) {
            const int items = snd_mixer_selem_get_enum_items(e);
            for (int i = 0; i < items; ++i) {
                char item[64] = {};
                if (snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof item,
                                                       item) < 0)
                    item[0] = 0;
                d.captureItems.emplace_back(item);
            }
        }
        return d;
    }

    std::string name_;
    std::string product_;
    snd_mixer_t* mixer_ = nullptr;
    std::vector<snd_mixer_elem_t*> elems_;  // parallel to the layout's elements
    std::optional<MixerLayout> layout_;
};

class AlsaHandle : public Handle {};

class AlsaMixerBackend : public Backend {
  public:
    // A scan begins here: it sees the mixers as they are now.
    uint32_t count() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            loaded_.clear();
        }
        return static_cast<uint32_t>(cards().size() + 1);
    }

    // The questions of one scan share one load of each mixer: a load can
    // take a round trip to a sound server per element, and the scan runs
    // when a call starts recording.
    uint32_t caps(uint32_t mixer, Caps* caps) override {
        return withLoaded(mixer, [&](View& view) {
            caps->productName = view.product();
            caps->destinations = 1;
            return kOk;
        });
    }

    uint32_t destination(uint32_t mixer, uint32_t index, Line* line) override {
        return withLoaded(mixer, [&](View& view) {
            if (index != 0) return kInvalidLine;
            *line = view.layout().destination();
            return kOk;
        });
    }

    uint32_t source(uint32_t mixer, uint32_t destination, uint32_t index, Line* line) override {
        if (destination != 0) return kInvalidLine;
        return withLoaded(mixer, [&](View& view) { return view.layout().source(index, line); });
    }

    uint32_t controls(uint32_t mixer, uint32_t lineId, std::vector<Control>* out) override {
        const uint32_t r = withLoaded(mixer, [&](View& view) {
            *out = view.layout().controls(lineId);
            return kOk;
        });
        return r == kOk && out->empty() ? kError : r;
    }

    uint32_t control(uint32_t mixer, uint32_t controlId, Control* control) override {
        return withLoaded(mixer, [&](View& view) {
            return view.layout().control(controlId, control) ? kOk : kInvalidControl;
        });
    }

    // The gain control reads and sets the level with every captured frame:
    // these two keep using the loaded mixer. A failing mixer is loaded again
    // once.
    uint32_t values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* values) override {
        return withLoaded(mixer, [&](View& view) {
            const uint32_t r = view.refresh();
            return r != kOk ? r : view.values(controlId, values);
        });
    }

    uint32_t setValue(uint32_t mixer, uint32_t controlId, uint32_t value) override {
        return withLoaded(mixer, [&](View& view) { return view.setValue(controlId, value); });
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
        {
            // A binding starts from the mixer as it is now.
            std::lock_guard<std::mutex> hold(lock_);
            loaded_.erase(mixer);
        }
        const uint32_t r = withLoaded(mixer, [](View&) { return kOk; });
        if (r != kOk) return r;
        *handle = new AlsaHandle;
        return kOk;
    }

  private:
    template <class Use>
    uint32_t withLoaded(uint32_t mixer, Use use) {
        std::lock_guard<std::mutex> hold(lock_);
        uint32_t r = kError;
        for (int attempt = 0; attempt < 2 && r == kError; ++attempt) {
            std::unique_ptr<View>& view = loaded_[mixer];
            if (!view) {
                auto fresh = std::make_unique<View>();
                r = fresh->load(mixer);
                if (r != kOk) {
                    loaded_.erase(mixer);
                    return r;
                }
                view = std::move(fresh);
            }
            r = use(*view);
            if (r == kError) loaded_.erase(mixer);
        }
        return r;
    }

    std::mutex lock_;
    std::map<uint32_t, std::unique_ptr<View>> loaded_;  // guarded by lock_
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
