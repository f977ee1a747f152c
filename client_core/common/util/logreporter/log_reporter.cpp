#include "client_core/common/util/logreporter/log_reporter.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/thread.h"
#include "client_base/sys/time_val.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/util/logreporter/log_pack.h"
#include "client_core/common/util/logreporter/tokenizer.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/host/session_host.h"
#include "stack/loop/loop.h"

namespace zindrok::logreporter {
namespace {

// Guards the instance pointer; taken before any reporter's lock, never after.
std::mutex g_instance_lock;
LogReporter* g_instance = nullptr;  // guarded by g_instance_lock
// Tells the timers apart across re-arms and instances.
std::atomic<uint64_t> g_next_generation{1};

bool sameWord(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

int64_t nowSeconds() {
    pr::time_val now;
    now.now();
    return now.sec;
}

// Seconds since the window's stored start: negative for a start in the
// future, and past any window for no start (0) or a damaged one.
int64_t windowAge(int64_t start, int64_t now) {
    if (start <= 0) return std::numeric_limits<int64_t>::max();
    if (start > now) return -1;
    return now - start;
}

// Only an absolute path names a file writer: a stored "stdout" or
// "host:port" would make the logger write to the console or the network.
bool isFilePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::shared_ptr<messaging::MessageJingleThread> processorThread() {
    session::EngineHost* host = session::engineHost();
    return host ? host->getProcessorReceiver() : nullptr;
}

xmpp::UserInfo& store() { return *xmpp::UserInfo::getInstance(); }

void removeFile(const std::string& path) {
    if (!path.empty() && ::unlink(path.c_str()) == 0) {
        ZK_LOG_DEBUG(logInternal, "LogReporter::cleanUp - removed file %s", path.c_str());
    }
}

// Adds the file writer, which keeps the file for the user alone.
bool addLogFileWriter(const std::string& path) { return isFilePath(path) && log::addWriter(path); }

// A name right inside `folder` (which ends in "/"): no further folder, link
// or "..", so that nothing outside the folder is reached.
bool isFileIn(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.size() <= folder.size() || path.rfind(folder, 0) != 0) return false;
    const std::string name = path.substr(folder.size());
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

LogReporter::LogReporter() {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    g_instance = this;
}

LogReporter::~LogReporter() {
    {
        std::lock_guard<std::mutex> guard(g_instance_lock);
        if (g_instance == this) g_instance = nullptr;
    }
    pr::scoped_lock guard(lock_);
    if (timerId_ != kNoTimer) {
        if (auto thread = processorThread()) thread->cancelTimer(static_cast<uint32_t>(timerId_));
    }
}

std::string LogReporter::parseLogUri(const std::string& uri) {
    Tokenizer tokens(uri, ":/?&=");
    if (!tokens.next()) return {};  // the scheme, not checked
    const char* command = tokens.next();
    if (!command) return {};

    if (sameWord(command, "logenable")) {
        const char* q = tokens.next();
        if (!q || !sameWord(q, "q")) return {};
        int applied = 0;
        for (;;) {
            const char* key = tokens.next();
            const char* value = key ? tokens.next() : nullptr;
            if (!value) break;
            if (sameWord(key, "writer")) {
                ZK_LOG_DEBUG(logInternal, "LogReporter: refused log key '%s'", key);
                break;
            }
            if (!log::configFromString(key, value)) break;
            ++applied;
        }
        return applied > 0 ? kStartLogging : std::string();
    }
    if (sameWord(command, "logsend")) {
        const char* q = tokens.next();
        const char* email = q ? tokens.next() : nullptr;
        const char* address = email ? tokens.next() : nullptr;
        if (!address || !sameWord(q, "q") || !sameWord(email, "email")) return {};
        if (std::string(address).find('@') == std::string::npos) return {};
        return std::string(kSendLog) + address;
    }
    if (sameWord(command, "logdisable")) return kFinishLogging;
    return {};
}

bool LogReporter::enableUri(const std::string& uri, bool fresh) {
    pr::thread::register_current_thread(nullptr);
    {
        pr::scoped_lock guard(lock_);
        const std::string command = parseLogUri(uri);
        if (command == kStartLogging) return startLogging(uri, fresh);
        if (command == kFinishLogging) {
            ZK_LOG_DEBUG(logInternal, "LogReporter: disabling...");
            cleanUp();
            return true;
        }
        if (command.rfind(kSendLog, 0) != 0 || !packForSending(command)) return false;
    }
    // The command stays stored for the mailer; the day's end may come
    // meanwhile without waiting for the mail dialogue.
    return scheduleEmail();
}

std::string LogReporter::logFolder() {
    std::string folder = log_directory();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string LogReporter::freshLogFilePath() {
    const std::string folder = logFolder();
    if (folder.empty()) {
        ZK_LOG_ERROR(logInternal, "LogReporter: no log folder, no log file");
        return {};
    }
    const std::string name = util::EnvironmentConfig::getServerConfigName();
    return folder + (name.empty() ? std::string("vemba.log") : "vemba_" + name + ".log");
}

std::string LogReporter::storedLogFilePath() {
    const std::string path = store().getLogReportFilePath();
    if (path.empty()) return path;
    const std::string folder = logFolder();
    if (isFileIn(folder, path)) return path;
    ZK_LOG_ERROR(logInternal,
                 "LogReporter: refused the stored log file %s: not in the log folder %s",
                 path.c_str(), folder.c_str());
    return {};
}

bool LogReporter::startLogging(const std::string& uri, bool fresh) {
    const std::string stored = storedLogFilePath();
    const std::string path = fresh ? freshLogFilePath() : stored;
    // A writer still open is ours from an earlier start: the new one takes
    // its place (a second writer of the same name would be refused).
    if (!stored.empty()) log::removeWriter(stored);
    if (!path.empty()) log::removeWriter(path);
    if (!addLogFileWriter(path)) {
        ZK_LOG_DEBUG(logInternal, "LogReporter: cannot write the file: %s", path.c_str());
        return false;
    }
    ZK_LOG_DEBUG(logInternal, "LogReporter Activated. File: %s", path.c_str());
    store().setLogReportUrl(uri);
    store().setLogReportFilePath(path);

    const int64_t now = nowSeconds();
    if (fresh) {
        if (now > 0) {
            store().setLogReportTime(now);
            setTimer(kWindowSeconds);
        }
        return true;
    }
    const int64_t age = windowAge(store().getLogReportTime(), now);
    // A start in the future (the clock was set back) still ends within a day.
    setTimer(age < 0 ? kWindowSeconds : age >= kWindowSeconds ? 0 : kWindowSeconds - age);
    return true;
}

bool LogReporter::packForSending(const std::string& command) {
    const std::string path = storedLogFilePath();
    if (path.empty()) {
        ZK_LOG_DEBUG(logInternal, "LogReporter: no log file to send");
        return false;
    }
    const bool wasLogging = log::removeWriter(path);
    const std::string packed = path + ".bin";
    if (!packLogFile(path, packed, true, logPublicKey())) {
        // Logging goes on: the writer keeps what was not sent beside the new file.
        if (wasLogging) addLogFileWriter(path);
        ZK_LOG_DEBUG(logInternal, "LogReporter: cannot pack the file: %s", path.c_str());
        return false;
    }
    ZK_LOG_DEBUG(logInternal, "LogReporter: sending file: %s", packed.c_str());
    pendingSendCommand_ = command;
    return true;
}

bool LogReporter::resume() {
    pr::thread::register_current_thread(nullptr);
    std::string uri;
    {
        pr::scoped_lock guard(lock_);
        uri = store().getLogReportUrl();
        if (uri.empty()) return false;
        if (windowAge(store().getLogReportTime(), nowSeconds()) > kWindowSeconds) {
            cleanUp();
            return false;
        }
    }
    return enableUri(uri, false);
}

void LogReporter::restartLogging() {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    if (!g_instance) return;
    g_instance->removeLogFile();
    g_instance->resume();
}

void LogReporter::cleanUp() {
    pr::thread::register_current_thread(nullptr);
    pr::scoped_lock guard(lock_);
    if (timerId_ != kNoTimer) {
        if (auto thread = processorThread()) thread->cancelTimer(static_cast<uint32_t>(timerId_));
    }
    ZK_LOG_DEBUG(logInternal, "LogReporter: timer has been deactivated, id = %d", timerId_);
    timerId_ = kNoTimer;
    timerGeneration_ = 0;
    removeLogFile();
    if (!parseLogUri(kDefaultLevelsUri).empty()) {
        ZK_LOG_DEBUG(logInternal, "LogReporter::cleanUp - defaults activated");
    }
    const std::string path = storedLogFilePath();
    if (!path.empty()) {
        removeFile(path + ".gz");
        removeFile(path + ".bin");
    }
    store().clearLogReport();
    pendingSendCommand_.clear();
}

void LogReporter::removeLogFile() {
    pr::scoped_lock guard(lock_);
    const std::string path = storedLogFilePath();
    if (path.empty()) return;
    log::removeWriter(path);
    removeFile(path);
}

void LogReporter::setTimer(int64_t seconds) {
    pr::scoped_lock guard(lock_);
    auto thread = processorThread();
    if (timerId_ != kNoTimer && thread) thread->cancelTimer(static_cast<uint32_t>(timerId_));
    timerId_ = kNoTimer;
    timerGeneration_ = g_next_generation.fetch_add(1);
    if (!thread) {
        ZK_LOG_DEBUG(logInternal, "LogReporter: no session processor thread, timer not armed");
        return;
    }
    const int64_t bounded = std::clamp<int64_t>(seconds, 0, stack::loop::Loop::kMaxDelayMs / 1000);
    const uint64_t ms = static_cast<uint64_t>(bounded) * 1000;
    const uint64_t generation = timerGeneration_;
    timerId_ =
        static_cast<int32_t>(thread->startTimer(ms, [generation] { windowEnded(generation); }));
    ZK_LOG_DEBUG(logInternal, "LogReporter: timer has been activated, id = %d", timerId_);
}

void LogReporter::windowEnded(uint64_t generation) {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    if (!g_instance) return;
    pr::scoped_lock reporter(g_instance->lock_);
    // A timer that fired while the window was re-armed or ended has no say.
    if (g_instance->timerGeneration_ != generation) return;
    g_instance->cleanUp();
}

std::string LogReporter::getLogEMail() {
    pr::thread::register_current_thread(nullptr);
    ZK_LOG_DEBUG(logInternal, "LogReporter::getLogEMail");
    pr::scoped_lock guard(lock_);
    Tokenizer tokens(pendingSendCommand_, ":");
    if (!tokens.next()) return {};
    const char* address = tokens.next();
    return address ? address : std::string();
}

std::string LogReporter::getLogFileURL() {
    ZK_LOG_DEBUG(logInternal, "LogReporter: getLogFileURL");
    pr::scoped_lock guard(lock_);
    return store().getLogReportUrl();
}

std::string LogReporter::getLogFilePath() {
    ZK_LOG_DEBUG(logInternal, "LogReporter: getLogFilePath");
    pr::scoped_lock guard(lock_);
    return storedLogFilePath();
}

std::string LogReporter::getPackedFilePath() {
    pr::scoped_lock guard(lock_);
    const std::string path = storedLogFilePath();
    return path.empty() ? path : path + ".bin";
}

std::string LogReporter::getGzFilePath() {
    pr::scoped_lock guard(lock_);
    const std::string path = storedLogFilePath();
    return path.empty() ? path : path + ".gz";
}

int32_t LogReporter::timerIdForTest() {
    pr::scoped_lock guard(lock_);
    return timerId_;
}

}  // namespace zindrok::logreporter
