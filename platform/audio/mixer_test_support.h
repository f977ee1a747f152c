// A scripted mixer backend for the microphone driver's tests: mixers,
// destination and source lines and their controls as the test lays them out,
// control values the test sets and reads back, reads and writes that fail on
// demand, and a log of every write.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/audio/mixer.h"

namespace zindrok::mixer_test {

// A line's `controls` count is taken from its control list.
struct ScriptedSource {
    mixer::Line line;
    std::vector<mixer::Control> controls;
    bool fails = false;
};

struct ScriptedDestination {
    mixer::Line line;
    std::vector<mixer::Control> controls;
    std::vector<ScriptedSource> sources;
    bool fails = false;
};

struct ScriptedMixer {
    mixer::Caps caps;  // `destinations` is taken from the list below
    bool capsFails = false;
    bool openFails = false;
    std::vector<ScriptedDestination> destinations;
    std::map<uint32_t, std::vector<uint32_t>> values;  // by control identifier
    std::set<uint32_t> failingReads;
    std::set<uint32_t> failingWrites;
};

struct Write {
    uint32_t mixer;
    uint32_t controlId;
    uint32_t value;
    bool operator==(const Write&) const = default;
};

// Installs itself for its lifetime.
class ScriptedMixerBackend : public mixer::Backend {
  public:
    ScriptedMixerBackend();
    ~ScriptedMixerBackend() override;

    // Lay out before the driver scans; `count` may exceed the list.
    std::vector<ScriptedMixer> mixers;
    uint32_t reportedCount = UINT32_MAX;  // the list's size unless set
    uint32_t waveInMixer = 0;
    uint32_t waveInResult = mixer::kOk;

    uint32_t value(uint32_t mixer, uint32_t controlId);
    void setValue(uint32_t mixer, uint32_t controlId, std::vector<uint32_t> values);
    std::vector<Write> writes();
    int openMixers();

    uint32_t count() override;
    uint32_t caps(uint32_t mixer, mixer::Caps* caps) override;
    uint32_t destination(uint32_t mixer, uint32_t index, mixer::Line* line) override;
    uint32_t source(uint32_t mixer, uint32_t destination, uint32_t index,
                    mixer::Line* line) override;
    uint32_t controls(uint32_t mixer, uint32_t lineId,
                      std::vector<mixer::Control>* controls) override;
    uint32_t control(uint32_t mixer, uint32_t controlId, mixer::Control* control) override;
    uint32_t values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* values) override;
    uint32_t setValue(uint32_t mixer, uint32_t controlId, uint32_t value) override;
    uint32_t mixerOfWaveIn(wave::Device* device, uint32_t* mixer) override;
    uint32_t open(uint32_t mixer, mixer::Handle** handle) override;

  private:
    class ScriptedHandle;
    const std::vector<mixer::Control>* lineControls(uint32_t mixer, uint32_t lineId);

    std::mutex m_;
    std::vector<Write> writes_;
    int open_ = 0;
};

}  // namespace zindrok::mixer_test
