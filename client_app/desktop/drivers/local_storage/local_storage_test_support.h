// Shared by the tests of stored files: whole-file reads and writes, and a
// fixture that points the user's folders at a fresh temporary tree, so that
// the storage folder is <root>/data/Vemba/ (not created here).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

class UserFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vemba_storage_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        folder_ = root_ + "/data/Vemba/";
    }
    void TearDown() override {
        util::GlobalConfig::deleteInstance();
        std::filesystem::remove_all(root_);
    }

    std::string root_;
    std::string folder_;
};

}  // namespace zindrok::storage_test
