#include "client_core/client/init/client_init.h"

#include "client_base/log/vemba_log.h"
#include "client_core/client/init/media_init.h"
#include "client_core/common/init/common_init.h"
#include "client_core/common/init/init_log.h"
#include "client_core/session/init/session_init.h"

namespace zindrok::init::client {
namespace {

constexpr const char* kSource = "client_core\\client\\init\\ClientInit";
constexpr const char* kInitialize = "zindrok::init::client::initialize";
constexpr const char* kShutdown = "zindrok::init::client::shutdown";

using log::kDebug;
using log::kTrace;

}  // namespace

void initialize(const ConfigHolder& holder) {
    // Before common::initialize this goes nowhere unless logging was set up
    // earlier, as the program's own start may do.
    ZK_INIT_LOG(kDebug, kInitialize, kSource, "client::initialize()");
    ZK_INIT_LOG(kTrace, kInitialize, kSource, "client::initialize() calling common::initialize()");
    common::initialize(holder);
    ZK_INIT_LOG(kTrace, kInitialize, kSource, "client::initialize() calling session::initialize()");
    session::initialize(holder);
    ZK_INIT_LOG(kTrace, kInitialize, kSource, "client::initialize() calling media::initialize()");
    media::initialize(holder);
}

void start() { session::start(); }

void stop() { session::stop(); }

void shutdown() {
    ZK_INIT_LOG(kDebug, kShutdown, kSource, "client::shutdown()");
    ZK_INIT_LOG(kTrace, kShutdown, kSource, "client::shutdown() calling media::shutdown()");
    media::shutdown();
    ZK_INIT_LOG(kTrace, kShutdown, kSource, "client::shutdown() calling session::shutdown()");
    session::shutdown();
    ZK_INIT_LOG(kTrace, kShutdown, kSource, "client::shutdown() calling common::shutdown()");
    common::shutdown();
}

}  // namespace zindrok::init::client
