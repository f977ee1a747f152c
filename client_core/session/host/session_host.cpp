#include "client_core/session/host/session_host.h"

#include <atomic>
#include <mutex>

namespace zindrok::session {
namespace {

std::atomic<EngineHost*> g_engineHost{nullptr};
std::atomic<XmppConnection*> g_connection{nullptr};
// Function statics: a sink may be set by another library's static start-up.
std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(const std::string&)>& pushUsernameSink() {  // guarded by sinkLock()
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void setEngineHost(EngineHost* host) { g_engineHost.store(host); }
EngineHost* engineHost() { return g_engineHost.load(); }

void setXmppConnection(XmppConnection* connection) { g_connection.store(connection); }
XmppConnection* xmppConnection() { return g_connection.load(); }

void setPushUsernameSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(sinkLock());
    pushUsernameSink() = std::move(sink);
}

void pushUsername(const std::string& username) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> guard(sinkLock());
        sink = pushUsernameSink();
    }
    if (sink) sink(username);
}

}  // namespace zindrok::session
