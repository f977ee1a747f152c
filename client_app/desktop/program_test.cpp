#include "client_app/desktop/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client_core/common/config/ptree_config.h"

namespace zindrok::vemba_pc {
namespace {

namespace fs = std::filesystem;

// The user the planted files are given to when the test runs as root.
constexpr uid_t kOtherUser = 65534;

class ConfigBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("vemba_config_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = (folder_ / "client-config.json").string();
        setenv("VEMBA_CONFIG", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VEMBA_CONFIG");
        fs::remove_all(folder_);
    }
    void write(const std::string& text, mode_t mode) {
        std::ofstream(path_) << text;
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    }
    // The server the loaded backend names, "" when it names none; the
    // standard error in *said.
    std::string loaded_server(std::string* said) {
        ::testing::internal::CaptureStderr();
        auto backend = load_config_backend();
        *said = ::testing::internal::GetCapturedStderr();
        if (!backend) return "(no backend)";
        auto& config = static_cast<config::PTreeConfig&>(*backend);
        return config.tree().get<std::string>("jabber.server", "");
    }

    fs::path folder_;
    std::string path_;
};

constexpr const char* kPlanted = R"({"jabber": {"server": "203.0.113.7", "port": 5222}})";

TEST_F(ConfigBackendTest, AFileOfThisUserThatOnlyItMayWriteIsUsed) {
    for (mode_t mode : {0600, 0644, 0400}) {
        write(kPlanted, mode);
        std::string said;
        EXPECT_EQ(loaded_server(&said), "203.0.113.7") << std::oct << mode;
        EXPECT_EQ(said, "");
    }
}

// A file that others may write could point the program at their server.
TEST_F(ConfigBackendTest, AFileOthersMayWriteIsNotUsed) {
    for (mode_t mode : {0620, 0602, 0666}) {
        write(kPlanted, mode);
        std::string said;
        EXPECT_EQ(loaded_server(&said), "") << std::oct << mode;
        EXPECT_NE(said.find("is not used: other users may write it"), std::string::npos) << said;
    }
}

TEST_F(ConfigBackendTest, AFileOfAnotherUserIsNotUsed) {
    write(kPlanted, 0644);
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(chown(path_.c_str(), kOtherUser, kOtherUser), 0);
    std::string said;
    EXPECT_EQ(loaded_server(&said), "");
    EXPECT_NE(said.find("is not used: it belongs to another user"), std::string::npos) << said;
}

TEST_F(ConfigBackendTest, ALinkToAFileOfAnotherUserIsNotUsed) {
    const std::string target = (folder_ / "theirs.json").string();
    std::ofstream(target) << kPlanted;
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(chown(target.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    std::string said;
    EXPECT_EQ(loaded_server(&said), "");
    EXPECT_NE(said.find("it belongs to another user"), std::string::npos) << said;
}

// Neither is waited on or read as a configuration.
TEST_F(ConfigBackendTest, WhatIsNotARegularFileIsNotUsed) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    std::string said;
    EXPECT_EQ(loaded_server(&said), "");
    EXPECT_NE(said.find("is not used: it is not a regular file"), std::string::npos) << said;
    fs::remove(path_);
    fs::create_directory(path_);
    EXPECT_EQ(loaded_server(&said), "");
    EXPECT_NE(said.find("is not used: it is not a regular file"), std::string::npos) << said;
}

TEST_F(ConfigBackendTest, AMissingOrMalformedFileGivesAnEmptyBackend) {
    std::string said;
    EXPECT_EQ(loaded_server(&said), "");
    EXPECT_NE(said.find("cannot read the configuration"), std::string::npos) << said;
    write("{\"jabber\": ", 0600);
    EXPECT_EQ(loaded_server(&said), "");
    EXPECT_NE(said.find("cannot read the configuration"), std::string::npos) << said;
}

TEST_F(ConfigBackendTest, NoVariableGivesNoBackend) {
    unsetenv("VEMBA_CONFIG");
    std::string said;
    EXPECT_EQ(loaded_server(&said), "(no backend)");
}

}  // namespace
}  // namespace zindrok::vemba_pc
