// The audio dump opener: which module opens which file in the fixed folder,
// and what happens without TRACE, for other modules and when the file cannot
// be opened.
#include "client_core/common/audio_dump/audio_dump.h"

#include <gtest/gtest.h>

#include <filesystem>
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
    int errorsMentioning(const std::string& text) {
        int count = 0;
        for (const auto& [level, line] : memoryEntries()) {
            if (level == kError && line.find("logInternal") != std::string::npos &&
                line.find(text) != std::string::npos)
                ++count;
        }
        return count;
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
