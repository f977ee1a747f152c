#include "platform/desktop/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace vemba::desktop {
namespace {

class DataFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vemba_desktop_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    static mode_t mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    std::string root_;
};

TEST_F(DataFolder, FollowsXdgDataHomeAndFallsBackToLocalShare) {
    EXPECT_EQ(data_home(), root_ + "/home/.local/share");
    setenv("XDG_DATA_HOME", "relative/path", 1);  // ignored, as the XDG rules say
    EXPECT_EQ(data_home(), root_ + "/home/.local/share");
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    EXPECT_EQ(data_home(), root_ + "/data");
}

TEST_F(DataFolder, CreatesTheFolderAndMissingParentsPrivate) {
    std::string folder = vemba_data_folder("");
    EXPECT_EQ(folder, root_ + "/home/.local/share/Vemba/");
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(root_ + "/home/.local"), 0700u);

    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    std::string named = vemba_data_folder("Test");
    EXPECT_EQ(named, root_ + "/data/VembaTest/");
    EXPECT_EQ(mode(named), 0700u);
    // An existing folder open to group or others is closed to them; its
    // owner's rights stay.
    for (mode_t before : {0755u, 0750u, 0777u, 0500u}) {
        chmod(named.c_str(), before);
        vemba_data_folder("Test");
        EXPECT_EQ(mode(named), before & 0700) << std::oct << before;
    }
    chmod(named.c_str(), 0700);
}

}  // namespace
}  // namespace vemba::desktop
