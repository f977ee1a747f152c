#include "platform/crash/crash_reporter.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/private_file.h"

namespace vemba::crash {

namespace {

std::atomic<install_record*> installed{nullptr};

void write_all(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, text, size);
        if (written <= 0) return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

void on_fatal_signal(int signal_number) {
    install_record* record = installed.exchange(nullptr);
    if (record != nullptr) {
        const int fd = zindrok::pr::open_private_file(record->file.c_str(),
                                                      zindrok::pr::private_file_start::append);
        if (fd >= 0) {
            write_all(fd, record->header.data(), record->header.size());
            const char* name = sigabbrev_np(signal_number);
            write_all(fd, "signal SIG", 10);
            write_all(fd, name ? name : "?", name ? strlen(name) : 1);
            write_all(fd, "\n", 1);
            void* frames[64];
            backtrace_symbols_fd(frames, backtrace(frames, 64), fd);
            close(fd);
        }
        for (int i = 0; i < kFatalSignalCount; ++i)
            sigaction(kFatalSignals[i], &record->previous[i], nullptr);
    } else {
        signal(signal_number, SIG_DFL);
    }
    // Delivered under the handler put back above as soon as this one returns,
    // for a fault and for a signal sent by kill alike.
    raise(signal_number);
}

}  // namespace

std::unique_ptr<install_record> install(const std::string& application, const std::string& version,
                                        const std::string& file) {
    auto record = std::make_unique<install_record>();
    record->header = "application " + application + "\nversion " + version + "\n";
    record->file = file;
    // The first backtrace loads the unwinder; in a handler it could not.
    void* frame[1];
    backtrace(frame, 1);

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kFatalSignalCount; ++i) {
        if (sigaction(kFatalSignals[i], &action, &record->previous[i]) != 0) {
            ZK_LOG_ERROR(win_ui, "Cannot install the crash reporter: %s", strerror(errno));
            for (int j = 0; j < i; ++j) sigaction(kFatalSignals[j], &record->previous[j], nullptr);
            return nullptr;
        }
    }
    installed.store(record.get());
    return record;
}

void uninstall(std::unique_ptr<install_record> record) {
    if (!record) return;
    installed.store(nullptr);
    for (int i = 0; i < kFatalSignalCount; ++i)
        sigaction(kFatalSignals[i], &record->previous[i], nullptr);
}

bool wanted(const std::string& server_config_name, int argc, const char* const* argv) {
    if (server_config_name.empty()) return false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--cr=winqual") == 0) return false;
    }
    return true;
}

}  // namespace vemba::crash
