// Shared set-up of the session processor's tests: the bus, the network
// service, a private user folder with a configuration backend, the user-info
// store, the connection manager's class lock, a reachable connectivity driver
// and a processor that records the requests it would turn into tasks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_base/testing/eventually.h"
#include "client_base/util/singleton.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/connectivity_test_support.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/call_store/unread_missed_call_number.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/connection_message_queue.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/tasks/call_log_tasks.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"

namespace zindrok::xmpp_test {

using vemba_testing::eventually;

using network::testing::ReachableNetwork;

// A processor whose task making is recorded: every request for which the
// dispatch would make a task is kept (type and message), and the validation
// request is answered by a stand-in of the validation reply.
class RecordingProcessor : public xmpp::ProcessorImpl {
  public:
    using ProcessorImpl::ProcessorImpl;

    std::vector<int32_t> types() {
        std::lock_guard<std::mutex> guard(lock_);
        return types_;
    }
    std::vector<messaging::MsgPtr> messages() {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    int presences() {
        std::lock_guard<std::mutex> guard(lock_);
        return presences_;
    }
    bool validateOnRequest = true;  // set before the thread starts
    // Set before posting: tasks are also made, on an idle client, and the
    // records of a call-log deletion are kept.
    std::atomic<bool> keepTasks{false};
    // Set before posting: the dispatch's tasks are made and started for real.
    std::atomic<bool> realTasks{false};
    std::vector<callstore::CallRecord> deleteRecords() {
        std::lock_guard<std::mutex> guard(lock_);
        return deleteRecords_;
    }

    // Every message that reached the dispatch.
    std::vector<messaging::MsgPtr> dispatched() {
        std::lock_guard<std::mutex> guard(lock_);
        return dispatched_;
    }

    // The bus road on the processor thread: throttle, then dispatch.
    void deliver(const messaging::MsgPtr& message) { onPostedMessage(message); }

    // "<camera text>,<camera number>" of every camera switch, in order.
    std::vector<std::string> cameraSwitches() {
        std::lock_guard<std::mutex> guard(lock_);
        return cameraSwitches_;
    }
    void switchCamera(const std::string& camera, int32_t cameraNumber) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            cameraSwitches_.push_back(camera + "," + std::to_string(cameraNumber));
        }
        ProcessorImpl::switchCamera(camera, cameraNumber);
    }

    void sendPresence(const std::string& status) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++presences_;
        }
        ProcessorImpl::sendPresence(status);
    }

  protected:
    stack::loop::Task* messageToTask(const messaging::MsgPtr& message) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            dispatched_.push_back(message);
        }
        return ProcessorImpl::messageToTask(message);
    }

    // Without a client the processor's own rule applies (held or dropped).
    stack::loop::Task* makeTask(const messaging::MsgPtr& message, const TaskMaker& maker) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            types_.push_back(message->type());
            messages_.push_back(message);
        }
        if (realTasks) return ProcessorImpl::makeTask(message, maker);
        if (message->type() == xmpp::XmppConnectionManager::kStartValidationType &&
            validateOnRequest) {
            xmpp::XmppConnectionManager::getInstance()->onValidated(1765500000);
        }
        if (keepTasks) {
            if (idleClient_ == nullptr) idleClient_ = new buzz::XmppClient(this);
            auto* task = maker(idleClient_);
            if (auto* removal = dynamic_cast<xmpp::XmppCallLogDeleteTask*>(task)) {
                std::lock_guard<std::mutex> guard(lock_);
                deleteRecords_ = removal->records();
            }
            return nullptr;
        }
        if (currentClient() == nullptr) return ProcessorImpl::makeTask(message, maker);
        return nullptr;
    }

  private:
    std::mutex lock_;
    std::vector<int32_t> types_;
    std::vector<messaging::MsgPtr> messages_;
    int presences_ = 0;
    buzz::XmppClient* idleClient_ = nullptr;  // owned by the task tree
    std::vector<callstore::CallRecord> deleteRecords_;
    std::vector<messaging::MsgPtr> dispatched_;
    std::vector<std::string> cameraSwitches_;
};

// The media engine's thread: keeps "<type>" or "<type>:<state>:<reason>" of
// every message it gets.
class RecordingEngine : public messaging::MessageJingleThread {
  public:
    RecordingEngine() : MessageJingleThread("MediaEngineThread") {}
    void receiveJingleMessage(messaging::MsgPtr message) override {
        std::string entry = std::to_string(message->type());
        if (auto* state = messaging::payloadOf<xmpp::StateChangedPayload>(*message)) {
            entry += ":" + state->state() + ":" + state->reason();
        }
        inbox.add(entry);
    }
    messaging::testing::Inbox inbox;
};

class ProcessorTest : public ::testing::Test {
  protected:
    explicit ProcessorTest(bool fakeClock = false) : useFakeClock_(fakeClock) {}

    void SetUp() override {
        if (useFakeClock_) clock_.install();
        root_ = storage_test::makeUserFolders("/tmp/vemba_processor_");
        ASSERT_FALSE(root_.empty());
        std::filesystem::create_directories(root_ + "/data");
        log_ = std::make_unique<messaging::testing::LogCapture>();
        log::configFromString("jingle=trace,messaging=warn");
        config_ = std::make_shared<config::PTreeConfig>();
        util::GlobalConfig::getInstance()->setConfig(config_);
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        ASSERT_TRUE(network::initialize());
        driver::registerDriver(&network_);
        data_folder_.data_home = root_ + "/data";
        driver::registerDriver(&data_folder_);
        Singleton<xmpp::XmppConnectionManager>::createLock();
        // Handed in as the session start-up does.
        session::setXmppConnection(xmpp::XmppConnectionManager::getInstance());
        Singleton<contacts::ContactManager>::createLock();
        Singleton<callstore::CallStore>::createLock();
        Singleton<callstore::UnreadMissedCallNumber>::createLock();
        engine_ = messaging::MessageJingleThread::create<RecordingEngine>();
        // The queue is process-wide: no test sees what an earlier one held.
        messaging::MsgPtr held;
        while (xmpp::ConnectionMessageQueue::getInstance()->pop(held)) {
        }
    }

    void TearDown() override {
        if (processor_) processor_->stop_processor();
        processor_.reset();
        engine_.reset();
        session::setXmppConnection(nullptr);
        Singleton<xmpp::XmppConnectionManager>::destroyInstanceAndLock();
        Singleton<callstore::UnreadMissedCallNumber>::destroyInstanceAndLock();
        Singleton<callstore::CallStore>::destroyInstanceAndLock();
        xmpp::UserInfo::shutdown();
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        driver::unregisterDriver(&data_folder_);
        driver::unregisterDriver(&network_);
        network::shutdown();
        stats_collector::shutdown_singleton();
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::shutdown();
        messaging::MessageJingleThread::shutdown();
        log_.reset();
        util::GlobalConfig::deleteInstance();
        std::filesystem::remove_all(root_);
    }

    // Builds and starts the processor (the media engine is the recording thread).
    void startProcessor() {
        processor_ = messaging::MessageJingleThread::create<RecordingProcessor>(engine_);
        ASSERT_TRUE(processor_->start_processor());
    }

    // Runs fn on the processor thread and waits for it.
    void onProcessor(const std::function<void()>& fn) {
        messaging::testing::onThread(*processor_, fn);
    }

    // Moves the fake clock and lets the processor thread run what fell due.
    // A timer started on the thread is scheduled by a closure the thread runs
    // next, so a second round lets those be scheduled before time moves again.
    void advance(int64_t ms) {
        clock_.advance(ms);
        messaging::testing::drain(*processor_);
        messaging::testing::drain(*processor_);
    }

    bool logged(const std::string& text) {
        for (const std::string& line : log_->lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    xmpp::XmppConnectionManager* manager() { return xmpp::XmppConnectionManager::getInstance(); }

    bool useFakeClock_;
    pr::fake_clock clock_;
    std::string root_;
    std::unique_ptr<messaging::testing::LogCapture> log_;
    std::shared_ptr<config::PTreeConfig> config_;
    ReachableNetwork network_;
    storage_test::TestDataFolder data_folder_;
    std::shared_ptr<RecordingEngine> engine_;
    std::shared_ptr<RecordingProcessor> processor_;
};

class FakeClockProcessorTest : public ProcessorTest {
  protected:
    FakeClockProcessorTest() : ProcessorTest(true) {}
};

}  // namespace zindrok::xmpp_test
