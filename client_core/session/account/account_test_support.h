// Shared fixture of the user-info tests: private user folders, a log capture
// of module "jingle" at every level, and an installable configuration.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/messaging/messaging_test_support.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::account_test {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vemba_account_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        folder_ = root_ + "/data/Vemba/";
        std::filesystem::create_directories(folder_);
        log_ = std::make_unique<messaging::testing::LogCapture>();
        log::configFromString("jingle=trace,local_storage=trace");
    }
    void TearDown() override {
        log_.reset();
        util::GlobalConfig::deleteInstance();
        std::filesystem::remove_all(root_);
    }

    std::shared_ptr<config::PTreeConfig> installConfig() {
        auto backend = std::make_shared<config::PTreeConfig>();
        util::GlobalConfig::getInstance()->setConfig(backend);
        return backend;
    }
    std::string file() const { return folder_ + "userinfo.xml"; }
    bool logged(const std::string& line) { return log_->contains(line); }
    bool loggedContaining(const std::string& text) {
        for (const auto& l : log_->lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::string root_;
    std::string folder_;
    std::unique_ptr<messaging::testing::LogCapture> log_;
};

}  // namespace zindrok::account_test
