#include "client_base/pr/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "client_base/log/memory_writer.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/semaphore.h"
#include "client_base/sys/clock.h"

namespace zindrok::pr {
namespace {

std::string procName(uint32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

int niceOf(uint32_t tid) {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST(ThreadTest, RunsTheFunctionUnderItsNameUntilJoined) {
    semaphore release(0, 1);
    std::atomic<uint32_t> seen_tid{0};
    thread t(
        [&] {
            seen_tid = thread::current_os_id();
            EXPECT_TRUE(thread::is_current_thread_known());
            release.wait();
        },
        "TDispatcher");
    ASSERT_TRUE(t.is_valid());
    ASSERT_NE(t.os_id(), 0u) << "known once the constructor returns";
    EXPECT_EQ(procName(t.os_id()), "TDispatcher");
    EXPECT_EQ(t.name(), "TDispatcher");
    release.post();
    EXPECT_TRUE(t.join());
    EXPECT_EQ(seen_tid, t.os_id());
    EXPECT_FALSE(t.join()) << "joined already";
}

TEST(ThreadTest, OsNameIsCutTo15BytesAndTheFullNameKept) {
    semaphore release(0, 1);
    thread t([&] { release.wait(); }, "MediaEngineThread");
    EXPECT_EQ(procName(t.os_id()), "MediaEngineThre");
    EXPECT_EQ(procName(t.os_id()).size(), 15u);
    EXPECT_EQ(t.name(), "MediaEngineThread");
    release.post();
    t.join();
}

TEST(ThreadTest, EmptyFunctionIsRefusedAndLogged) {
    log::initialize();
    log::setModuleLevel(log::mod::pr, log::kMaskInfo);
    thread t(std::function<void()>(), "empty");
    EXPECT_FALSE(t.is_valid());
    EXPECT_FALSE(t.join());
    auto entries = log::memoryEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().first, log::kError);
    EXPECT_NE(entries.front().second.find("<pr> thread 'empty' refused"), std::string::npos)
        << entries.front().second;
    log::uninit();
}

TEST(ThreadTest, PrioritiesMapToNiceValues) {
    ASSERT_EQ(geteuid(), 0u) << "raising a thread's priority needs root";
    semaphore release(0, 1);
    thread t([&] { release.wait(); }, "prio");
    EXPECT_EQ(t.get_priority(), thread::normal);
    EXPECT_EQ(niceOf(t.os_id()), 0);
    const struct {
        int32_t level;
        int nice;
    } cases[] = {{thread::low, 15}, {thread::high, -15}, {3, 1}, {-7, 1}, {thread::normal, 0}};
    for (const auto& c : cases) {
        t.set_priority(c.level);
        EXPECT_EQ(t.get_priority(), c.level);
        EXPECT_EQ(niceOf(t.os_id()), c.nice) << "level " << c.level;
    }
    release.post();
    t.join();
}

TEST(ThreadTest, ThreadsThatEndAtOnceStartWithoutErrors) {
    log::initialize();
    for (int i = 0; i < 50; ++i) {
        thread t([] {}, "short");
        EXPECT_TRUE(t.is_valid());
        EXPECT_EQ(t.get_priority(), thread::normal);
        t.join();
    }
    EXPECT_TRUE(log::memoryEntries().empty()) << log::memoryEntries().front().second;
    log::uninit();
}

TEST(ThreadTest, RefusedPriorityIsLoggedAndStillStored) {
    log::initialize();
    semaphore release(0, 1);
    thread t([&] { release.wait(); }, "refused");
    // A thread that has ended is refused as a vanished id is: by then its id
    // may belong to another thread or process, which must not be changed.
    release.post();
    t.join();
    t.set_priority(thread::high);
    EXPECT_EQ(t.get_priority(), thread::high);
    auto entries = log::memoryEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entries.front().second.find("setpriority fails with code " + std::to_string(ESRCH)),
              std::string::npos)
        << entries.front().second;
    log::uninit();
}

TEST(ThreadTest, RegisterCurrentThreadRegistersOnce) {
    initialize();
    std::thread([] {
        EXPECT_FALSE(thread::is_current_thread_known());
        thread::register_current_thread("foreign");
        thread::register_current_thread("foreign again");
        EXPECT_TRUE(thread::is_current_thread_known());
    }).join();
    std::thread([] { thread::register_current_thread(nullptr); }).join();
    EXPECT_EQ(thread::registered_count(), 2u);
    shutdown();
}

TEST(ThreadTest, SleepFollowsTheFakeClock) {
    fake_clock clock;
    clock.install();
    std::atomic<bool> woke{false};
    thread t(
        [&] {
            thread::sleep(60000);
            woke = true;
        },
        "sleeper");
    fake_clock::wait_for_sleepers(1);
    clock.advance(59999);
    EXPECT_FALSE(woke);
    clock.advance(1);
    t.join();
    EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace zindrok::pr
