// Test helpers of the call layer: a media engine that records what the call
// UI notifier posts, a task runner stepped by hand, and a fixture that runs a
// session manager on a real processor thread under the fake clock, with
// private user folders, a configuration and the connection manager.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/util/singleton.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/states/call_state_test_support.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "stack/loop/task.h"
#include "tests/standins/call_standins.h"

namespace vemba::testing {

using zindrok::call_test::CallStandIns;
using zindrok::messaging::MsgPtr;

class manual_runner : public stack::loop::TaskRunner {
  public:
    void wakeTasks() override {}
    void wakeTasksAt(int64_t) override {}
    int64_t currentTimeMs() override { return 1000; }
};

// "<type> <payload fields>" of a message the call layer posts to the user interface.
inline std::string describe_ui_message(const MsgPtr& message) {
    namespace xmpp = zindrok::xmpp;
    using zindrok::messaging::payloadOf;
    std::string text = std::to_string(message->type());
    if (auto* ended =
            dynamic_cast<zindrok::messaging::PayloadMessage<xmpp::TerminatedMediaPyaload>*>(
                message.get())) {
        const auto& p = ended->payload();
        return text + " " + p.account_id() + "|" + p.display_name() +
               "|missed=" + std::to_string(p.missed()) + "|flag=" + std::to_string(p.flag_5());
    }
    if (auto* session =
            dynamic_cast<zindrok::messaging::PayloadMessage<xmpp::MediaSessionPayload>*>(
                message.get())) {
        const auto& p = session->payload();
        if (!p.has_account_id() && !p.has_display_name()) return text;
        text += " " + p.account_id() + "|" + p.display_name();
        if (p.has_flag_19()) text += "|flag_19=" + std::to_string(p.flag_19());
        return text;
    }
    if (auto* optional = dynamic_cast<zindrok::messaging::PayloadMessage<xmpp::OptionalPayload>*>(
            message.get())) {
        if (optional->payload().has_text()) text += " " + optional->payload().text();
    }
    return text;
}

// The media engine's receiver: records each message it is handed.
class ui_recorder final : public zindrok::messaging::MessageJingleReceiver {
  public:
    explicit ui_recorder(std::shared_ptr<zindrok::messaging::MessageJingleThread> thread)
        : MessageJingleReceiver(std::move(thread), "MediaEngine") {}
    void receiveJingleMessage(MsgPtr message) override {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(describe_ui_message(message));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// The media engine's thread with the recording receiver bound to it.
class media_engine_recorder final : public zindrok::messaging::MessageJingleThread {
  public:
    media_engine_recorder() : MessageJingleThread("MediaEngineThread") {}
    void receiveJingleMessage(MsgPtr) override {}
    std::vector<std::string> take() { return receiver_->take(); }
    // Made after the thread is registered, so it binds to it.
    std::shared_ptr<ui_recorder> receiver_ = std::make_shared<ui_recorder>(nullptr);
};

class call_manager_test : public call_machine_test {
  protected:
    void SetUp() override {
        CallStandIns::reset();
        root_ = zindrok::storage_test::makeUserFolders("/tmp/vemba_call_");
        ASSERT_FALSE(root_.empty());
        std::filesystem::create_directories(root_ + "/data");
        config_ = std::make_shared<zindrok::config::PTreeConfig>();
        config_->set("device.username", "me");
        config_->set("jabber.domain", "vemba.test");
        zindrok::util::GlobalConfig::getInstance()->setConfig(config_);
        data_folder_.data_home = root_ + "/data";
        zindrok::driver::registerDriver(&data_folder_);
        zindrok::Singleton<zindrok::xmpp::XmppConnectionManager>::createLock();
        // Handed in before the session manager is made, as the session
        // start-up does.
        zindrok::session::setXmppConnection(zindrok::xmpp::XmppConnectionManager::getInstance());
        zindrok::Singleton<zindrok::callstore::CallStore>::createLock();
        call_machine_test::SetUp();
        zindrok::log::configFromString("state_machine=trace,call_state=trace,jingle=trace");
        engine_ = zindrok::messaging::MessageJingleThread::create<media_engine_recorder>();
        engine_->receiver_->bindThread(engine_);
        ASSERT_TRUE(engine_->startThread());
        media_ = engine_->receiver_;
        on_thread([&] {
            manager_ = vemba_session_manager::create(nullptr, media_, thread_, 1,
                                                     [this] { return identity_; });
        });
        settle();
        CallStandIns::take();
    }
    void release_machines() override {
        if (!manager_) return;
        manager_->__cleanup();  // lets the sessions and the manager go
        manager_.reset();
    }
    void TearDown() override {
        call_machine_test::TearDown();
        engine_->stopThread();
        engine_->receiver_->unbindThread();
        engine_.reset();
        media_.reset();
        zindrok::session::setXmppConnection(nullptr);
        zindrok::Singleton<zindrok::xmpp::XmppConnectionManager>::destroyInstanceAndLock();
        zindrok::Singleton<zindrok::callstore::CallStore>::destroyInstanceAndLock();
        zindrok::xmpp::UserInfo::shutdown();
        zindrok::driver::unregisterDriver(&data_folder_);
        zindrok::util::GlobalConfig::deleteInstance();
        std::filesystem::remove_all(root_);
        CallStandIns::reset();
    }

    // What reached the user interface since the last call, in order.
    std::vector<std::string> ui_messages() {
        settle();
        zindrok::messaging::testing::drain(*engine_);
        return engine_->take();
    }
    // The manager's action lines since the last clear, in order.
    std::vector<std::string> manager_actions() {
        std::vector<std::string> out;
        for (const auto& line : log_texts("INFO", "call_state")) {
            if (line.rfind("Session Manager Action: ", 0) == 0) out.push_back(line.substr(24));
        }
        return out;
    }
    bool logged(const std::string& text) {
        for (const auto& line : log_->lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string own_jid() const { return "me@vemba.test/mobile"; }
    // The events the sessions' machines got since the last clear, handled or
    // not, as "<state class>::<event>"; `family` "caller" or "callee".
    std::vector<std::string> session_events(const std::string& family) {
        std::vector<std::string> out;
        // The sessions' states by their log names: 8 to 12 a leg's, 14 to 27
        // an incoming call's.
        const int32_t first = family == "caller" ? 8 : 14;
        const int32_t last = family == "caller" ? 12 : 27;
        for (const auto& line : log_->lines()) {
            bool ours = false;
            for (int32_t id = first; id <= last; ++id) {
                ours = ours || line.find(std::string("State ") + call_state_name(id) + ":") !=
                                   std::string::npos;
            }
            const size_t at = line.find("vemba::");
            if (!ours || at == std::string::npos) continue;
            if (line.find("handle event ") == std::string::npos &&
                line.find("NOT handled") == std::string::npos) {
                continue;
            }
            std::string event = line.substr(at + 7);
            event = event.substr(0, event.find(' '));
            out.push_back(event.substr(event.find("::") + 2));
        }
        return out;
    }
    // The legs' audio pipelines made since the last call, by bare address,
    // as the session worker logs them.
    std::vector<std::string> legs_made() {
        std::vector<std::string> all;
        const std::string before = "Added ", after = " into audio pipelines";
        for (const auto& line : log_->lines()) {
            const size_t at = line.find(before);
            const size_t end = line.find(after);
            if (at == std::string::npos || end == std::string::npos || end < at) continue;
            all.push_back(line.substr(at + before.size(), end - at - before.size()));
        }
        if (all.size() < legs_reported_) legs_reported_ = 0;  // the log was cleared
        std::vector<std::string> out(all.begin() + static_cast<long>(legs_reported_), all.end());
        legs_reported_ = all.size();
        return out;
    }

    size_t legs_reported_ = 0;
    std::string root_;
    std::shared_ptr<zindrok::config::PTreeConfig> config_;
    zindrok::storage_test::TestDataFolder data_folder_;
    std::shared_ptr<media_engine_recorder> engine_;
    std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_;
    std::shared_ptr<vemba_session_manager> manager_;
    // Who the manager is told this client is; read on the message thread, so
    // a test changes it there.
    own_identity identity_{"", "", "me", "vemba.test", "mobile"};
};

}  // namespace vemba::testing
