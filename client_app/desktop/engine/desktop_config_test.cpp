#include "client_app/desktop/engine/desktop_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "client_core/common/storage/local_storage_test_support.h"
#include "platform/desktop/autostart.h"

namespace zindrok::vemba_pc {
namespace {

namespace fs = std::filesystem;
using storage_test::readFile;
using storage_test::writeFile;

class DesktopConfigTest : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        fs::create_directories(folder_);  // so that a test can place a file first
    }
    std::string file() const { return folder_ + DesktopConfig::kFileName; }

    // xmllint's answer to an XPath expression on the settings file; fails
    // the test when the file is not well-formed XML.
    std::string xpath(const std::string& expression) const {
        std::string command = "xmllint --xpath '" + expression + "' '" + file() + "' 2>&1";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << command << ": " << out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    size_t kept_aside_files() const {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename().string().rfind("vcfg.xml.unreadable-", 0) == 0) ++count;
        return count;
    }
};

TEST_F(DesktopConfigTest, FirstRunAnswersEveryCallersDefaultAndWritesNothing) {
    DesktopConfig config;
    EXPECT_EQ(config.get_skin_id(-1), -1);
    EXPECT_EQ(config.get_msg_listen_port(-1), -1);
    EXPECT_TRUE(config.get_sound_effect(true));
    EXPECT_FALSE(config.get_mini_alert(false));
    EXPECT_EQ(config.get_contacts_toggle(1), 1);
    EXPECT_EQ(config.get_unread_missed_call(0), 0);
    EXPECT_EQ(config.get_next_check_update_time(0), 0);
    EXPECT_EQ(config.get_window_size(800, 600), QSize(800, 600));
    EXPECT_EQ(config.get_window_position(10, 20), QPoint(10, 20));
    EXPECT_EQ(config.get_device_id(DesktopConfig::kVideo, -1), -1);
    EXPECT_EQ(config.get_device_name(DesktopConfig::kAudioInput, ""), "");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DesktopConfigTest, EverySetterSavesAtOnceAndANewStoreReadsItBack) {
    {
        DesktopConfig config;
        config.set_skin_id(2);
        EXPECT_EQ(xpath("string(/vcfg/skin_id)"), "2");  // saved by the setter itself
        config.set_sound_effect(false);
        config.set_mini_alert(true);
        config.set_msg_listen_port(40123);
        config.set_unread_missed_call(4);
        config.set_poped_reverse_loopup_dialog(2);
        config.set_video_tips_num(1);
        config.set_sort_order(1);
        config.set_spinner_on_contacts(2);
        config.set_screen_height(1080);
        config.set_contacts_toggle(0);
        config.set_recents_toggle(1);
        config.set_next_check_update_time(4102444800);  // 2100-01-01, past 32 bits
        config.set_window_size(640, 480);
        config.set_window_position(-5, 7);
        config.set_device(DesktopConfig::kAudioInput, 1, "Mic <1> & \"more\"");
        config.set_device(DesktopConfig::kAudioOutput, 0, "Speaker");
        config.set_device(DesktopConfig::kVideo, 3, QString::fromUtf8("Камера ☃ Öl"));
    }
    EXPECT_EQ(xpath("string(/vcfg/sound_effect)"), "false");
    EXPECT_EQ(xpath("string(/vcfg/next_check_update_time)"), "4102444800");
    EXPECT_EQ(xpath("string(/vcfg/device/audio/in/name)"), "Mic <1> & \"more\"");
    EXPECT_EQ(xpath("string(/vcfg/device/video/name)"), "Камера ☃ Öl");
    EXPECT_EQ(xpath("count(/vcfg/*)"), "18");  // 17 keys and "device"
    EXPECT_EQ(readFile(file()).rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<vcfg>", 0), 0u);

    DesktopConfig again;
    EXPECT_EQ(again.get_skin_id(-1), 2);
    EXPECT_FALSE(again.get_sound_effect(true));
    EXPECT_TRUE(again.get_mini_alert(false));
    EXPECT_EQ(again.get_msg_listen_port(-1), 40123);
    EXPECT_EQ(again.get_unread_missed_call(0), 4);
    EXPECT_EQ(again.get_poped_reverse_loopup_dialog(0), 2);
    EXPECT_EQ(again.get_video_tips_num(0), 1);
    EXPECT_EQ(again.get_sort_order(0), 1);
    EXPECT_EQ(again.get_spinner_on_contacts(0), 2);
    EXPECT_EQ(again.get_screen_height(0), 1080);
    EXPECT_EQ(again.get_contacts_toggle(1), 0);
    EXPECT_EQ(again.get_recents_toggle(0), 1);
    EXPECT_EQ(again.get_next_check_update_time(0), 4102444800);
    EXPECT_EQ(again.get_window_size(1, 1), QSize(640, 480));
    EXPECT_EQ(again.get_window_position(1, 1), QPoint(-5, 7));
    EXPECT_EQ(again.get_device_id(DesktopConfig::kAudioInput, -1), 1);
    EXPECT_EQ(again.get_device_name(DesktopConfig::kAudioInput, ""), "Mic <1> & \"more\"");
    EXPECT_EQ(again.get_device_id(DesktopConfig::kAudioOutput, -1), 0);
    EXPECT_EQ(again.get_device_name(DesktopConfig::kAudioOutput, ""), "Speaker");
    EXPECT_EQ(again.get_device_name(DesktopConfig::kVideo, ""), QString::fromUtf8("Камера ☃ Öl"));
}

TEST_F(DesktopConfigTest, PairedReadsNeedBothKeysElseAnswerBothDefaults) {
    DesktopConfig config;
    config.set_window_size(640, 480);
    config.set_window_position(3, 4);
    struct Case {
        const char* file;
        QSize size;
        QPoint position;
    } cases[] = {
        {"<vcfg><window_width>900</window_width></vcfg>", {1, 2}, {5, 6}},
        {"<vcfg><window_height>900</window_height><window_position_y>1</window_position_y></vcfg>",
         {1, 2},
         {5, 6}},
        {"<vcfg><window_width>9</window_width><window_height>x</window_height></vcfg>",
         {1, 2},
         {5, 6}},
        {"<vcfg><window_width>9</window_width><window_height>8</window_height>"
         "<window_position_x>7</window_position_x><window_position_y>6</window_position_y></vcfg>",
         {9, 8},
         {7, 6}},
    };
    for (const Case& c : cases) {
        writeFile(file(), c.file);
        DesktopConfig reread;
        EXPECT_EQ(reread.get_window_size(1, 2), c.size) << c.file;
        EXPECT_EQ(reread.get_window_position(5, 6), c.position) << c.file;
    }
}

TEST_F(DesktopConfigTest, DeviceKindsMapToTheirKeysAndAnyOtherToInvalid) {
    const struct {
        int kind;
        const char* id;
        const char* name;
    } keys[] = {{0, "device.audio.in.id", "device.audio.in.name"},
                {1, "device.audio.out.id", "device.audio.out.name"},
                {2, "device.video.id", "device.video.name"},
                {3, "invalid.id", "invalid.name"},
                {-1, "invalid.id", "invalid.name"}};
    for (const auto& k : keys) {
        EXPECT_EQ(DesktopConfig::device_id_key(k.kind), k.id);
        EXPECT_EQ(DesktopConfig::device_name_key(k.kind), k.name);
    }
    DesktopConfig config;
    EXPECT_EQ(config.get_device_id(3, -1), -1);
    config.set_device(3, 5, "odd");
    EXPECT_EQ(xpath("string(/vcfg/invalid/id)"), "5");
    EXPECT_EQ(xpath("string(/vcfg/invalid/name)"), "odd");
    EXPECT_EQ(config.get_device_id(7, -1), 5);  // every other kind shares the same keys
}

TEST_F(DesktopConfigTest, HandEditedValuesReadAsTheirTypeOrAsAbsent) {
    struct Case {
        const char* text;
        int as_int;   // read with default -1
        int as_bool;  // read with default true (1) and false (0): -1 when absent
    } cases[] = {
        {"0", 0, 0},    {"1", 1, 1},         {"true", -1, 1},        {"false", -1, 0},
        {"2", 2, -1},   {"letters", -1, -1}, {"12abc", -1, -1},      {"", -1, -1},
        {" 7 ", 7, -1}, {"-3", -3, -1},      {"3000000000", -1, -1},
    };
    for (const Case& c : cases) {
        writeFile(file(), std::string("<vcfg><skin_id>") + c.text + "</skin_id><sound_effect>" +
                              c.text + "</sound_effect></vcfg>");
        DesktopConfig config;
        EXPECT_EQ(config.get_skin_id(-1), c.as_int) << '"' << c.text << '"';
        bool with_true = config.get_sound_effect(true);
        bool with_false = config.get_sound_effect(false);
        int as_bool = with_true == with_false ? static_cast<int>(with_true) : -1;
        EXPECT_EQ(as_bool, c.as_bool) << '"' << c.text << '"';
    }
}

TEST_F(DesktopConfigTest, AMalformedFileIsKeptAsideAndTheNextSetterWritesAFreshOne) {
    for (const char* broken :
         {"<vcfg><skin_id>3</skin_id>", "<vcfg><skin_id>3</sk", "\x01\x02garbage"}) {
        writeFile(file(), broken);
        size_t aside_before = kept_aside_files();
        DesktopConfig config;
        EXPECT_EQ(config.get_skin_id(-1), -1) << broken;
        EXPECT_TRUE(config.get_sound_effect(true)) << broken;
        EXPECT_EQ(kept_aside_files(), aside_before + 1) << broken;
        config.set_sort_order(1);
        EXPECT_EQ(xpath("string(/vcfg/sort_order)"), "1");
        EXPECT_EQ(xpath("count(/vcfg/*)"), "1");
        fs::remove(file());
    }
}

TEST_F(DesktopConfigTest, ResetFlagsSetsBothHintsToOne) {
    DesktopConfig config;
    config.set_poped_reverse_loopup_dialog(2);
    config.set_spinner_on_contacts(2);
    config.reset_first_run_flags();
    DesktopConfig reread;
    EXPECT_EQ(reread.get_poped_reverse_loopup_dialog(0), 1);
    EXPECT_EQ(reread.get_spinner_on_contacts(0), 1);
}

TEST_F(DesktopConfigTest, ResetDeletesTheFileAndStartsEmpty) {
    DesktopConfig config;
    config.set_unread_missed_call(3);
    config.set_next_check_update_time(1700000000);
    config.set_skin_id(2);
    config.set_window_size(500, 400);
    config.reset();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(config.get_unread_missed_call(0), 0);
    EXPECT_EQ(config.get_next_check_update_time(0), 0);
    EXPECT_EQ(config.get_window_size(1, 2), QSize(1, 2));
    // What the settings tab writes back after the reset survives alone.
    config.set_skin_id(2);
    EXPECT_EQ(xpath("count(/vcfg/*)"), "1");
    EXPECT_EQ(DesktopConfig().get_skin_id(-1), 2);
}

TEST_F(DesktopConfigTest, RunOnStartupWritesTheSessionEntryForThisProgram) {
    DesktopConfig config;
    EXPECT_FALSE(config.is_run_on_startup());
    config.set_run_on_startup(true);
    EXPECT_TRUE(config.is_run_on_startup());
    std::string entry = readFile(vemba::desktop::autostart_entry_path());
    EXPECT_NE(entry.find("Exec=\"" + vemba::desktop::current_program_path() + "\" -r\n"),
              std::string::npos)
        << entry;
    EXPECT_FALSE(fs::exists(file()));  // the settings file is not involved
    config.set_run_on_startup(false);
    EXPECT_FALSE(config.is_run_on_startup());
}

}  // namespace
}  // namespace zindrok::vemba_pc
