// The audio dump opener: which module opens which file in the fixed folder,
// and what happens without TRACE, for other modules and when the file cannot
// be opened.
#include "client_core/common/audio_dump/audio_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_core/common/storage/local_storage_test_support.h"

namespace zindrok::log::audiodump {
namespace {

class AudioDumpTest : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        initialize();
        removeWriter("stdout");
    }
    void TearDown() override {
        uninit();
        UserFoldersTest::TearDown();
    }
    int linesMentioning(int wanted, const std::string& module, const std::string& text) {
        int count = 0;
        for (const auto& [level, line] : memoryEntries()) {
            if (level == wanted && line.find(module) != std::string::npos &&
                line.find(text) != std::string::npos)
                ++count;
        }
        return count;
    }
    int errorsMentioning(const std::string& text) {
        return linesMentioning(kError, "logInternal", text);
    }
};

TEST_F(AudioDumpTest, EachDumpModuleWithTraceOpensItsOwnFile) {
    const struct {
        int module;
        const char* file;
    } cases[] = {
        {mod::audioInDump, "plyrec.pcm16"},         {mod::audioOutDump, "out.pcm16"},
        {mod::audioAGCDump, "preagc.pcm16"},        {mod::audioNSDump, "prens.pcm16"},
        {mod::audioInCodedDump, "encodedIn.pcm16"}, {mod::audioOutCodedDump, "encodedOut.pcm16"},
    };
    std::filesystem::create_directories(folder_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder_ + c.file;
        storage_test::writeFile(path, "old samples");  // mode "wb" starts the file afresh

        ASSERT_TRUE(setModuleLevel(c.module, kMaskDebug));
        EXPECT_EQ(open(c.module), nullptr) << "no TRACE, no file";
        EXPECT_EQ(storage_test::readFile(path), "old samples");

        ASSERT_TRUE(setModuleLevel(c.module, kMaskTrace));
        File file = open(c.module);
        ASSERT_NE(file, nullptr);
        const char samples[] = {1, 0, -1, 127};
        ASSERT_EQ(std::fwrite(samples, 1, sizeof samples, file.get()), sizeof samples);
        file.reset();
        EXPECT_EQ(storage_test::readFile(path), std::string(samples, sizeof samples));
    }
    EXPECT_EQ(errorsMentioning("AudioDump"), 0);
}

// A dump holds the call's sound: it never writes through what lies at its
// name beforehand (a link, or a second name of another file), it is the
// user's alone whatever the umask, and the log says that sound is recorded.
TEST_F(AudioDumpTest, ADumpIsAPrivateFileOfItsOwnWhateverLiesAtItsName) {
    enum class Planted { nothing, earlierDump, linkToFile, linkToNothing, secondName };
    const struct {
        const char* name;
        Planted planted;
    } cases[] = {
        {"no file yet", Planted::nothing},
        {"an earlier dump open to all", Planted::earlierDump},
        {"a link to a file", Planted::linkToFile},
        {"a link to no file", Planted::linkToNothing},
        {"a second name of a file", Planted::secondName},
    };
    std::filesystem::create_directories(folder_);
    const std::string path = folder_ + "plyrec.pcm16";
    const std::string target = root_ + "/elsewhere";
    const char samples[] = {1, 0, -1, 127};
    ASSERT_TRUE(setModuleLevel(mod::audioInDump, kMaskTrace));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        std::filesystem::remove(target);
        const bool hasTarget = c.planted == Planted::linkToFile || c.planted == Planted::secondName;
        if (hasTarget) storage_test::writeFile(target, "precious");
        if (c.planted == Planted::earlierDump) {
            storage_test::writeFile(path, "old samples");
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        }
        if (c.planted == Planted::linkToFile || c.planted == Planted::linkToNothing) {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        if (c.planted == Planted::secondName) {
            ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
        }

        const mode_t oldMask = umask(0);
        File file = open(mod::audioInDump);
        umask(oldMask);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(samples, 1, sizeof samples, file.get()), sizeof samples);
        file.reset();

        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(storage_test::readFile(path), std::string(samples, sizeof samples));
        EXPECT_EQ(std::filesystem::exists(target), hasTarget);
        EXPECT_EQ(storage_test::readFile(target), hasTarget ? "precious" : "");
    }
    EXPECT_EQ(linesMentioning(kInfo, "audioInDump", "Recording call sound into " + path),
              static_cast<int>(std::size(cases)));
    EXPECT_EQ(errorsMentioning("AudioDump"), 0);
}

TEST_F(AudioDumpTest, OtherModulesHaveNoDumpFile) {
    ASSERT_TRUE(setAllLevels(kMaskTrace));
    for (int module : {static_cast<int>(mod::h264InDump), static_cast<int>(mod::jingle), -1, 96}) {
        EXPECT_EQ(fileName(module), nullptr) << module;
        EXPECT_EQ(open(module), nullptr) << module;
    }
    EXPECT_FALSE(std::filesystem::exists(folder_) && !std::filesystem::is_empty(folder_));
}

TEST_F(AudioDumpTest, AFileThatCannotBeOpenedIsLoggedAndGivesNone) {
    ASSERT_TRUE(setModuleLevel(mod::audioNSDump, kMaskTrace));
    // A folder in the file's place refuses the open even to root.
    std::filesystem::create_directories(folder_ + "prens.pcm16");
    EXPECT_EQ(open(mod::audioNSDump), nullptr);
    EXPECT_EQ(
        errorsMentioning("Unable to open AudioDump file " + folder_ + "prens.pcm16 for writing"),
        1);

    // Without a data folder nothing is opened in the working folder either.
    driver::unregisterDriver(&data_folder_);
    EXPECT_EQ(open(mod::audioNSDump), nullptr);
    EXPECT_EQ(errorsMentioning("Unable to open AudioDump file prens.pcm16 for writing"), 1);
    EXPECT_FALSE(std::filesystem::exists("prens.pcm16"));
    driver::registerDriver(&data_folder_);
}

}  // namespace
}  // namespace zindrok::log::audiodump
