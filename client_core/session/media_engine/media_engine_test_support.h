// Test set-up of the application state machine: the bus with recorders under
// "ui" and "jingle", a private user folder with the user-info store, and a
// started media engine that messages are handed to one at a time.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/media_engine.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "tests/standins/account_standins.h"

namespace zindrok::media_engine_test {

// Keeps every message the router delivers under one endpoint name. sync()
// returns once everything posted to that name before it has arrived: the
// router has one dispatcher thread and keeps the order of posts.
class BusRecorder : public messaging::MessageReceiver {
  public:
    static constexpr int32_t kSyncType = 1;

    explicit BusRecorder(std::string name) : name_(std::move(name)) {
        handle_ = messaging::HandleTable::getInstance()->createHandle(this);
        messaging::MessageRouter::getInstance()->registerReceiver(name_, handle_);
    }
    ~BusRecorder() override {
        if (auto* router = messaging::MessageRouter::getInstance()) {
            router->unregisterReceiver(name_, handle_);
        }
        if (auto* table = messaging::HandleTable::getInstance()) table->destroyHandle(handle_);
    }

    void receive(messaging::MsgPtr message) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (message->type() == kSyncType) {
            ++synced_;
            cv_.notify_all();
            return;
        }
        messages_.push_back(std::move(message));
    }

    void sync() {
        size_t target;
        {
            std::lock_guard<std::mutex> guard(lock_);
            target = ++syncsPosted_;
        }
        messaging::postMessage(name_, std::make_shared<messaging::testing::TestMessage>(kSyncType));
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [&] { return synced_ >= target; });
    }

    std::vector<messaging::MsgPtr> messages() {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    std::vector<int32_t> types() {
        std::vector<int32_t> types;
        for (const auto& message : messages()) types.push_back(message->type());
        return types;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.clear();
    }

  private:
    std::string name_;
    uint32_t handle_ = 0;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<messaging::MsgPtr> messages_;  // guarded by lock_
    size_t synced_ = 0;                        // guarded by lock_
    size_t syncsPosted_ = 0;                   // guarded by lock_
};

template <int32_t Type>
std::shared_ptr<xmpp::CatalogueMessage<Type>> make() {
    return std::make_shared<xmpp::CatalogueMessage<Type>>(0);
}

class MediaEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        account_test::StandIns::reset();
        root_ = storage_test::makeUserFolders("/tmp/vemba_media_engine_");
        ASSERT_FALSE(root_.empty());
        log_ = std::make_unique<messaging::testing::LogCapture>();
        log::configFromString("jingle=trace,messaging=warn");
        util::GlobalConfig::getInstance()->setConfig(std::make_shared<config::PTreeConfig>());
        data_folder_.data_home = root_ + "/data";
        driver::registerDriver(&data_folder_);
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        Singleton<contacts::ContactManager>::createLock();
        ui_ = std::make_unique<BusRecorder>("ui");
        jingle_ = std::make_unique<BusRecorder>("jingle");
        engine_ = messaging::MessageJingleThread::create<xmpp::MediaEngine>();
        engine_->start();
    }

    void TearDown() override {
        engine_->stop();
        engine_.reset();
        ui_.reset();
        jingle_.reset();
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::shutdown();
        messaging::MessageJingleThread::shutdown();
        xmpp::UserInfo::shutdown();
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        driver::unregisterDriver(&data_folder_);
        log_.reset();
        util::GlobalConfig::deleteInstance();
        std::filesystem::remove_all(root_);
    }

    xmpp::UserInfo& info() { return *xmpp::UserInfo::getInstance(); }

    // Hands the message to the engine and returns once it and everything it
    // posted to "ui" and "jingle" have arrived.
    void deliver(const messaging::MsgPtr& message) {
        engine_->PostMsg(message);
        settle();
    }
    void settle() {
        messaging::testing::drain(*engine_);
        ui_->sync();
        jingle_->sync();
    }
    void onEngine(const std::function<void()>& fn) { messaging::testing::onThread(*engine_, fn); }

    std::string currentName() {
        std::string name;
        onEngine([&] { name = engine_->currentState()->getName(); });
        return name;
    }
    std::vector<std::string> stackNames() {
        std::vector<std::string> names;
        onEngine([&] {
            for (const auto& state : engine_->getStateStack()->states()) {
                names.push_back(state->getName());
            }
        });
        return names;
    }

    bool logged(const std::string& text) {
        for (const std::string& line : log_->lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // Signs in a registered account: the engine ends on the main screen.
    void signIn() {
        info().setRegistered(true);
        deliver(make<xmpp::message::LOGIN_TYPE>());
        auto open = make<10100>();
        open->mutable_payload()->set_state("OPEN");
        deliver(open);
        ui_->clear();
        jingle_->clear();
        account_test::StandIns::clearCalls();
    }

    std::string root_;
    std::unique_ptr<messaging::testing::LogCapture> log_;
    storage_test::TestDataFolder data_folder_;
    std::unique_ptr<BusRecorder> ui_;
    std::unique_ptr<BusRecorder> jingle_;
    std::shared_ptr<xmpp::MediaEngine> engine_;
};

}  // namespace zindrok::media_engine_test
