// Files put in place whole: what the name holds is the old file or the whole
// new one, with the mode asked for, and nothing is left under a temporary
// name.
#include "client_base/sys/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zindrok::pr {
namespace {

namespace fs = std::filesystem;

class StagedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "staged_file_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name) const { return (fs::path(dir_) / name).string(); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_))
            found.push_back(entry.path().filename().string());
        return found;
    }

    std::string dir_;
};

TEST_F(StagedFileTest, ReplacesTheOldFileWholeWithTheModeAsked) {
    const std::string path = file("store.json");
    std::ofstream(path) << "the old content, longer than the new";
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        staged_file staged(path, mode);
        FILE* out = staged.open();
        ASSERT_NE(out, nullptr) << staged.error();
        std::fputs("new", out);
        // Until the commit the name holds the old file.
        EXPECT_EQ(read(path), mode == 0600 ? "the old content, longer than the new" : "new");
        ASSERT_TRUE(staged.commit()) << staged.error();
        EXPECT_EQ(read(path), "new");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(names(), std::vector<std::string>{"store.json"});
    }
}

TEST_F(StagedFileTest, WhatIsNotCommittedLeavesTheNameAsItWas) {
    const std::string path = file("out.264");
    std::ofstream(path) << "older";
    {
        staged_file staged(path, 0644);
        ASSERT_NE(staged.open(), nullptr);
    }  // dropped unwritten
    {
        staged_file staged(path, 0644);
        FILE* out = staged.open();
        ASSERT_NE(out, nullptr);
        std::fputs("part of a stream", out);
        staged.discard();
    }
    {
        staged_file staged(path, 0644);
        FILE* out = staged.open();
        ASSERT_NE(out, nullptr);
        std::fputs("part of a stream", out);
    }  // dropped by the destructor
    EXPECT_EQ(read(path), "older");
    EXPECT_EQ(names(), std::vector<std::string>{"out.264"});
}

TEST_F(StagedFileTest, AFailureIsNamedAndKeepsWhatTheNameHeld) {
    // A folder at the name: the rename fails, the folder stays.
    const std::string folder = file("taken");
    fs::create_directory(folder);
    std::string error;
    EXPECT_FALSE(write_file_staged(folder, "text", 0600, &error));
    EXPECT_EQ(error.rfind("rename " + folder + ".tmp-", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
    // No folder to make the temporary file in.
    EXPECT_FALSE(write_file_staged(file("missing/a.json"), "text", 0600, &error));
    EXPECT_EQ(error, "create " + file("missing/a.json") + ".tmp-XXXXXX: No such file or directory");
}

TEST_F(StagedFileTest, ASpecialFileIsWrittenInPlaceOnlyWhenAsked) {
    const std::string pipe = file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Read by a child so that opening the pipe for writing does not wait.
    const std::string got = file("got");
    ASSERT_EQ(std::system(("cat '" + pipe + "' > '" + got + "' &").c_str()), 0);
    staged_file staged(pipe, 0644, true);
    FILE* out = staged.open();
    ASSERT_NE(out, nullptr) << staged.error();
    std::fputs("through the pipe", out);
    ASSERT_TRUE(staged.commit()) << staged.error();
    for (int i = 0; i < 500 && read(got) != "through the pipe"; ++i) ::usleep(10000);
    EXPECT_EQ(read(got), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(pipe));
    // A link to a file is kept and its file replaced whole: a run that
    // fails before it commits leaves that file as it was.
    const std::string link = file("link"), target = file("target");
    std::ofstream(target) << "older";
    fs::create_symlink(target, link);
    {
        staged_file refused(link, 0644, true);
        ASSERT_NE(refused.open(), nullptr) << refused.error();
    }
    EXPECT_EQ(read(target), "older");
    staged_file through(link, 0644, true);
    out = through.open();
    ASSERT_NE(out, nullptr) << through.error();
    std::fputs("through the link", out);
    ASSERT_TRUE(through.commit()) << through.error();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(target), "through the link");
    // A store never writes through a pipe at its name: it replaces it.
    std::string error;
    ASSERT_TRUE(write_file_staged(pipe, "stored", 0600, &error)) << error;
    EXPECT_TRUE(fs::is_regular_file(pipe));
    EXPECT_EQ(read(pipe), "stored");
}

TEST_F(StagedFileTest, NewFileModeFollowsTheUmask) {
    const mode_t before = ::umask(027);
    EXPECT_EQ(new_file_mode(), mode_t{0640});
    ::umask(0);
    EXPECT_EQ(new_file_mode(), mode_t{0666});
    ::umask(before);
}

// Ages `path` (a link itself, not what it names) by `seconds`.
void age(const std::string& path, int seconds) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(StagedFileTest, OnlyStaleTemporariesOfStagedFilesAreRemoved) {
    struct Case {
        const char* name;
        int age_seconds;
        bool removed;
    };
    const Case cases[] = {
        {"call_log.dat.tmp-Ab3dE9", 3600, true},
        {"vcfg.xml.tmp-000000", 700, true},
        {"contacts.dat.tmp-Zz9aQ1", 60, false},  // a write that may still run
        {"call_log.dat", 3600, false},
        {"call_log.dat.tmp-Ab3dE", 3600, false},
        {"call_log.dat.tmp-Ab3dE9x", 3600, false},
        {"call_log.dat.tmp-Ab_dE9", 3600, false},
        {"call_log.dat.tmp-Ab3dE9.bak", 3600, false},
        {".tmp-Ab3dE9", 3600, false},
        {"call_log.dat.unreadable-2026_01_01_00_00_00", 3600, false},
    };
    for (const Case& c : cases) {
        std::ofstream(file(c.name)) << "x";
        age(file(c.name), c.age_seconds);
    }
    // A link and a folder under a temporary's name are no temporaries.
    ASSERT_EQ(::symlink(file("call_log.dat").c_str(), file("link.dat.tmp-Ab3dE9").c_str()), 0);
    age(file("link.dat.tmp-Ab3dE9"), 3600);
    fs::create_directory(file("folder.dat.tmp-Ab3dE9"));
    age(file("folder.dat.tmp-Ab3dE9"), 3600);

    const std::vector<std::string> removed = remove_stale_staged_files(dir_, 600 * 1000);
    EXPECT_EQ(removed.size(), 2u);
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(file(c.name)), c.removed) << c.name;
        EXPECT_EQ(std::count(removed.begin(), removed.end(), c.name), c.removed ? 1 : 0) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(file("link.dat.tmp-Ab3dE9")));
    EXPECT_TRUE(fs::is_directory(file("folder.dat.tmp-Ab3dE9")));
    EXPECT_TRUE(remove_stale_staged_files(dir_ + "/missing", 0).empty());
}

}  // namespace
}  // namespace zindrok::pr
