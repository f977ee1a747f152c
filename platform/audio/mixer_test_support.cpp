#include "platform/audio/mixer_test_support.h"

namespace zindrok::mixer_test {

class ScriptedMixerBackend::ScriptedHandle : public mixer::Handle {
  public:
    explicit ScriptedHandle(ScriptedMixerBackend& owner) : owner_(owner) {}
    ~ScriptedHandle() override {
        std::lock_guard<std::mutex> l(owner_.m_);
        --owner_.open_;
    }

  private:
    ScriptedMixerBackend& owner_;
};

ScriptedMixerBackend::ScriptedMixerBackend() { mixer::setBackend(this); }
ScriptedMixerBackend::~ScriptedMixerBackend() { mixer::setBackend(nullptr); }

uint32_t ScriptedMixerBackend::value(uint32_t mixer, uint32_t controlId) {
    std::lock_guard<std::mutex> l(m_);
    const auto& values = mixers.at(mixer).values[controlId];
    return values.empty() ? 0 : values[0];
}

void ScriptedMixerBackend::setValue(uint32_t mixer, uint32_t controlId,
                                    std::vector<uint32_t> values) {
    std::lock_guard<std::mutex> l(m_);
    mixers.at(mixer).values[controlId] = std::move(values);
}

std::vector<Write> ScriptedMixerBackend::writes() {
    std::lock_guard<std::mutex> l(m_);
    return writes_;
}

int ScriptedMixerBackend::openMixers() {
    std::lock_guard<std::mutex> l(m_);
    return open_;
}

uint32_t ScriptedMixerBackend::count() {
    std::lock_guard<std::mutex> l(m_);
    return reportedCount != UINT32_MAX ? reportedCount : static_cast<uint32_t>(mixers.size());
}

uint32_t ScriptedMixerBackend::caps(uint32_t mixer, mixer::Caps* caps) {
    std::lock_guard<std::mutex> l(m_);
    if (mixer >= mixers.size()) return mixer::kBadDeviceId;
    const ScriptedMixer& m = mixers[mixer];
    if (m.capsFails) return mixer::kError;
    *caps = m.caps;
    caps->destinations = static_cast<uint32_t>(m.destinations.size());
    return mixer::kOk;
}

uint32_t ScriptedMixerBackend::destination(uint32_t mixer, uint32_t index, mixer::Line* line) {
    std::lock_guard<std::mutex> l(m_);
    if (mixer >= mixers.size()) return mixer::kBadDeviceId;
    const auto& list = mixers[mixer].destinations;
    if (index >= list.size() || list[index].fails) return mixer::kInvalidLine;
    *line = list[index].line;
    line->controls = static_cast<uint32_t>(list[index].controls.size());
    return mixer::kOk;
}

uint32_t ScriptedMixerBackend::source(uint32_t mixer, uint32_t destination, uint32_t index,
                                      mixer::Line* line) {
    std::lock_guard<std::mutex> l(m_);
    if (mixer >= mixers.size()) return mixer::kBadDeviceId;
    const auto& list = mixers[mixer].destinations;
    if (destination >= list.size()) return mixer::kInvalidLine;
    const auto& sources = list[destination].sources;
    if (index >= sources.size() || sources[index].fails) return mixer::kInvalidLine;
    *line = sources[index].line;
    line->controls = static_cast<uint32_t>(sources[index].controls.size());
    return mixer::kOk;
}

const std::vector<mixer::Control>* ScriptedMixerBackend::lineControls(uint32_t mixer,
                                                                      uint32_t lineId) {
    if (mixer >= mixers.size()) return nullptr;
    for (const auto& d : mixers[mixer].destinations) {
        if (d.line.lineId == lineId) return &d.controls;
        for (const auto& s : d.sources)
            if (s.line.lineId == lineId) return &s.controls;
    }
    return nullptr;
}

uint32_t ScriptedMixerBackend::controls(uint32_t mixer, uint32_t lineId,
                                        std::vector<mixer::Control>* controls) {
    std::lock_guard<std::mutex> l(m_);
    const auto* list = lineControls(mixer, lineId);
    if (list == nullptr || list->empty()) return mixer::kError;
    *controls = *list;
    return mixer::kOk;
}

uint32_t ScriptedMixerBackend::control(uint32_t mixer, uint32_t controlId,
                                       mixer::Control* control) {
    std::lock_guard<std::mutex> l(m_);
    if (mixer >= mixers.size()) return mixer::kBadDeviceId;
    if (mixers[mixer].failingReads.count(controlId) != 0) return mixer::kError;
    for (const auto& d : mixers[mixer].destinations) {
        for (const auto& c : d.controls) {
            if (c.controlId == controlId) {
                *control = c;
                return mixer::kOk;
            }
        }
        for (const auto& s : d.sources) {
            for (const auto& c : s.controls) {
                if (c.controlId == controlId) {
                    *control = c;
                    return mixer::kOk;
                }
            }
        }
    }
    return mixer::kInvalidControl;
}

uint32_t ScriptedMixerBackend::values(uint32_t mixer, uint32_t controlId,
                                      std::vector<uint32_t>* values) {
    std::lock_guard<std::mutex> l(m_);
    if (mixer >= mixers.size()) return mixer::kBadDeviceId;
    ScriptedMixer& m = mixers[mixer];
    if (m.failingReads.count(controlId) != 0) return mixer::kError;
    auto it = m.values.find(controlId);
    if (it == m.values.end()) return mixer::kInvalidControl;
    *values = it->second;
    return mixer::kOk;
}

uint32_t ScriptedMixerBackend::setValue(uint32_t mixer, uint32_t controlId, uint32_t value) {
    std::lock_guard<std::mutex> l(m_);
    if (mixer >= mixers.size()) return mixer::kBadDeviceId;
    ScriptedMixer& m = mixers[mixer];
    if (m.failingWrites.count(controlId) != 0) return mixer::kError;
    m.values[controlId] = {value};
    writes_.push_back({mixer, controlId, value});
    return mixer::kOk;
}

uint32_t ScriptedMixerBackend::mixerOfWaveIn(wave::Device*, uint32_t* mixer) {
    std::lock_guard<std::mutex> l(m_);
    if (waveInResult != mixer::kOk) return waveInResult;
    *mixer = waveInMixer;
    return mixer::kOk;
}

uint32_t ScriptedMixerBackend::open(uint32_t mixer, mixer::Handle** handle) {
    std::lock_guard<std::mutex> l(m_);
    if (mixer >= mixers.size()) return mixer::kBadDeviceId;
    if (mixers[mixer].openFails) return mixer::kError;
    ++open_;
    *handle = new ScriptedHandle(*this);
    return mixer::kOk;
}

}  // namespace zindrok::mixer_test
