// Shared fixture of the user-info tests: private user folders, a log capture
// of module "jingle" at every level, an installable configuration, and the
// contact manager's and the contact records' locks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client_base/util/singleton.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/messaging_test_support.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/user_info.h"

namespace zindrok::account_test {

using storage_test::readFile;
using storage_test::writeFile;

class AccountTest : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(folder_);
        log_ = std::make_unique<messaging::testing::LogCapture>();
        log::configFromString("jingle=trace,local_storage=trace");
        contacts::Contact::initialize();
        Singleton<contacts::ContactManager>::createLock();
    }
    void TearDown() override {
        xmpp::UserInfo::shutdown();
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        contacts::Contact::shutdown();
        log_.reset();
        UserFoldersTest::TearDown();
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

    std::unique_ptr<messaging::testing::LogCapture> log_;
};

}  // namespace zindrok::account_test
