// The recorder and player drivers: the device chosen from the desktop
// settings, the settings page's device operations, and start and stop.
#include <gtest/gtest.h>

#include "client_app/desktop/drivers/audio/audio_test_support.h"
#include "client_app/desktop/drivers/audio/device_choice.h"
#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "platform/audio/wave_test_support.h"

namespace zindrok::audio {
namespace {

using audio_test::CallbackRecord;
using audio_test::voipFormat;
using vemba_pc::DesktopConfig;
using wave::Direction;
using Lines = std::vector<std::string>;

class AudioDriversTest : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        backend_.setDevices(Direction::capture, {"Mic A", "Mic B", "Mic C"});
        backend_.setDevices(Direction::playback, {"Speaker A", "Speaker B", "Speaker C"});
    }
    // The device the next start opens: "in 1" or "in -1" (the default).
    std::string openedBy(Recorder& r) {
        CallbackRecord record;
        PcmFormat f = voipFormat(16000);
        EXPECT_TRUE(r.init(&f, &CallbackRecord::call, &record));
        EXPECT_TRUE(r.start());
        r.stop();
        return lastOpen();
    }
    std::string openedBy(Player& p) {
        CallbackRecord record;
        PcmFormat f = voipFormat(16000);
        EXPECT_TRUE(p.init(&f, &CallbackRecord::call, &record));
        EXPECT_TRUE(p.start());
        p.stop();
        return lastOpen();
    }
    std::string lastOpen() {
        Lines log = backend_.log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->rfind("open ", 0) == 0 && it->find(" 30") != std::string::npos)
                return it->substr(5, it->rfind(' ') - 5);
        return "none";
    }

    wave_test::ScriptedBackend backend_;
};

TEST_F(AudioDriversTest, TheRecorderTakesTheStoredDeviceOnlyUnderItsName) {
    struct Case {
        int storedId;  // -2: nothing stored
        const char* storedName;
        const char* opened;
        int current;
    };
    const Case cases[] = {
        {-2, "", "in 0", 0},  // nothing stored: device 0 by number
        {1, "Mic B", "in 1", 1},
        {1, "Old Mic", "in -1", 0},  // another microphone on that number: the default
        {5, "Mic B", "in -1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        DesktopConfig::instance().reset();
        if (c.storedId != -2)
            DesktopConfig::instance().set_device(DesktopConfig::kAudioInput, c.storedId,
                                                 QString::fromUtf8(c.storedName));
        WinRecorder recorder;
        EXPECT_EQ(recorder.getDriverType(), driver::kRecorder);
        int number = -1;
        QString name;
        EXPECT_TRUE(recorder.currentDevice(&number, &name));
        EXPECT_EQ(number, c.current);
        EXPECT_EQ(name, QString("Mic %1").arg(QChar('A' + c.current)));
        EXPECT_EQ(openedBy(recorder), c.opened);
    }
}

TEST_F(AudioDriversTest, ThePlayerHasNoFallbackToDeviceZero) {
    struct Case {
        int storedId;
        const char* storedName;
        const char* opened;
        int current;
    };
    const Case cases[] = {
        {-2, "", "out -1", 0},
        {1, "Speaker B", "out 1", 1},  // not the last entry
        {1, "Speaker C", "out -1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        DesktopConfig::instance().reset();
        if (c.storedId != -2)
            DesktopConfig::instance().set_device(DesktopConfig::kAudioOutput, c.storedId,
                                                 QString::fromUtf8(c.storedName));
        WinPlayer player;
        EXPECT_EQ(player.getDriverType(), driver::kPlayer);
        int number = -1;
        QString name;
        EXPECT_TRUE(player.currentDevice(&number, &name));
        EXPECT_EQ(number, c.current);
        EXPECT_EQ(openedBy(player), c.opened);
    }
}

TEST_F(AudioDriversTest, WithoutDevicesNothingIsListedOrSelected) {
    backend_.setDevices(Direction::capture, {});
    backend_.setDevices(Direction::playback, {});
    WinRecorder recorder;
    WinPlayer player;
    QStringList list;
    EXPECT_FALSE(recorder.getDeviceList(&list));
    EXPECT_FALSE(player.getDeviceList(&list));
    EXPECT_TRUE(list.isEmpty());
    int number = 7;
    QString name = "kept";
    EXPECT_FALSE(recorder.currentDevice(&number, &name));
    EXPECT_EQ(number, 7);
    EXPECT_EQ(name, "kept");
    EXPECT_FALSE(recorder.selectDevice(0, "Mic A"));
    EXPECT_EQ(openedBy(recorder), "in -1");
}

TEST_F(AudioDriversTest, TheSettingsPageListsAndSelectsByIndexAndName) {
    WinRecorder recorder;
    WinPlayer player;
    QStringList list;
    ASSERT_TRUE(player.getDeviceList(&list));
    EXPECT_EQ(list, (QStringList{"Speaker A", "Speaker B", "Speaker C"}));
    EXPECT_FALSE(player.selectDevice(3, "Speaker C"));
    EXPECT_FALSE(player.selectDevice(2, "Speaker B"));
    EXPECT_EQ(openedBy(player), "out -1");
    EXPECT_TRUE(player.selectDevice(2, "Speaker C"));
    EXPECT_EQ(openedBy(player), "out 2");
    int number = -1;
    QString name;
    EXPECT_TRUE(player.currentDevice(&number, &name));
    EXPECT_EQ(number, 2);
    EXPECT_EQ(name, "Speaker C");

    EXPECT_TRUE(recorder.selectDevice(1, "Mic B"));
    EXPECT_EQ(openedBy(recorder), "in 1");
}

// A sound server's devices come and go (a headset unplugged): the chosen one
// plays while it is there, wherever it moved; once gone the default plays,
// never the device that took its number. The settings page is told the same:
// the chosen device where it is now, or none once it is gone.
TEST_F(AudioDriversTest, AChosenDeviceThatWentAwayGivesWayToTheDefault) {
    struct Case {
        Direction direction;
        std::vector<std::string> before, after;
        const char* opened;
        int current;  // -1: no device reported
    };
    const Case cases[] = {
        {Direction::playback,
         {"Speaker A", "Headset", "Speaker C"},
         {"Speaker A", "Speaker C"},
         "out -1",
         -1},
        {Direction::playback, {"Speaker A", "Headset"}, {"Speaker A"}, "out -1", -1},
        {Direction::playback, {"Speaker A", "Headset"}, {"Speaker A", "Headset"}, "out 1", 1},
        {Direction::playback,
         {"Speaker A", "Headset"},
         {"USB", "Speaker A", "Headset"},
         "out 2",
         2},
        {Direction::capture, {"Mic A", "Headset", "Mic C"}, {"Mic A", "Mic C"}, "in -1", -1},
        {Direction::capture, {"Mic A", "Headset"}, {"Mic A"}, "in -1", -1},
        {Direction::capture, {"Mic A", "Headset"}, {"Headset", "Mic A"}, "in 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        backend_.setDevices(c.direction, c.before);
        WinRecorder recorder;
        WinPlayer player;
        const bool chosen = c.direction == Direction::playback
                                ? player.selectDevice(1, "Headset")
                                : recorder.selectDevice(1, "Headset");
        ASSERT_TRUE(chosen);
        backend_.setDevices(c.direction, c.after);
        EXPECT_EQ(c.direction == Direction::playback ? openedBy(player) : openedBy(recorder),
                  c.opened);
        int number = -1;
        QString name;
        const bool reported = c.direction == Direction::playback
                                  ? player.currentDevice(&number, &name)
                                  : recorder.currentDevice(&number, &name);
        EXPECT_EQ(reported ? number : -1, c.current);
        if (reported) {
            EXPECT_EQ(name, "Headset");
        }
    }
}

TEST_F(AudioDriversTest, NamesMatchOnTheirFirstThirtyTwoBytes) {
    const QString base = QString(32, 'x');
    EXPECT_TRUE(deviceNamesMatch(base + "tail one", base + "tail two"));
    EXPECT_FALSE(deviceNamesMatch(QString(31, 'x') + "a", QString(31, 'x') + "b"));
    EXPECT_TRUE(deviceNamesMatch(QString::fromUtf8("Mikrofon (USB) \xc3\xa4"),
                                 QString::fromUtf8("Mikrofon (USB) \xc3\xa4")));
    EXPECT_FALSE(deviceNamesMatch("Mic", "Mic A"));
}

TEST_F(AudioDriversTest, StartAndStopFollowTheStartedFlag) {
    WinRecorder recorder;
    CallbackRecord record;
    PcmFormat f = voipFormat(8000);
    EXPECT_FALSE(recorder.start());  // before init
    recorder.stop();                 // before start: nothing
    EXPECT_TRUE(backend_.log().empty());
    ASSERT_TRUE(recorder.init(&f, &CallbackRecord::call, &record));
    EXPECT_TRUE(recorder.start());
    EXPECT_TRUE(recorder.isStarted());
    EXPECT_FALSE(recorder.start());
    recorder.stop();
    EXPECT_FALSE(recorder.isStarted());
    const size_t mark = backend_.log().size();
    recorder.uninit();
    EXPECT_EQ(backend_.log().size(), mark);

    // A device that does not open: start still says yes, and tries again.
    backend_.openResult = [](Direction, uint32_t, uint32_t flags) {
        return (flags & wave::kFormatQuery) ? wave::kOk : wave::kAllocated;
    };
    EXPECT_TRUE(recorder.start());
    EXPECT_FALSE(recorder.isStarted());
    const size_t opens = backend_.log().size();
    EXPECT_TRUE(recorder.start());
    EXPECT_GT(backend_.log().size(), opens);
    backend_.openResult = nullptr;
    EXPECT_TRUE(recorder.start());
    EXPECT_TRUE(recorder.isStarted());

    WinPlayer player;
    EXPECT_FALSE(player.init(&f, nullptr, nullptr));
    EXPECT_FALSE(player.start());
    ASSERT_TRUE(player.init(&f, &CallbackRecord::call, &record));
    EXPECT_TRUE(player.start());
    EXPECT_FALSE(player.start());
    player.stop();
    EXPECT_FALSE(player.isStarted());
    recorder.stop();
}

}  // namespace
}  // namespace zindrok::audio
