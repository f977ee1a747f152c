#include "platform/audio/mixer_layout.h"

#include <cctype>

namespace zindrok::mixer {

namespace {

// Source lines of the selector's items: identifiers 1, 2, ...
constexpr uint32_t kFirstSourceLineId = 1;
// The microphone-less source component a selector item can be.
constexpr uint32_t kSourceLine = 0x1002;

bool names(const std::string& text, const char* word) {
    std::string lower;
    for (char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower.find(word) != std::string::npos;
}

bool isBoolean(const MixerElement& e) {
    return (e.captureSwitch || e.playbackSwitch) && !e.captureVolume && !e.playbackVolume &&
           e.captureItems.empty();
}

uint32_t clampBound(long v) { return v < 0 ? 0 : static_cast<uint32_t>(v); }

}  // namespace

MixerLayout::MixerLayout(std::vector<MixerElement> elements) : elements_(std::move(elements)) {
    for (size_t i = 0; i < elements_.size(); ++i) {
        const MixerElement& e = elements_[i];
        if (e.captureVolume &&
            (!volume_ || (e.name == "Capture" && elements_[*volume_].name != "Capture")))
            volume_ = i;
        if (!onOff_ && isBoolean(e) && (e.name == "Mic Boost" || e.name == "Auto Gain Control"))
            onOff_ = i;
        if (!mux_ && !e.captureItems.empty()) mux_ = i;
    }
}

uint32_t MixerLayout::controlId(size_t element, ControlRole role) {
    return static_cast<uint32_t>(element) * 4 + static_cast<uint32_t>(role) + 1;
}

uint32_t MixerLayout::lineCount() const {
    return 1 + (mux_ ? static_cast<uint32_t>(elements_[*mux_].captureItems.size()) : 1);
}

bool MixerLayout::control(uint32_t controlId, Control* control) const {
    for (uint32_t line = 0; line < lineCount(); ++line)
        for (const Control& c : controls(line))
            if (c.controlId == controlId) {
                *control = c;
                return true;
            }
    return false;
}

std::optional<ControlTarget> MixerLayout::target(uint32_t controlId) const {
    // Only identifiers that some line hands out.
    Control found;
    if (!control(controlId, &found)) return std::nullopt;
    return ControlTarget{(controlId - 1) / 4, static_cast<ControlRole>((controlId - 1) % 4)};
}

std::vector<Control> MixerLayout::lineControls(std::optional<size_t> volume,
                                               ControlRole onOffType) const {
    std::vector<Control> out;
    if (volume) {
        const MixerElement& e = elements_[*volume];
        out.push_back({controlId(*volume, ControlRole::volume), kControlVolume, e.name, 0,
                       clampBound(e.minimum), clampBound(e.maximum)});
        if (e.captureSwitch)
            out.push_back({controlId(*volume, ControlRole::mute), kControlMute, e.name, 0, 0, 1});
    }
    if (onOff_) {
        // Behind a selector the driver takes only an on/off type; on the
        // destination a plain boolean.
        const uint32_t type = onOffType == ControlRole::mux ? kControlOnOff : kControlBoolean;
        out.push_back(
            {controlId(*onOff_, ControlRole::onOff), type, elements_[*onOff_].name, 0, 0, 1});
    }
    return out;
}

std::optional<size_t> MixerLayout::sourceVolume(uint32_t item) const {
    const std::string& itemName = elements_[*mux_].captureItems[item];
    for (size_t i = 0; i < elements_.size(); ++i)
        if (elements_[i].captureVolume && elements_[i].name == itemName) return i;
    return volume_;
}

Line MixerLayout::destination() const {
    if (mux_) {
        const auto items = static_cast<uint32_t>(elements_[*mux_].captureItems.size());
        return {kDestinationLineId, kLineActive, kDestinationWaveIn, items, 1};
    }
    // Without a capture volume there is nothing to record from.
    return {kDestinationLineId, volume_ ? kLineActive : 0u, kDestinationWaveIn, 1,
            static_cast<uint32_t>(controls(kDestinationLineId).size())};
}

uint32_t MixerLayout::source(uint32_t index, Line* line) const {
    if (!mux_) {
        if (index != 0) return kInvalidLine;
        *line = {kFirstSourceLineId, kLineActive, kSourceMicrophone, 0, 0};
        return kOk;
    }
    const std::vector<std::string>& items = elements_[*mux_].captureItems;
    if (index >= items.size()) return kInvalidLine;
    const uint32_t lineId = kFirstSourceLineId + index;
    *line = {lineId, kLineActive, names(items[index], "mic") ? kSourceMicrophone : kSourceLine, 0,
             static_cast<uint32_t>(controls(lineId).size())};
    return kOk;
}

std::vector<Control> MixerLayout::controls(uint32_t lineId) const {
    if (lineId == kDestinationLineId) {
        if (!mux_) return lineControls(volume_, ControlRole::onOff);
        const MixerElement& e = elements_[*mux_];
        return {{controlId(*mux_, ControlRole::mux), kControlMux, e.name,
                 static_cast<uint32_t>(e.captureItems.size()), 0, 1}};
    }
    if (!mux_ || lineId < kFirstSourceLineId ||
        lineId - kFirstSourceLineId >= elements_[*mux_].captureItems.size())
        return {};
    return lineControls(sourceVolume(lineId - kFirstSourceLineId), ControlRole::mux);
}

std::vector<uint32_t> MixerLayout::muxValues(unsigned selectedItem) const {
    if (!mux_) return {};
    const size_t n = elements_[*mux_].captureItems.size();
    std::vector<uint32_t> values(n, 0);
    if (selectedItem < n) values[n - 1 - selectedItem] = 1;
    return values;
}

}  // namespace zindrok::mixer
