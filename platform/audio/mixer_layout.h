// How the elements of one ALSA simple mixer make up the mixer model's wave-in
// destination. Without a capture-source enumeration the destination carries
// the capture volume, its capture switch (the mute control) and a boost or
// gain-control switch (a boolean on/off control) and has one source, the
// microphone. With one (a "Capture Source" or "Input Source" selector) the
// destination's only control is that selector (MUX) and each of its items is
// a source line with the volume of the element named like the item (else the
// common capture volume), that element's capture switch and the boost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/mixer.h"

namespace zindrok::mixer {

// What the layout needs of one active simple-mixer element.
struct MixerElement {
    std::string name;
    bool captureVolume = false;
    long minimum = 0;  // of the capture volume
    long maximum = 0;
    bool captureSwitch = false;
    bool playbackVolume = false;
    bool playbackSwitch = false;
    // Non-empty for a capture-source enumeration: its item names.
    std::vector<std::string> captureItems;
};

// What a control identifier stands for.
enum class ControlRole { volume, mute, onOff, mux };
struct ControlTarget {
    size_t element;  // index into the elements
    ControlRole role;
};

class MixerLayout {
  public:
    static constexpr uint32_t kDestinationLineId = 0;

    explicit MixerLayout(std::vector<MixerElement> elements);

    Line destination() const;
    // kOk, or kInvalidLine for an index past the sources.
    uint32_t source(uint32_t index, Line* line) const;
    // The controls of a line; empty for a line without any.
    std::vector<Control> controls(uint32_t lineId) const;
    // The control of that identifier on any line; false when none has it.
    bool control(uint32_t controlId, Control* control) const;
    std::optional<ControlTarget> target(uint32_t controlId) const;
    // The selector's values for `selectedItem`: one per item, listed last
    // source first, 1 for the selected one.
    std::vector<uint32_t> muxValues(unsigned selectedItem) const;

    bool hasMux() const { return mux_.has_value(); }

  private:
    static uint32_t controlId(size_t element, ControlRole role);
    uint32_t lineCount() const;
    std::vector<Control> lineControls(std::optional<size_t> volume, ControlRole onOffType) const;
    std::optional<size_t> sourceVolume(uint32_t item) const;

    std::vector<MixerElement> elements_;
    std::optional<size_t> volume_;  // the common capture volume
    std::optional<size_t> onOff_;   // boost or gain control
    std::optional<size_t> mux_;     // capture-source enumeration
};

}  // namespace zindrok::mixer
