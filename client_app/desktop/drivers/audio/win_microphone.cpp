#include "client_app/desktop/drivers/audio/win_microphone.h"

#include <cinttypes>
#include <cstdio>

#include "client_base/log/vemba_log.h"

namespace zindrok::audio {

namespace {

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void sayError(const char* call, uint32_t err) {
    std::printf("WinMicrophone - %s failed err=%u\n", call, err);
    std::fflush(stdout);
}

constexpr const char* kDestinationCall = "mixerGetLineInfo(MIXER_GETLINEINFOF_DESTINATION)";
constexpr const char* kSourceCall = "mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE)";
constexpr const char* kAllControlsCall = "mixerGetLineControls(MIXER_GETLINECONTROLSF_ALL)";
constexpr const char* kOneControlCall = "mixerGetLineControls(MIXER_GETLINECONTROLSF_ONEBYID)";
constexpr const char* kReadCall = "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE)";
constexpr const char* kWriteCall = "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE)";

bool usable(const mixer::Line& line) {
    return (line.flags & mixer::kLineDisconnected) == 0 && (line.flags & mixer::kLineActive) != 0;
}

// All controls of a line, at most the first kMaxControls of them.
bool readControls(uint32_t id, const mixer::Line& line, std::vector<mixer::Control>* controls) {
    controls->clear();
    if (line.controls == 0) return false;
    const uint32_t r = mixer::backend().controls(id, line.lineId, controls);
    if (r != mixer::kOk) {
        sayError(kAllControlsCall, r);
        return false;
    }
    if (controls->size() > WinMicrophone::kMaxControls) {
        ZK_LOG_WARN(acapture, "mixer %u line %u: %zu controls, the first %zu are used", id,
                    line.lineId, controls->size(), WinMicrophone::kMaxControls);
        controls->resize(WinMicrophone::kMaxControls);
    }
    return true;
}

}  // namespace

WinMicrophone::WinMicrophone() : lock_("WinMicrophone", true) {}

WinMicrophone::~WinMicrophone() { uninit(); }

bool WinMicrophone::init(void*) {
    pr::scoped_lock l(lock_);
    return scan();
}

void WinMicrophone::uninit() {
    pr::scoped_lock l(lock_);
    restoreAndClose();
    clearTable();
    enumerated_ = false;
}

void WinMicrophone::clearTable() { table_.fill(MixerMicrophoneState{}); }

MixerMicrophoneState WinMicrophone::mixerState(uint32_t mixer) {
    pr::scoped_lock l(lock_);
    return mixer < kMaxMixers ? table_[mixer] : MixerMicrophoneState{};
}

bool WinMicrophone::scan() {
    if (enumerated_) return true;
    const uint32_t count = mixer::backend().count();
    std::printf("WinMicrophone has found %u mixers\n", count);
    std::fflush(stdout);
    if (count > kMaxMixers) return false;
    clearTable();
    for (uint32_t id = 0; id < count; ++id) {
        mixer::Caps caps;
        if (mixer::backend().caps(id, &caps) != mixer::kOk) continue;
        std::printf("WinMicrophone - Device ID: %s\n", caps.productName.c_str());
        std::printf("WinMicrophone - This mixer has %u destination lines\n", caps.destinations);
        std::fflush(stdout);
        MixerMicrophoneState& state = table_[id];
        bool failed = false;
        scanDestinations(id, state, caps.destinations, &failed);
        if (failed) return false;
        if (!state.microphoneValid) {
            std::printf(
                "WinMicrophone - unable to find a valid microphone destination line for mixer "
                "%u\n",
                id);
            std::fflush(stdout);
        }
    }
    for (const MixerMicrophoneState& state : table_) {
        if (state.microphoneValid) {
            enumerated_ = true;
            return true;
        }
    }
    say("WinMicrophone - failed to locate any valid microphone line\n");
    return false;
}

void WinMicrophone::scanDestinations(uint32_t id, MixerMicrophoneState& state,
                                     uint32_t destinations, bool* failed) {
    mixer::Backend& b = mixer::backend();
    for (uint32_t d = 0; d < destinations; ++d) {
        mixer::Line line;
        const uint32_t r = b.destination(id, d, &line);
        if (r != mixer::kOk) {
            sayError(kDestinationCall, r);
            continue;
        }
        if (line.connections == 0 || !usable(line) ||
            line.componentType != mixer::kDestinationWaveIn)
            continue;
        state.lineId = line.lineId;
        state.microphoneValid = true;
        std::vector<mixer::Control> controls;
        readControls(id, line, &controls);

        if (controls.size() == 1 && controls[0].type == mixer::kControlMux) {
            // The selector's items are listed last source first.
            const mixer::Control& mux = controls[0];
            const uint32_t n = mux.items;
            bool found = false;
            uint32_t selected = 0;
            if (n <= kMaxControls) {
                std::vector<uint32_t> values;
                const uint32_t vr = b.values(id, mux.controlId, &values);
                if (vr != mixer::kOk) {
                    sayError(kReadCall, vr);
                } else if (values.size() >= n && n > 0) {
                    uint32_t first = 0;
                    for (uint32_t i = 0; i < n; ++i) {
                        if (values[i] > 0) {
                            first = i;
                            break;
                        }
                    }
                    selected = n - 1 - first;
                    found = true;
                }
            }
            if (!found) {
                say("WinMicrophone - failed to detect which source to control\n");
                return;
            }
            mixer::Line source;
            const uint32_t sr = b.source(id, d, selected, &source);
            if (sr != mixer::kOk) {
                sayError(kSourceCall, sr);
                *failed = true;
                return;
            }
            if (source.controls == 0 || !usable(source)) continue;
            if (source.componentType != mixer::kSourceMicrophone)
                say("WinMicrophone - the selected (to be controlled) source is not a microphone "
                    "type\n");
            std::vector<mixer::Control> sourceControls;
            readControls(id, source, &sourceControls);
            std::printf("WinMicrophone - MUX selection is %u0,%u\n", selected, n - 1);
            std::fflush(stdout);
            recordControls(sourceControls, state, false);
            return;
        }
        if (line.connections == 1) {
            mixer::Line source;
            const uint32_t sr = b.source(id, d, 0, &source);
            if (sr != mixer::kOk) sayError(kSourceCall, sr);
            const bool microphone =
                sr == mixer::kOk && source.componentType == mixer::kSourceMicrophone;
            if (microphone && source.controls > 0)
                say("WinMicrophone - microphone source controls will not be controlled\n");
            else if (microphone)
                say("WinMicrophone - microphone source has no controls => use master controls "
                    "instead\n");
            else
                say("WinMicrophone - the connected (to be controlled) source is not a microphone "
                    "type\n");
            recordControls(controls, state, true);
            return;
        }
        say("WinMicrophone - failed to locate valid microphone controls for this mixer\n");
        return;
    }
}

void WinMicrophone::recordControls(const std::vector<mixer::Control>& controls,
                                   MixerMicrophoneState& state, bool takeBoolean) {
    for (const mixer::Control& c : controls) {
        if (c.type == mixer::kControlVolume) {
            state.volumeControlId = c.controlId;
            state.volumeValid = true;
            std::printf("WinMicrophone - found volume control name: %s ID: %u\n", c.name.c_str(),
                        c.controlId);
        } else if (c.type == mixer::kControlMute) {
            state.muteControlId = c.controlId;
            state.muteValid = true;
            std::printf("WinMicrophone - found mute control name: %s ID: %u\n", c.name.c_str(),
                        c.controlId);
        } else if (c.type == mixer::kControlOnOff || c.type == mixer::kControlLoudness ||
                   (takeBoolean && c.type == mixer::kControlBoolean)) {
            state.onOffControlId = c.controlId;
            state.onOffValid = true;
            if (takeBoolean)
                std::printf("WinMicrophone - found on/off control name: %s ID: %u\n",
                            c.name.c_str(), c.controlId);
            else
                std::printf("WinMicrophone - found on/off control name: %sID:%u\n", c.name.c_str(),
                            c.controlId);
        }
    }
    std::fflush(stdout);
}

bool WinMicrophone::bindToWaveIn(wave::Device* device) {
    pr::scoped_lock l(lock_);
    if (!enumerated_) scan();
    // A new bind puts the previous mixer back the way it was found.
    restoreAndClose();
    uint32_t id = 0;
    const uint32_t r = mixer::backend().mixerOfWaveIn(device, &id);
    if (r != mixer::kOk) {
        sayError("mixerGetID(MIXER_OBJECTF_HWAVEIN)", r);
        id = 0;
    }
    if (id >= kMaxMixers || !table_[id].microphoneValid) {
        say("WinMicrophone - it is not possible to control the microphone volume for this mixer "
            "device\n");
        return false;
    }
    mixer::Handle* handle = nullptr;
    const uint32_t orr = mixer::backend().open(id, &handle);
    if (orr != mixer::kOk) {
        std::printf("WinMicrophone - mixerOpen() failed err=%u", orr);
        std::fflush(stdout);
        handle = nullptr;
    }
    handle_ = handle;
    selected_ = id;
    if (handle_ == nullptr) return false;
    open_ = true;

    MixerMicrophoneState& state = table_[id];
    state.maximum = 0xFFFF;
    state.minimum = 0;
    if (state.volumeValid) {
        mixer::Control control;
        const uint32_t cr = mixer::backend().control(id, state.volumeControlId, &control);
        if (cr != mixer::kOk) {
            sayError(kOneControlCall, cr);
        } else {
            state.maximum = control.maximum;
            state.minimum = control.minimum;
        }
    }
    state.savedLevel = getVolume();
    state.savedOnOffRead = state.onOffValid && readOnOff(&state.savedOnOff);
    if (state.onOffValid) writeOnOff(false);
    say("WinMicrophone - the input mixer device is now open \n");
    return true;
}

void WinMicrophone::restoreAndClose() {
    if (!open_) return;
    MixerMicrophoneState& state = table_[selected_];
    // Only what the bind could read is put back: a failed read must not
    // leave the microphone at its minimum.
    if (state.volumeValid && state.savedLevel >= 0) setVolume(state.savedLevel);
    if (state.onOffValid && state.savedOnOffRead) writeOnOff(state.savedOnOff);
    mixer::close(handle_);
    handle_ = nullptr;
    open_ = false;
}

int WinMicrophone::setVolume(int level) {
    pr::scoped_lock l(lock_);
    const MixerMicrophoneState& state = table_[selected_];
    if (!open_ || !state.volumeValid) return 0;
    auto raw = static_cast<int64_t>(
        static_cast<double>(static_cast<int64_t>(level) * static_cast<int64_t>(state.maximum)) /
        255.0);
    if (raw > static_cast<int64_t>(state.maximum)) raw = state.maximum;
    if (raw < static_cast<int64_t>(state.minimum)) raw = state.minimum;
    const uint32_t r =
        mixer::backend().setValue(selected_, state.volumeControlId, static_cast<uint32_t>(raw));
    if (r != mixer::kOk) {
        sayError(kWriteCall, r);
        return -1;
    }
    return 1;
}

int WinMicrophone::getVolume() {
    pr::scoped_lock l(lock_);
    const MixerMicrophoneState& state = table_[selected_];
    if (!open_ || !state.volumeValid) return -1;
    std::vector<uint32_t> values;
    const uint32_t r = mixer::backend().values(selected_, state.volumeControlId, &values);
    if (r != mixer::kOk || values.empty()) {
        sayError(kReadCall, r != mixer::kOk ? r : mixer::kError);
        return -1;
    }
    if (state.maximum == 0) return 0;
    const double level = static_cast<double>(values[0]) * 255.0 / state.maximum;
    if (level >= 255.0) return 255;
    return static_cast<int>(level);
}

bool WinMicrophone::readOnOff(bool* on) {
    const MixerMicrophoneState& state = table_[selected_];
    std::vector<uint32_t> values;
    const uint32_t r = mixer::backend().values(selected_, state.onOffControlId, &values);
    if (r != mixer::kOk || values.empty()) {
        sayError(kReadCall, r != mixer::kOk ? r : mixer::kError);
        return false;
    }
    *on = values[0] != 0;
    return true;
}

bool WinMicrophone::writeOnOff(bool on) {
    const MixerMicrophoneState& state = table_[selected_];
    const uint32_t r = mixer::backend().setValue(selected_, state.onOffControlId, on ? 1 : 0);
    if (r != mixer::kOk) {
        sayError(kWriteCall, r);
        return false;
    }
    return true;
}

}  // namespace zindrok::audio
