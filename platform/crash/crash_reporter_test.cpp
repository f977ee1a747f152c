#include "platform/crash/crash_reporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace vemba::crash {
namespace {

TEST(CrashReporter, InstalledOnlyWithAServerNameAndWithoutTheOptOut) {
    const struct {
        const char* server;
        std::vector<const char*> args;
        bool wanted;
    } cases[] = {
        {"", {"vemba"}, false},
        {"", {"vemba", "-r", "x"}, false},
        {"beta", {"vemba"}, true},
        {"beta", {"vemba", "-r", "--cr=winqual"}, false},  // any place after the program
        {"beta", {"vemba", "--cr=winqual"}, false},
        {"beta", {"vemba", "-r", "--cr=winqualx"}, true},  // only the whole argument counts
        {"beta", {"--cr=winqual"}, true},  // the program's own name is not looked at
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wanted(c.server, static_cast<int>(c.args.size()), c.args.data()), c.wanted)
            << c.server << " " << c.args.size();
    }
}

void custom_handler(int) {}

TEST(CrashReporter, WritesTheRecordAndTheBacktraceThenDiesOfTheSignal) {
    char path[] = "/tmp/vemba_crash_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    for (const int signal_number : {SIGABRT, SIGSEGV}) {
        const pid_t child = fork();
        if (child == 0) {
            auto record = install("Vemba PC Client", "0.1.0_beta_RELEASE", path);
            if (!record) _exit(3);
            if (signal_number == SIGABRT) abort();
            kill(getpid(), SIGSEGV);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The signal goes on to the handler there was before: the default
        // action, or a sanitizer's, which reports and exits.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal_number);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_NE(WEXITSTATUS(status), 0);
            EXPECT_NE(WEXITSTATUS(status), 3) << "not installed";
            EXPECT_NE(WEXITSTATUS(status), 4) << "survived the signal";
        }
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string record = text.str();
    EXPECT_NE(
        record.find("application Vemba PC Client\nversion 0.1.0_beta_RELEASE\nsignal SIGABRT\n"),
        std::string::npos)
        << record;
    EXPECT_NE(record.find("signal SIGSEGV\n"), std::string::npos) << record;
    EXPECT_NE(record.find("platform_crash_test("), std::string::npos) << "no backtrace:\n"
                                                                      << record;
    unlink(path);

    // Uninstalling puts back the handler that was there before.
    struct sigaction custom {};
    custom.sa_handler = custom_handler;
    sigemptyset(&custom.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGBUS, &custom, &saved), 0);
    auto record_held = install("Vemba PC Client", "v", "/nonexistent/crash");
    ASSERT_TRUE(record_held);
    struct sigaction now {};
    sigaction(SIGBUS, nullptr, &now);
    EXPECT_NE(now.sa_handler, custom_handler);
    uninstall(std::move(record_held));
    sigaction(SIGBUS, nullptr, &now);
    EXPECT_EQ(now.sa_handler, custom_handler);
    sigaction(SIGBUS, &saved, nullptr);
}

}  // namespace
}  // namespace vemba::crash
