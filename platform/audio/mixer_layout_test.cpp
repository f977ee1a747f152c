// The wave-in destination as ALSA simple-mixer elements make it up: the
// direct case (capture volume, its switch as mute, the boost as a boolean),
// and the capture-source selector (MUX) with one source line per item.
#include "platform/audio/mixer_layout.h"

#include <gtest/gtest.h>

namespace zindrok::mixer {
namespace {

MixerElement volume(const std::string& name, long min, long max, bool captureSwitch = true) {
    MixerElement e;
    e.name = name;
    e.captureVolume = true;
    e.minimum = min;
    e.maximum = max;
    e.captureSwitch = captureSwitch;
    return e;
}
MixerElement boolean(const std::string& name) {
    MixerElement e;
    e.name = name;
    e.captureSwitch = true;
    return e;
}
MixerElement selector(std::vector<std::string> items) {
    MixerElement e;
    e.name = "Capture Source";
    e.captureItems = std::move(items);
    return e;
}
MixerElement playback(const std::string& name) {
    MixerElement e;
    e.name = name;
    e.playbackVolume = true;
    e.playbackSwitch = true;
    return e;
}

TEST(MixerLayoutTest, DirectCaseCarriesVolumeMuteAndBoostOnTheDestination) {
    // "Capture" wins over an earlier capture volume; the playback-only and
    // other boolean elements are not controls.
    const MixerLayout layout({playback("Master"), volume("Digital", 0, 120), boolean("Loopback"),
                              volume("Capture", 0, 63), boolean("Mic Boost")});
    EXPECT_FALSE(layout.hasMux());
    const Line d = layout.destination();
    EXPECT_EQ(d.componentType, kDestinationWaveIn);
    EXPECT_EQ(d.flags, kLineActive);
    EXPECT_EQ(d.connections, 1u);
    const std::vector<Control> c = layout.controls(d.lineId);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(d.controls, 3u);
    EXPECT_EQ(c[0].type, kControlVolume);
    EXPECT_EQ(c[0].name, "Capture");
    EXPECT_EQ(c[0].maximum, 63u);
    EXPECT_EQ(c[1].type, kControlMute);
    EXPECT_EQ(c[2].type, kControlBoolean);
    EXPECT_EQ(c[2].name, "Mic Boost");
    EXPECT_EQ(layout.target(c[0].controlId)->element, 3u);
    EXPECT_EQ(layout.target(c[0].controlId)->role, ControlRole::volume);
    EXPECT_EQ(layout.target(c[2].controlId)->element, 4u);
    EXPECT_EQ(layout.target(c[2].controlId)->role, ControlRole::onOff);

    Line s;
    ASSERT_EQ(layout.source(0, &s), kOk);
    EXPECT_EQ(s.componentType, kSourceMicrophone);
    EXPECT_EQ(s.controls, 0u);  // the destination's controls are used
    EXPECT_EQ(layout.source(1, &s), kInvalidLine);
}

TEST(MixerLayoutTest, WithoutACaptureVolumeTheDestinationIsInactive) {
    const MixerLayout layout({playback("Master"), boolean("Mic Boost")});
    EXPECT_EQ(layout.destination().flags & kLineActive, 0u);
    Control c;
    EXPECT_FALSE(layout.control(1, &c));
    EXPECT_FALSE(layout.target(0));
    EXPECT_FALSE(layout.target(12345));
}

TEST(MixerLayoutTest, SelectorIsTheDestinationsOnlyControlAndItsItemsAreSources) {
    // An AC'97-like mixer: one capture volume for every source, a
    // per-source volume for one of them, and the boost.
    const MixerLayout layout({volume("Capture", 0, 15),
                              selector({"Mic", "Line", "Front Mic", "Mix"}),
                              volume("Front Mic", 0, 31, false), boolean("Mic Boost")});
    ASSERT_TRUE(layout.hasMux());
    const Line d = layout.destination();
    EXPECT_EQ(d.flags, kLineActive);
    EXPECT_EQ(d.connections, 4u);
    EXPECT_EQ(d.controls, 1u);
    const std::vector<Control> top = layout.controls(d.lineId);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].type, kControlMux);
    EXPECT_EQ(top[0].items, 4u);
    EXPECT_EQ(layout.target(top[0].controlId)->role, ControlRole::mux);

    // The values are listed last source first: the driver takes source
    // n - 1 - i for the first set value i.
    EXPECT_EQ(layout.muxValues(0), (std::vector<uint32_t>{0, 0, 0, 1}));
    EXPECT_EQ(layout.muxValues(2), (std::vector<uint32_t>{0, 1, 0, 0}));
    EXPECT_EQ(layout.muxValues(9), (std::vector<uint32_t>{0, 0, 0, 0}));

    struct Case {
        uint32_t item;
        uint32_t componentType;
        const char* volumeName;
        uint32_t maximum;
        size_t controls;  // volume, mute when it switches, on/off
    };
    const Case cases[] = {{0, kSourceMicrophone, "Capture", 15, 3},
                          {1, 0x1002, "Capture", 15, 3},
                          {2, kSourceMicrophone, "Front Mic", 31, 2},
                          {3, 0x1002, "Capture", 15, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.item);
        Line s;
        ASSERT_EQ(layout.source(k.item, &s), kOk);
        EXPECT_EQ(s.componentType, k.componentType);
        EXPECT_EQ(s.flags, kLineActive);
        const std::vector<Control> c = layout.controls(s.lineId);
        ASSERT_EQ(c.size(), k.controls);
        EXPECT_EQ(s.controls, k.controls);
        EXPECT_EQ(c[0].type, kControlVolume);
        EXPECT_EQ(c[0].name, k.volumeName);
        EXPECT_EQ(c[0].maximum, k.maximum);
        // Behind a selector the boost is an on/off control.
        EXPECT_EQ(c.back().type, kControlOnOff);
        Control again;
        ASSERT_TRUE(layout.control(c[0].controlId, &again));
        EXPECT_EQ(again.name, k.volumeName);
    }
    Line s;
    EXPECT_EQ(layout.source(4, &s), kInvalidLine);
    EXPECT_TRUE(layout.controls(99).empty());
}

}  // namespace
}  // namespace zindrok::mixer
