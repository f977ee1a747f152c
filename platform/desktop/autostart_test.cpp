#include "platform/desktop/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vemba::desktop {
namespace {

class Autostart : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vemba_autostart_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string& text) {
        std::filesystem::create_directories(
            std::filesystem::path(autostart_entry_path()).parent_path());
        std::ofstream(autostart_entry_path()) << text;
    }
    // desktop-file-validate's verdict: its output, empty when the file is valid.
    static std::string validate(const std::string& path) {
        std::string command = "desktop-file-validate '" + path + "' 2>&1";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        char buffer[512];
        while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        int status = pipe != nullptr ? pclose(pipe) : -1;
        if (status != 0 && out.empty()) out = "exit status " + std::to_string(status);
        return out;
    }

    std::string root_;
};

TEST_F(Autostart, OnWritesAValidEntryThatStartsMinimisedAndOffRemovesIt) {
    EXPECT_EQ(autostart_entry_path(), root_ + "/config/autostart/vemba.desktop");
    EXPECT_FALSE(is_autostart_enabled());

    ASSERT_TRUE(set_autostart(true, "/opt/vemba/bin/vemba"));
    EXPECT_TRUE(is_autostart_enabled());
    std::string entry = read(autostart_entry_path());
    EXPECT_NE(entry.find("\nExec=\"/opt/vemba/bin/vemba\" -r\n"), std::string::npos) << entry;
    // The desktop shows the program's own icon beside the entry.
    EXPECT_NE(entry.find("\nIcon=vemba\n"), std::string::npos) << entry;
    EXPECT_EQ(validate(autostart_entry_path()), "");

    ASSERT_TRUE(set_autostart(false, "/opt/vemba/bin/vemba"));
    EXPECT_FALSE(std::filesystem::exists(autostart_entry_path()));
    EXPECT_FALSE(is_autostart_enabled());
    EXPECT_TRUE(set_autostart(false, ""));  // already off
}

TEST_F(Autostart, PathsWithReservedCharactersAreQuotedValidly) {
    const std::string path = "/home/a b/$dir/`x`/100%/q\"uote\\d/vemba";
    ASSERT_TRUE(set_autostart(true, path));
    std::string entry = read(autostart_entry_path());
    EXPECT_NE(
        entry.find("Exec=\"/home/a b/\\\\$dir/\\\\`x\\\\`/100%%/q\\\\\"uote\\\\\\\\d/vemba\" -r\n"),
        std::string::npos)
        << entry;
    EXPECT_EQ(validate(autostart_entry_path()), "");
    EXPECT_TRUE(is_autostart_enabled());
}

TEST_F(Autostart, UnusablePathsAreRefusedAndLeaveTheEntryAlone) {
    ASSERT_TRUE(set_autostart(true, "/usr/bin/vemba"));
    std::string before = read(autostart_entry_path());
    for (const char* bad : {"", "relative/vemba", "/with\nnewline"}) {
        EXPECT_FALSE(set_autostart(true, bad)) << bad;
    }
    EXPECT_EQ(read(autostart_entry_path()), before);
}

TEST_F(Autostart, OnlyANonEmptyVisibleCommandCountsAsOn) {
    struct Case {
        const char* text;
        bool on;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nName=V\nExec=/x -r\n", true},
        {"[Desktop Entry]\nExec = anything\n", true},
        {"[Desktop Entry]\nExec=\n", false},
        {"[Desktop Entry]\nName=V\n", false},
        {"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=/x\nHidden=false\n", true},
        {"[Other Group]\nExec=/x\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        write(c.text);
        EXPECT_EQ(is_autostart_enabled(), c.on) << c.text;
    }
}

}  // namespace
}  // namespace vemba::desktop
