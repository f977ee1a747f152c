#include "platform/desktop/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vemba::desktop {
namespace {

class RuntimeFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vemba_runtime_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TMPDIR", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(root_);
    }
    std::string fallback() const { return root_ + "/vemba-" + std::to_string(geteuid()); }
    std::string data_folder() const { return root_ + "/data/Vemba"; }
    static mode_t mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }
    std::string root_;
};

TEST_F(RuntimeFolder, TakesOnlyAPrivateFolderOfThisUser) {
    const std::string runtime = root_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(runtime_folder(), runtime);

    // A runtime folder others may enter, or a relative one, is not used: the
    // fallback under TMPDIR is made private.
    for (const std::string& value : {std::string("relative"), runtime}) {
        chmod(runtime.c_str(), 0755);
        setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
        EXPECT_EQ(runtime_folder(), fallback()) << value;
        EXPECT_EQ(mode(fallback()), 0700u);
    }
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_folder(), fallback());

    // A fallback that is not private is left as it is; the lock and the
    // socket go to the private data folder instead, so that a second start
    // still finds the first.
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
    } unusable[] = {
        {"opened to everybody", geteuid(), 0777},
        {"of another account", 65534, 0700},
        {"of another account, open to all", 65534, 0777},
    };
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chown(fallback().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(fallback().c_str(), c.mode), 0);
        EXPECT_EQ(runtime_folder(), data_folder());
        EXPECT_EQ(mode(data_folder()), 0700u);
        EXPECT_EQ(mode(fallback()), c.mode);
        ASSERT_EQ(chown(fallback().c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
    }
}

TEST(FileLock, ExclusiveLockIsHeldAgainstOthersAndDiesWithItsProcess) {
    char path[] = "/tmp/vemba_lock_XXXXXX";
    const int first = mkstemp(path);
    ASSERT_GE(first, 0);
    const int second = open(path, O_RDWR);
    ASSERT_GE(second, 0);

    ASSERT_TRUE(lock_file(first, file_lock_mode::exclusive, false));
    EXPECT_FALSE(lock_file(second, file_lock_mode::exclusive, false));
    EXPECT_FALSE(lock_file(second, file_lock_mode::shared, false));
    ASSERT_TRUE(lock_file(first, file_lock_mode::none, false));

    // Shared locks live side by side and keep a writer out.
    ASSERT_TRUE(lock_file(first, file_lock_mode::shared, false));
    EXPECT_TRUE(lock_file(second, file_lock_mode::shared, false));
    ASSERT_TRUE(lock_file(second, file_lock_mode::none, false));
    EXPECT_FALSE(lock_file(second, file_lock_mode::exclusive, false));
    ASSERT_TRUE(lock_file(first, file_lock_mode::none, false));

    // A process killed while it holds the lock leaves it free.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path, O_RDWR);
        const bool locked = fd >= 0 && lock_file(fd, file_lock_mode::exclusive, false);
        (void)!write(ready[1], locked ? "1" : "0", 1);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, '1');
    EXPECT_FALSE(lock_file(second, file_lock_mode::exclusive, false));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(lock_file(second, file_lock_mode::exclusive, false));

    close(ready[0]);
    close(ready[1]);
    close(first);
    close(second);
    unlink(path);
}

}  // namespace
}  // namespace vemba::desktop
