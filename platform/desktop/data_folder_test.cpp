#include "platform/desktop/data_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "client_base/log/vemba_log.h"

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

// A data folder that another account owns, or a link made by or leading to
// another account, is refused and left as it is: it would hold the account,
// the contacts and the logs where someone else reads or swaps them.
TEST_F(DataFolder, RefusesAFolderThatIsNotOurs) {
    const uid_t other = 65534;
    const uid_t us = geteuid();
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    const std::string folder = root_ + "/data/VembaTest";
    const std::string target = root_ + "/target";
    const struct {
        const char* name;
        bool link;
        uid_t link_owner;
        uid_t owner;
        mode_t mode;
        bool ours;
    } cases[] = {
        {"another account's", false, us, other, 0700, false},
        {"another account's, open to all", false, us, other, 0777, false},
        {"ours, open to all", false, us, us, 0777, true},
        {"our link to another account's", true, us, other, 0700, false},
        {"another account's link to ours", true, other, us, 0700, false},
        {"our link to ours", true, us, us, 0700, true},
    };
    zindrok::log::initialize();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(target);
        std::filesystem::remove_all(folder);
        const std::string made = c.link ? target : folder;
        make_folders(made);
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
            ASSERT_EQ(lchown(folder.c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
        }
        ASSERT_EQ(chown(made.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(made.c_str(), c.mode), 0);

        EXPECT_EQ(vemba_data_folder("Test"), c.ours ? folder + "/" : "");
        EXPECT_EQ(mode(made), c.ours ? 0700u : c.mode);
        struct stat st {};
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
    }
    int refusals = 0;
    for (const auto& [level, line] : zindrok::log::memoryEntries())
        refusals += level == zindrok::log::kError && line.find(folder) != std::string::npos;
    EXPECT_EQ(refusals, 4);
    zindrok::log::uninit();
    std::filesystem::remove_all(folder);
}

TEST_F(DataFolder, TheFirstUseRemovesTemporariesThatADeadWriteLeft) {
    const std::string folder = root_ + "/home/.local/share/VembaLeft";
    make_folders(folder);
    const std::string stale = folder + "/call_log.dat.tmp-Ab3dE9";
    const std::string fresh = folder + "/contacts.dat.tmp-Zz9aQ1";
    const std::string store = folder + "/call_log.dat";
    for (const std::string& path : {stale, fresh, store}) std::ofstream(path) << "x";
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    for (const std::string& path : {stale, store})
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;

    EXPECT_EQ(vemba_data_folder("Left"), folder + "/");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(store));
}

}  // namespace
}  // namespace vemba::desktop
