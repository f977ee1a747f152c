// The core's start-up and shut-down run whole, against the real runtime, log,
// bus, network layer, schema, catalogue, settings and user-info store, with
// stand-ins for the subsystems not built yet. Each test runs in its own
// process: the protocol-buffer runtime shuts down once per process.
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_base/pr/runtime.h"
#include "client_base/testing/eventually.h"
#include "client_base/util/singleton.h"
#include "client_base/util/thread_prio_manager.h"
#include "client_core/client/init/client_init.h"
#include "client_core/client/init/media_init.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/init/common_init.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/common/util/global_config.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/video_rate_controller.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/animation/animation_manager.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/call_store/unread_missed_call_number.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/init/session_init.h"
#include "client_core/session/media_engine/login_events.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/vemba_push/vemba_push_service.h"
#include "client_core/session/video_mail/video_mail_store.h"
#include "client_core/session/xmpp/handlers/alert_manager.h"
#include "client_core/session/xmpp/media_engine_manager.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/schema/session.pb.h"
#include "client_core/session/xmpp/schema/session_schema.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"

namespace zindrok {
namespace {

using log::kDebug;
using log::kError;
using log::kFatal;
using log::kInfo;
using log::kTrace;
using log::kWarn;

struct Line {
    int level;
    std::string module, function, file, text;
    int line;
};

std::mutex g_lines_lock;
std::vector<Line> g_lines;  // guarded by g_lines_lock; outlives the writer

class CaptureWriter : public log::Writer {
  public:
    CaptureWriter() : log::Writer("capture") {}
    bool write(const log::Record& r) override {
        std::lock_guard<std::mutex> guard(g_lines_lock);
        g_lines.push_back({r.level, r.module, r.function, r.file, r.text, r.line});
        return true;
    }
};

std::vector<Line> lines() {
    std::lock_guard<std::mutex> guard(g_lines_lock);
    return g_lines;
}

// "<LEVEL>|<function>|<file>|<text>" of the lines the sequences themselves log.
std::vector<std::string> sequenceLines() {
    std::vector<std::string> out;
    for (const Line& l : lines()) {
        if (l.module != "init" || l.function.rfind("zindrok::init::", 0) != 0) continue;
        out.push_back(std::string(log::levelName(l.level)) + "|" + l.function + "|" + l.file + "|" +
                      l.text);
    }
    return out;
}

bool logged(int level, const std::string& module, const std::string& text) {
    for (const Line& l : lines()) {
        if (l.level == level && l.module == module && l.text == text) return true;
    }
    return false;
}

// Logging set up before the core, so that the lines the client sequence logs
// before the common start-up are kept too (the common start-up then finds it
// running).
void captureLog() {
    log::initialize();
    log::removeWriter("stdout");
    log::addWriter_(new CaptureWriter(), "capture");
    log::setModuleLevel(log::mod::init, log::kMaskTrace);
    log::setModuleLevel(log::mod::protobuf, log::kMaskTrace);
}

bool managerExists() { return Singleton<xmpp::MediaEngineManager>::peekInstance() != nullptr; }

// The processor's receiver handle; 0 when there is no processor or it has
// let "jingle" go.
uint32_t processorHandle() {
    xmpp::MediaEngineManager* manager = Singleton<xmpp::MediaEngineManager>::peekInstance();
    if (manager == nullptr || !manager->getProcessor()) return 0;
    return manager->getProcessor()->handle();
}

// A receiver standing for the user interface's.
class UiReceiver : public messaging::MessageReceiver {
  public:
    void receive(messaging::MsgPtr) override {}
};

class InitSequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vemba-init-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            std::filesystem::create_directories(home_ / name);
            setenv(name, (home_ / name).c_str(), 1);
        }
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    std::filesystem::path home_;
};

std::string L(int level, const char* layer, const char* file, const std::string& text) {
    return std::string(log::levelName(level)) + "|zindrok::init::" + layer + "|" + file + "|" +
           text;
}

TEST_F(InitSequenceTest, StartUpAndShutDownLogTheirStepsInOrder) {
    captureLog();
    init::client::initialize(init::ConfigHolder{});
    init::client::shutdown();

    const char* kClient = "client_core\\client\\init\\ClientInit";
    const char* kCommon = "client_core\\common\\init\\CommonInit";
    const char* kSession = "client_core\\session\\init\\SessionInit";
    auto ci = [&](int level, const std::string& text) {
        return L(level, "client::initialize", kClient, text);
    };
    auto cs = [&](int level, const std::string& text) {
        return L(level, "client::shutdown", kClient, text);
    };
    auto oi = [&](int level, const std::string& text) {
        return L(level, "common::initialize", kCommon, text);
    };
    auto os = [&](int level, const std::string& text) {
        return L(level, "common::shutdown", kCommon, text);
    };
    auto si = [&](int level, const std::string& text) {
        return L(level, "session::initialize", kSession, text);
    };
    auto ss = [&](int level, const std::string& text) {
        return L(level, "session::shutdown", kSession, text);
    };
    const std::string c = "common::initialize() calling ";
    const std::string d = "common::shutdown() calling ";
    const std::vector<std::string> expected = {
        ci(kDebug, "client::initialize()"),
        ci(kTrace, "client::initialize() calling common::initialize()"),
        oi(kDebug, "common::initialize()"),
        oi(kTrace, c + "pr::initialize()"),
        oi(kTrace, c + " EnvironmentConfig::initialize()"),
        oi(kTrace, c + " MessageJingleThread::initialize()"),
        oi(kTrace, c + " DynamicCfg::init()"),
        oi(kTrace, c + " mail_validator::init()"),
        oi(kTrace, c + "thread_prio_manager::initialize()"),
        oi(kTrace, c + "fake_nat_init()"),
        L(kInfo, "common::fake_nat_init", kCommon,
          "Fake nat support is not compiled into this binary."),
        oi(kTrace, c + "stats_collector::initialize_singleton()"),
        oi(kTrace, c + "VideoDelayCalc::initialize()"),
        oi(kTrace, c + "network::initialize()"),
        oi(kTrace, c + "nat_type_detector::intialize()"),
        oi(kTrace, c + "HandleTable::initialize()"),
        oi(kTrace, c + "MessageRouter::initialize()"),
        oi(kTrace, c + "MessageFactoryRegistry::initialize()"),
        oi(kTrace, c + "Contact::initialize()"),
        oi(kTrace, c + "VideoMailStore::initialize()"),
        oi(kInfo, "Using protobuf '" + xmpp::protobufVersionText() + "'"),
        ci(kTrace, "client::initialize() calling session::initialize()"),
        si(kDebug, "session::initialize()"),
        si(kTrace, "session::initialize() calling contacts::ContactManager::getInstance()"),
        si(kTrace, "session::initialize() calling xmpp::UserInfo::initialize()"),
        si(kTrace, "session::initialize() calling talk_base::InitializeSSL()"),
        si(kTrace, "session::initialize() calling xmpp::MediaEngineManager::initialize()"),
        si(kTrace, "session::initialize() calling vemba_push_service::initialize()"),
        ci(kTrace, "client::initialize() calling media::initialize()"),
        cs(kDebug, "client::shutdown()"),
        cs(kTrace, "client::shutdown() calling media::shutdown()"),
        cs(kTrace, "client::shutdown() calling session::shutdown()"),
        ss(kDebug, "session::shutdown() calling vemba_push_service::shutdown()"),
        ss(kDebug, "session::shutdown()"),
        ss(kTrace, "session::shutdown() calling xmpp::MediaEngineManager::shutdown()"),
        ss(kTrace, "session::shutdown() calling talk_base::CleanupSSL()"),
        ss(kTrace, "session::shutdown() calling xmpp::UserInfo::shutdown()"),
        ss(kTrace, "session::shutdown() calling contacts::ContactManager::releaseInstance()"),
        cs(kTrace, "client::shutdown() calling common::shutdown()"),
        os(kDebug, "common::shutdown()"),
        os(kTrace, d + "VideoMailStore::shutdown()"),
        os(kTrace, d + "Contact::shutdown()"),
        os(kTrace, d + "MessageFactoryRegistry::shutdown()"),
        os(kTrace, d + "MessageRouter::shutdown()"),
        os(kTrace, d + "HandleTable::shutdown()"),
        os(kTrace, d + "network::shutdown()"),
        os(kTrace, d + "nat_type_detector::shutdown()"),
        os(kTrace, d + "VideoDelayCalc::shutdown()"),
        os(kTrace, d + "stats_collector::shutdown_singleton()"),
        os(kTrace, d + "thread_prio_manager::shutdown()"),
        os(kTrace, d + "mail_validator::uninit()"),
        os(kTrace, d + "DynamicCfg::shutdown()"),
        os(kTrace, d + "util::EnvironmentConfig()"),
        os(kTrace, d + "util::GlobalConfig()"),
        os(kTrace, d + "pr::shutdown()"),
        os(kTrace, d + "log::uninit()"),
    };
    EXPECT_EQ(sequenceLines(), expected);
    // Nothing at all is logged after the log is taken down.
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back().text, "common::shutdown() calling log::uninit()");
}

// Every singleton pointer and lock that the sequences made is gone after the
// shut-down, and the getters say so rather than hand out a dangling pointer.
TEST_F(InitSequenceTest, NothingIsLeftAfterShutDown) {
    captureLog();
    init::client::initialize(init::ConfigHolder{});
    // The start-up hands the manager and the connection to the lower
    // libraries; without them the gate, the idle check and the call
    // sessions' connection requests would silently do nothing.
    ASSERT_NE(xmpp::MediaEngineManager::getInstance(), nullptr);
    EXPECT_EQ(zindrok::session::engineHost(), xmpp::MediaEngineManager::getInstance());
    ASSERT_NE(xmpp::XmppConnectionManager::getInstance(), nullptr);
    EXPECT_EQ(zindrok::session::xmppConnection(), xmpp::XmppConnectionManager::getInstance());
    EXPECT_NE(Singleton<contacts::ContactManager>::classLock(), nullptr);
    EXPECT_TRUE(managerExists());
    EXPECT_NE(processorHandle(), 0u);
    EXPECT_NE(vemba::vemba_push_service::getInstance(), nullptr);
    EXPECT_EQ(stack::net::socket_hooks().create, &network::proxy_activesock_create);
    EXPECT_EQ(stack::net::socket_hooks().get_user_data, &network::proxy_activesock_get_user_data);
    {
        // The start-up's reset: NAT, relay and protocol read "unknown".
        std::shared_ptr<stats_collector> collector = stats_collector::get_instance();
        ASSERT_TRUE(collector);
        std::promise<std::string> part;
        network::network_service::get_instance()->post(
            [collector, &part] { part.set_value(collector->common_part("")); });
        EXPECT_NE(
            part.get_future().get().find("&relay=unknown&push_enb=N&nat=unknown&proto=unknown&"),
            std::string::npos);
    }
    ASSERT_NE(pipeline::CameraMgr::getInstance(), nullptr);
    EXPECT_FALSE(pipeline::CameraMgr::getInstance()->isInitialized());
    // Make every lazily created instance, as a running client would.
    ASSERT_NE(contacts::ContactManager::getInstance(), nullptr);
    ASSERT_NE(xmpp::AlertManager::getInstance(), nullptr);
    xmpp::AlertManager::getInstance()->addAlert(std::make_shared<xmpp::VembaAlert>(
        xmpp::AlertManager::kServerAlertKind, "title", "text", 1));
    ASSERT_NE(xmpp::XmppConnectionManager::getInstance(), nullptr);
    ASSERT_NE(animation::AnimationManager::getInstance(), nullptr);
    ASSERT_NE(callstore::CallStore::getInstance(), nullptr);
    ASSERT_NE(callstore::UnreadMissedCallNumber::getInstance(), nullptr);
    ASSERT_NE(pipeline::VideoDelayCalc::getInstance(), nullptr);
    ASSERT_NE(init::DynamicCfg::getInstance(), nullptr);
    ASSERT_NE(videomail::VideoMailStore::getInstance(), nullptr);
    std::shared_ptr<stats_collector> stats = stats_collector::get_instance();
    std::shared_ptr<network::nat_type_detector> nat = network::nat_type_detector::get_instance();
    ASSERT_TRUE(stats && nat);
    // The collector's close drops its providers on the network thread.
    auto provider_token = std::make_shared<int>(0);
    stats->register_report_callback([provider_token](std::string&) {});

    init::client::shutdown();

    // The close steps reached the network thread before it ended; nothing
    // the network layer held keeps the detector any more.
    EXPECT_EQ(provider_token.use_count(), 1);
    EXPECT_EQ(stats.use_count(), 1);
    EXPECT_EQ(nat.use_count(), 1);
    stats.reset();
    nat.reset();

    EXPECT_EQ(contacts::ContactManager::getInstance(), nullptr);
    EXPECT_EQ(xmpp::MediaEngineManager::getInstance(), nullptr);
    EXPECT_EQ(xmpp::XmppConnectionManager::getInstance(), nullptr);
    EXPECT_EQ(zindrok::session::engineHost(), nullptr);
    EXPECT_EQ(zindrok::session::xmppConnection(), nullptr);
    EXPECT_EQ(callstore::CallStore::getInstance(), nullptr);
    EXPECT_EQ(callstore::UnreadMissedCallNumber::getInstance(), nullptr);
    EXPECT_EQ(pipeline::VideoDelayCalc::getInstance(), nullptr);
    EXPECT_EQ(videomail::VideoMailStore::getInstance(), nullptr);
    EXPECT_EQ(Singleton<contacts::ContactManager>::classLock(), nullptr);
    EXPECT_EQ(Singleton<xmpp::MediaEngineManager>::classLock(), nullptr);
    EXPECT_EQ(Singleton<xmpp::XmppConnectionManager>::classLock(), nullptr);
    EXPECT_EQ(Singleton<animation::AnimationManager>::classLock(), nullptr);
    EXPECT_EQ(Singleton<callstore::CallStore>::classLock(), nullptr);
    EXPECT_EQ(Singleton<callstore::UnreadMissedCallNumber>::classLock(), nullptr);
    EXPECT_EQ(Singleton<pipeline::VideoDelayCalc>::classLock(), nullptr);
    EXPECT_EQ(Singleton<videomail::VideoMailStore>::classLock(), nullptr);
    EXPECT_EQ(contacts::Contact::lock(), nullptr);
    EXPECT_EQ(init::DynamicCfg::getInstance(), nullptr);
    EXPECT_EQ(stats_collector::get_instance(), nullptr);
    EXPECT_EQ(network::nat_type_detector::get_instance(), nullptr);
    EXPECT_EQ(vemba::vemba_push_service::getInstance(), nullptr);
    EXPECT_EQ(pipeline::CameraMgr::getInstance(), nullptr);
    EXPECT_EQ(pipeline::VideoRateController::getInstance(), nullptr);
    EXPECT_EQ(pipeline::VideoRateGauge::getInstance(), nullptr);
    EXPECT_FALSE(managerExists());
    EXPECT_EQ(thread_prio_manager::instance(), nullptr);
    EXPECT_EQ(messaging::HandleTable::getInstance(), nullptr);
    EXPECT_EQ(messaging::MessageRouter::getInstance(), nullptr);
    EXPECT_EQ(messaging::MessageFactoryRegistry::getInstance(), nullptr);
    EXPECT_EQ(messaging::MessageJingleThread::registeredCount(), 0u);
    EXPECT_EQ(network::network_service::get_instance(), nullptr);
    EXPECT_EQ(util::GlobalConfig::getInstance()->getConfig(), nullptr);
    EXPECT_EQ(pr::initialize_count(), 0);
    EXPECT_EQ(xmpp::sessionSchemaState(), xmpp::SessionSchemaState::kShutDown);
    // The run's alerts went with it.
    xmpp::AlertList alerts;
    EXPECT_EQ(xmpp::AlertManager::getInstance()->fill(0, &alerts), 0);
    xmpp::AlertManager::deleteInstance();

    // Posting after the shut-down is a logged no-op.
    captureLog();
    messaging::postMessage(messaging::endpoint::kUi,
                           std::make_shared<messaging::UndefinedMessage>(35015, 1));
    EXPECT_TRUE(logged(kWarn, "messaging", "No message router: message to 'ui' dropped"));
    log::uninit();
}

TEST_F(InitSequenceTest, LeftoverUiReceiverIsReportedByRouterAndHandleTable) {
    captureLog();
    init::client::initialize(init::ConfigHolder{});
    UiReceiver ui;
    uint32_t handle = messaging::HandleTable::getInstance()->createHandle(&ui);
    ASSERT_NE(handle, 0u);
    messaging::MessageRouter::getInstance()->registerReceiver(messaging::endpoint::kUi, handle);
    init::client::shutdown();

    EXPECT_TRUE(logged(kWarn, "messaging", "There are 1 receivers still registered."));
    EXPECT_TRUE(
        logged(kWarn, "messaging", "  Receiver " + std::to_string(handle) + " still in use (ui)"));
    char leak[128];
    snprintf(leak, sizeof leak, "Handle %u for receiver %p leaking at shutdown", handle,
             static_cast<void*>(&ui));
    EXPECT_TRUE(logged(kWarn, "messaging", leak));
    // The processor's "jingle" left with its manager: only "ui" was left over.
    for (const Line& l : lines()) {
        EXPECT_EQ(l.text.find("(jingle)"), std::string::npos) << l.text;
    }
}

TEST_F(InitSequenceTest, ProtocolBufferMessagesBecomeProtobufLines) {
    captureLog();
    init::client::initialize(init::ConfigHolder{});

    // A real message of the runtime: a record missing its required header.
    xmpp::Base incomplete;
    EXPECT_FALSE(incomplete.ParseFromString(std::string()));
    bool found = false;
    for (const Line& l : lines()) {
        if (l.module == "protobuf" && l.text.find("missing required fields") != std::string::npos) {
            found = true;
            EXPECT_EQ(l.level, kError);
            EXPECT_EQ(l.function, "unknown");
            EXPECT_NE(l.file.find("message_lite"), std::string::npos) << l.file;
            EXPECT_GT(l.line, 0);
        }
    }
    EXPECT_TRUE(found);

    // The runtime's own logging path, at each of its levels but FATAL (which
    // ends the process after the handler).
    GOOGLE_LOG(INFO) << "runtime info";
    GOOGLE_LOG(WARNING) << "runtime warning";
    GOOGLE_LOG(ERROR) << "runtime error";
    EXPECT_TRUE(logged(kInfo, "protobuf", "runtime info"));
    EXPECT_TRUE(logged(kWarn, "protobuf", "runtime warning"));
    EXPECT_TRUE(logged(kError, "protobuf", "runtime error"));
    init::common::protobufLogHandler(google::protobuf::LOGLEVEL_FATAL, "f.cc", 3, "fatal");
    init::common::protobufLogHandler(7, "f.cc", 3, "odd level");
    EXPECT_TRUE(logged(kFatal, "protobuf", "fatal"));
    EXPECT_TRUE(logged(kError, "protobuf", "odd level"));
    for (const Line& l : lines()) {
        if (l.module == "protobuf") {
            EXPECT_EQ(l.function, "unknown");
        }
    }

    init::client::shutdown();
}

// Every server the core may reach points at loopback, where nothing answers:
// a run never leaves the machine.
std::shared_ptr<config::PTreeConfig> loopbackBackend() {
    auto backend = std::make_shared<config::PTreeConfig>();
    for (const char* key : {"jabber.server", "stun.server", "conmanager.server",
                            "stats_collector.server", "reachability.server"}) {
        backend->set(key, "127.0.0.1");
    }
    for (const char* key :
         {"jabber.port", "stun.port", "conmanager.port", "stats_collector.port"}) {
        backend->set(key, "1");
    }
    return backend;
}

// The program's whole run: start-up, the user interface's receiver, the
// session processor's threads and the user's store, a login request to
// "jingle", then the way down. Also run under valgrind and ThreadSanitizer.
TEST_F(InitSequenceTest, FullRun) {
    captureLog();
    log::setModuleLevel(log::mod::jingle, log::kMaskTrace);
    init::client::initialize(init::ConfigHolder{loopbackBackend()});
    auto ui = std::make_unique<media_engine_test::BusRecorder>("ui");

    init::client::start();
    // An account stored as registered; its login request, as the program
    // posts it after the start: the manager's gate and the processor hand it
    // to the media engine, whose login state tells "ui" that the client is
    // logging in.
    ASSERT_NE(xmpp::UserInfo::getInstance(), nullptr);
    xmpp::UserInfo::getInstance()->setRegistered(true);
    messaging::MsgPtr login =
        messaging::MessageFactoryRegistry::getInstance()->createMessage(30005);
    ASSERT_NE(login, nullptr);
    messaging::postMessage(messaging::endpoint::kJingle, login);
    EXPECT_TRUE(vemba_testing::eventually([&] {
        for (const auto& message : ui->messages()) {
            auto* payload = xmpp::payloadFor<xmpp::event::LOGIN_COMPLETED_TYPE>(*message);
            if (payload != nullptr && payload->status() == "logging") return true;
        }
        return false;
    }));
    init::client::stop();

    EXPECT_EQ(processorHandle(), 0u);
    // The user's store ran its first address-book load through the manager.
    EXPECT_TRUE(logged(kTrace, "jingle", "Entering LoadContactsThreadProc"));
    EXPECT_NE(Singleton<contacts::ContactManager>::peekInstance(), nullptr);

    ui.reset();
    init::client::shutdown();

    // The core's own parts had nothing to complain about (the user's store
    // may report its missing first-start file).
    for (const Line& l : lines()) {
        if (l.module == "init" || l.module == "messaging" || l.module == "network" ||
            l.module == "protobuf") {
            EXPECT_LT(l.level, kWarn) << l.module << ": " << l.text;
        }
    }
}

// The session and media layers undo themselves fully, so they can run again
// within one common run (the common layer cannot: the protocol-buffer runtime
// shuts down once per process).
TEST_F(InitSequenceTest, SessionAndMediaLayersRunTwiceWithinOneCommonRun) {
    captureLog();
    init::ConfigHolder holder;
    init::common::initialize(holder);
    for (int round = 0; round < 2; ++round) {
        init::session::initialize(holder);
        init::media::initialize(holder);
        EXPECT_TRUE(managerExists());
        EXPECT_NE(processorHandle(), 0u);
        ASSERT_NE(callstore::CallStore::getInstance(), nullptr);
        init::session::start();
        init::session::stop();
        init::media::shutdown();
        init::session::shutdown();
        EXPECT_FALSE(managerExists());
        EXPECT_EQ(callstore::CallStore::getInstance(), nullptr);
        EXPECT_EQ(pipeline::CameraMgr::getInstance(), nullptr);
        EXPECT_EQ(vemba::vemba_push_service::getInstance(), nullptr);
    }
    init::common::shutdown();
    // The factory of each round was unregistered before the registry went.
    for (const Line& l : lines()) {
        EXPECT_EQ(l.text.find("still in use"), std::string::npos) << l.text;
    }
}

// A configuration backend reaches the log (its configuration and tag), the
// global configuration and the push service, and is let go at shut-down.
TEST_F(InitSequenceTest, ConfigurationBackendIsUsedAndReleased) {
    auto backend = std::make_shared<config::PTreeConfig>();
    const std::string logFile = (home_ / "core.log").string();
    backend->set("log.config", "init=trace,writer=" + logFile);
    backend->set("name", "tagged");
    backend->set("conmanager.server", "cm.example");
    backend->set("conmanager.port", "5222");
    backend->set("conmanager.delay", "700");

    init::client::initialize(init::ConfigHolder{backend});
    EXPECT_EQ(util::GlobalConfig::getInstance()->getConfig(), backend.get());
    auto push = vemba::vemba_push_service::getInstance();
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->cm_server(), "cm.example");
    EXPECT_EQ(push->cm_port(), 5222);
    EXPECT_EQ(push->start_delay_ms(), 700);
    push.reset();
    init::client::shutdown();

    EXPECT_EQ(backend.use_count(), 1);
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[tagged."), std::string::npos);
    EXPECT_NE(text.str().find("common::initialize() calling  DynamicCfg::init()"),
              std::string::npos);
    EXPECT_NE(text.str().find("common::shutdown() calling log::uninit()"), std::string::npos);
}

TEST_F(InitSequenceTest, WithoutBackendThePushServiceGetsTheDefaults) {
    init::client::initialize(init::ConfigHolder{});
    auto push = vemba::vemba_push_service::getInstance();
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->cm_server(), "");
    EXPECT_EQ(push->cm_port(), 443);
    EXPECT_EQ(push->start_delay_ms(), 5000);
    push.reset();
    init::client::shutdown();
}

// The start-up makes the contact lock; a record keyed after the shut-down
// still gets its key.
TEST_F(InitSequenceTest, ContactLockLivesFromStartUpToShutDown) {
    init::client::initialize(init::ConfigHolder{});
    EXPECT_NE(contacts::Contact::lock(), nullptr);
    contacts::Contact record;
    record.setFirstName("Ann");
    record.setLastName("Lee");
    init::client::shutdown();
    EXPECT_EQ(contacts::Contact::lock(), nullptr);
    EXPECT_EQ(record.getKey(), "d4ef4fe7");
}

}  // namespace
}  // namespace zindrok
