#include "client_core/common/init/common_init.h"

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_base/util/singleton.h"
#include "client_base/util/thread_prio_manager.h"
#include "client_core/common/contacts/contact.h"
#include "client_core/common/init/init_log.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/network/udp_proxy_over_tcp_client.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/common/util/global_config.h"
#include "client_core/common/util/mail_validator.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/session/video_mail/video_mail_store.h"
#include "client_core/session/xmpp/schema/session_schema.h"

namespace zindrok::init::common {
namespace {

constexpr const char* kSource = "client_core\\common\\init\\CommonInit";
constexpr const char* kInitialize = "zindrok::init::common::initialize";
constexpr const char* kShutdown = "zindrok::init::common::shutdown";

using log::kDebug;
using log::kInfo;
using log::kTrace;

// The handler that was there before ours (the library's default, which writes
// to stderr); put back when ours is removed.
google::protobuf::LogHandler* g_previous_protobuf_handler = nullptr;
bool g_protobuf_handler_installed = false;

void onProtobufMessage(google::protobuf::LogLevel level, const char* filename, int line,
                       const std::string& message) {
    protobufLogHandler(static_cast<int>(level), filename, line, message);
}

}  // namespace

void protobufLogHandler(int level, const char* filename, int line, const std::string& message) {
    int ours = log::kError;
    if (level == google::protobuf::LOGLEVEL_INFO) {
        ours = log::kInfo;
    } else if (level == google::protobuf::LOGLEVEL_WARNING) {
        ours = log::kWarn;
    } else if (level == google::protobuf::LOGLEVEL_FATAL) {
        ours = log::kFatal;
    }
    if (!log::isEnabled(ours, log::mod::protobuf)) return;
    char text[log::kLineBufferSize];
    log::format(text, sizeof text, "%s", message.c_str());
    log::log(ours, log::mod::protobuf, text, "unknown", filename != nullptr ? filename : "", line);
}

void fake_nat_init() {
    ZK_INIT_LOG(kInfo, "zindrok::init::common::fake_nat_init", kSource,
                "Fake nat support is not compiled into this binary.");
}

void initialize(const ConfigHolder& holder) {
    std::shared_ptr<config::Config> backend = holder.backend;
    log::ConfigLookup lookup;
    if (backend) {
        // Also makes the backend's "name" the log's tag.
        lookup = [backend](const std::string& key) { return backend->getString(key, ""); };
    }
    log::initialize(lookup);
    ZK_INIT_LOG(kDebug, kInitialize, kSource, "common::initialize()");

    ZK_INIT_LOG(kTrace, kInitialize, kSource, "common::initialize() calling pr::initialize()");
    pr::initialize();
    // The global configuration guards its own creation; it only needs the
    // backend.
    util::GlobalConfig::getInstance()->setConfig(backend);

    // The environment settings are plain getters over the global
    // configuration: no instance and no lock to make.
    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling  EnvironmentConfig::initialize()");

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling  MessageJingleThread::initialize()");
    messaging::MessageJingleThread::initialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource, "common::initialize() calling  DynamicCfg::init()");
    DynamicCfg::init();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling  mail_validator::init()");
    mail_validator::init();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling thread_prio_manager::initialize()");
    thread_prio_manager::initialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource, "common::initialize() calling fake_nat_init()");
    fake_nat_init();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling stats_collector::initialize_singleton()");
    stats_collector::initialize_singleton();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling VideoDelayCalc::initialize()");
    pipeline::VideoDelayCalc::initialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource, "common::initialize() calling network::initialize()");
    network::initialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling nat_type_detector::intialize()");
    network::nat_type_detector::intialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling HandleTable::initialize()");
    messaging::HandleTable::initialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling MessageRouter::initialize()");
    messaging::MessageRouter::initialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling MessageFactoryRegistry::initialize()");
    messaging::MessageFactoryRegistry::initialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource, "common::initialize() calling Contact::initialize()");
    contacts::Contact::initialize();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "common::initialize() calling VideoMailStore::initialize()");
    videomail::VideoMailStore::initialize();

    if (auto stats = stats_collector::get_instance()) stats->reset();
    // Before any STUN or TURN socket exists: their sockets go through the
    // proxy-aware operations, so the call transport can tunnel them over TCP.
    network::install_activesock_hooks();

    // The network layer leaves the runtime's version check and shut-down to
    // the schema's owner, which is this sequence.
    xmpp::verifyProtobufVersion(kSource);
    ZK_INIT_LOG(kInfo, kInitialize, kSource, "Using protobuf '%s'",
                xmpp::protobufVersionText().c_str());

    google::protobuf::LogHandler* previous = google::protobuf::SetLogHandler(&onProtobufMessage);
    if (!g_protobuf_handler_installed) g_previous_protobuf_handler = previous;
    g_protobuf_handler_installed = true;
}

void shutdown() {
    ZK_INIT_LOG(kDebug, kShutdown, kSource, "common::shutdown()");

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "common::shutdown() calling VideoMailStore::shutdown()");
    videomail::VideoMailStore::shutdown();

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling Contact::shutdown()");
    contacts::Contact::shutdown();

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "common::shutdown() calling MessageFactoryRegistry::shutdown()");
    messaging::MessageFactoryRegistry::shutdown();

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling MessageRouter::shutdown()");
    messaging::MessageRouter::shutdown();

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling HandleTable::shutdown()");
    messaging::HandleTable::shutdown();

    if (auto stats = stats_collector::get_instance()) stats->close();
    if (auto detector = network::nat_type_detector::get_instance()) detector->close();

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling network::shutdown()");
    network::shutdown();
    // The schema's records die here, after the message bus that carried them;
    // the runtime allows this once per process.
    google::protobuf::ShutdownProtobufLibrary();

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "common::shutdown() calling nat_type_detector::shutdown()");
    network::nat_type_detector::shutdown();

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "common::shutdown() calling VideoDelayCalc::shutdown()");
    pipeline::VideoDelayCalc::shutdown();

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "common::shutdown() calling stats_collector::shutdown_singleton()");
    stats_collector::shutdown_singleton();

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "common::shutdown() calling thread_prio_manager::shutdown()");
    thread_prio_manager::shutdown();

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling mail_validator::uninit()");
    mail_validator::uninit();

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling DynamicCfg::shutdown()");
    DynamicCfg::shutdown();
    messaging::MessageJingleThread::shutdown();

    // Nothing of its own to delete (see initialize).
    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling util::EnvironmentConfig()");

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling util::GlobalConfig()");
    util::GlobalConfig::deleteInstance();

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling pr::shutdown()");
    pr::shutdown();

    ZK_INIT_LOG(kTrace, kShutdown, kSource, "common::shutdown() calling log::uninit()");
    log::uninit();

    // Later library messages go where they went before start-up.
    if (g_protobuf_handler_installed) {
        google::protobuf::SetLogHandler(g_previous_protobuf_handler);
        g_protobuf_handler_installed = false;
    }
}

}  // namespace zindrok::init::common
