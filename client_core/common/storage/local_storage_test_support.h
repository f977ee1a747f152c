// Shared by the tests of stored files: whole-file reads and writes, a
// data-folder driver under a chosen folder, and a fixture that points the
// user's folders at a fresh temporary tree and registers that driver, so
// that the storage folder is <root>/data/Vemba/ (not created here).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "client_core/common/driver/data_folder.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::storage_test {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Answers "<data_home>/Vemba<suffix>/", as the desktop does under its data
// home, and creates the folder.
class TestDataFolder : public driver::DataFolder {
  public:
    std::string vembaDataFolder(const std::string& suffix) const override {
        std::string folder = data_home + "/Vemba" + suffix;
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        return folder + "/";
    }

    std::string data_home;
};

// Makes a fresh temporary tree "<prefix>XXXXXX" and points HOME,
// XDG_DATA_HOME and XDG_CONFIG_HOME at its "home", "data" and "config"
// folders (not created). Empty when no tree could be made.
inline std::string makeUserFolders(const std::string& prefix) {
    std::string root = prefix + "XXXXXX";
    if (mkdtemp(root.data()) == nullptr) return {};
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "/home"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}};
    for (const auto& [variable, folder] : folders) setenv(variable, (root + folder).c_str(), 1);
    return root;
}

class UserFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = makeUserFolders("/tmp/vemba_storage_");
        ASSERT_FALSE(root_.empty());
        folder_ = root_ + "/data/Vemba/";
        data_folder_.data_home = root_ + "/data";
        ASSERT_EQ(driver::registerDriver(&data_folder_), driver::kRegistered);
    }
    void TearDown() override {
        driver::unregisterDriver(&data_folder_);
        util::GlobalConfig::deleteInstance();
        std::filesystem::remove_all(root_);
    }

    std::string root_;
    std::string folder_;
    TestDataFolder data_folder_;
};

}  // namespace zindrok::storage_test
