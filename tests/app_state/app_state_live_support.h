// The set-up of the application state machine against the local prosody: the
// media-engine manager with its real processor and media engine, the test's
// account in the configuration, and a recorder of what "ui" gets.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "client_base/testing/eventually.h"
#include "client_base/util/singleton.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/connectivity_test_support.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/network/network_service.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/media_engine/media_engine.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/xmpp/media_engine_manager.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "stack/xmpp/stream_engine.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::app_state_test {

using media_engine_test::BusRecorder;
using network::testing::ReachableNetwork;
using xmpp::MediaEngineManager;
using xmpp::XmppConnectionManager;

class AppStateLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        account_test::StandIns::reset();
        root_ = storage_test::makeUserFolders("/tmp/vemba_app_state_");
        ASSERT_FALSE(root_.empty());
        log_ = std::make_unique<messaging::testing::LogCapture>();
        log::configFromString("jingle=debug,messaging=warn");
        config_ = std::make_shared<config::PTreeConfig>();
        std::string json = vemba::xmpptest::LiveServerConfig();
        ASSERT_FALSE(json.empty()) << "the prosody fixture wrote no configuration";
        for (const auto& [key, field] : {std::pair{"jabber.server", "xmpp_host"},
                                         {"jabber.port", "xmpp_port"},
                                         {"jabber.domain", "xmpp_domain"},
                                         {"jabber.ca_file", "ca_file"}}) {
            config_->set(key, vemba::xmpptest::ConfigValue(json, field));
        }
        std::random_device random;
        password_ = "Pw-" + std::to_string(random()) + "-secret";
        user_ = "a" + std::to_string(random()) + std::to_string(random());
        config_->set("device.username", user_);
        config_->set("device.password", password_);
        util::GlobalConfig::getInstance()->setConfig(config_);
        data_folder_.data_home = root_ + "/data";
        driver::registerDriver(&data_folder_);
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        ASSERT_TRUE(network::initialize());
        driver::registerDriver(&network_);
        ui_ = std::make_unique<BusRecorder>("ui");
        // A fresh account that the store knows as signed up.
        xmpp::UserInfo::getInstance()->setRegistered(true);
    }

    void TearDown() override {
        stopCore();
        ui_.reset();
        xmpp::UserInfo::shutdown();
        driver::unregisterDriver(&network_);
        network::shutdown();
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::shutdown();
        messaging::MessageJingleThread::shutdown();
        driver::unregisterDriver(&data_folder_);
        for (const std::string& line : log_->lines()) {
            EXPECT_EQ(line.find(password_), std::string::npos) << "password logged: " << line;
        }
        log_.reset();
        util::GlobalConfig::deleteInstance();
        std::filesystem::remove_all(root_);
    }

    // What the session start-up and start do for this part of the core.
    void startCore() {
        Singleton<XmppConnectionManager>::createLock();
        Singleton<MediaEngineManager>::createLock();
        ASSERT_NE(MediaEngineManager::getInstance(), nullptr);
        session::setEngineHost(MediaEngineManager::getInstance());
        session::setXmppConnection(XmppConnectionManager::getInstance());
        ASSERT_TRUE(MediaEngineManager::getInstance()->startProcessor());
    }
    void stopCore() {
        session::setXmppConnection(nullptr);
        session::setEngineHost(nullptr);
        Singleton<MediaEngineManager>::destroyInstanceAndLock();
        Singleton<XmppConnectionManager>::destroyInstanceAndLock();
    }

    // The statuses of the 35011 events "ui" got, in order.
    std::vector<std::string> loginStatuses() {
        std::vector<std::string> statuses;
        for (const auto& message : ui_->messages()) {
            if (auto* payload = xmpp::payloadFor<xmpp::event::LOGIN_COMPLETED_TYPE>(*message)) {
                statuses.push_back(payload->status());
            }
        }
        return statuses;
    }
    std::string engineState() {
        std::string name;
        auto engine = MediaEngineManager::getInstance()->getMediaEngine();
        messaging::testing::onThread(*engine, [&] { name = engine->currentState()->getName(); });
        return name;
    }
    XmppConnectionManager* connection() { return XmppConnectionManager::getInstance(); }

    std::string root_;
    std::string user_;
    std::string password_;
    std::unique_ptr<messaging::testing::LogCapture> log_;
    std::shared_ptr<config::PTreeConfig> config_;
    storage_test::TestDataFolder data_folder_;
    ReachableNetwork network_;
    std::unique_ptr<BusRecorder> ui_;
};

// With the service module's scripted replies: the test answers each request
// of its account by a reply file and reads what the module recorded.
class ServiceLiveTest : public AppStateLiveTest {
  protected:
    void SetUp() override {
        AppStateLiveTest::SetUp();
        const char* binary = std::getenv("VEMBA_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        vembaDir_ = std::string(binary) + "/service/fixture/prosody/vemba";
        replies_ = vembaDir_ + "/replies/" + user_;
        ASSERT_TRUE(std::filesystem::create_directories(replies_));
        Singleton<contacts::ContactManager>::createLock();
    }
    void TearDown() override {
        stopCore();
        AppStateLiveTest::TearDown();
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        std::filesystem::remove_all(replies_);
    }

    void answer(const std::string& child, const std::string& attrs) {
        std::ofstream(replies_ + "/" + child)
            << "result\n<" << child << " xmlns='xmpp:iq:vemba:1' " << attrs << "/>";
    }
    // A reply with children: `body` inside the child element.
    void answerWith(const std::string& child, const std::string& body) {
        std::ofstream(replies_ + "/" + child)
            << "result\n<" << child << " xmlns='xmpp:iq:vemba:1'>" << body << "</" << child << ">";
    }
    // The requests of this account carrying `child` and `piece`, as the
    // module logged them.
    std::vector<std::string> recorded(const std::string& child, const std::string& piece = "") {
        std::vector<std::string> lines;
        std::istringstream log(vemba::xmpptest::ReadFile(vembaDir_ + "/requests.log"));
        for (std::string line; std::getline(log, line);) {
            if (line.find("from='" + user_ + "@") != std::string::npos &&
                line.find("<" + child + " ") != std::string::npos &&
                line.find(piece) != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    bool uiGot(int32_t type) {
        for (const auto& m : ui_->messages()) {
            if (m->type() == type) return true;
        }
        return false;
    }
    template <int32_t Type>
    const xmpp::CataloguePayload<Type>* lastOf() {
        const xmpp::CataloguePayload<Type>* last = nullptr;
        for (const auto& m : ui_->messages()) {
            if (m->type() == Type) last = xmpp::payloadFor<Type>(*m);
        }
        return last;
    }

    std::string vembaDir_;
    std::string replies_;
};

}  // namespace zindrok::app_state_test
