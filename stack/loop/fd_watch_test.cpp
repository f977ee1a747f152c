#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client_base/sys/clock.h"
#include "client_base/testing/eventually.h"
#include "stack/loop/loop.h"

namespace stack::loop {
namespace {

// A connected pair of non-blocking stream sockets.
struct SocketPair {
    SocketPair() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    void send(const std::string& text) {
        ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    int fds[2] = {-1, -1};
};

class FnHandler : public Handler {
  public:
    explicit FnHandler(std::function<void(Item&)> fn) : fn_(std::move(fn)) {}
    ~FnHandler() override { detachFromLoops(); }
    void onItem(Item& item) override { fn_(item); }

  private:
    std::function<void(Item&)> fn_;
};

// Reads everything that is ready into `received`.
class Reader : public FdWatcher {
  public:
    explicit Reader(Loop& loop) : loop_(loop) {}
    void onFdReady(int fd, uint32_t events) override {
        if (!loop_.isCurrent()) offThread = true;
        calls.fetch_add(1);
        if (whenCalled) whenCalled();
        char buffer[256];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            std::lock_guard<std::mutex> guard(lock);
            received.append(buffer, static_cast<size_t>(n));
        }
        lastEvents = events;
    }
    std::string text() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }

    std::function<void()> whenCalled;
    std::atomic<int> calls{0};
    std::atomic<bool> offThread{false};
    std::atomic<uint32_t> lastEvents{0};

  private:
    Loop& loop_;
    std::mutex lock;
    std::string received;
};

using vemba_testing::eventually;

void settle(Loop& loop) {
    FnHandler nothing([](Item&) {});
    ASSERT_TRUE(loop.send(&nothing));
}

TEST(LoopFd, ReadableDescriptorIsServedOnTheLoopThread) {
    SocketPair pair;
    Loop loop("FdRead");
    Reader reader(loop);
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.watchFd(pair.fds[0], EPOLLIN, &reader));
    pair.send("hello");
    ASSERT_TRUE(eventually([&] { return reader.text() == "hello"; }));
    pair.send(" world");
    ASSERT_TRUE(eventually([&] { return reader.text() == "hello world"; }));
    EXPECT_FALSE(reader.offThread.load());
    EXPECT_TRUE(reader.lastEvents.load() & EPOLLIN);

    loop.unwatchFd(pair.fds[0]);
    int calls = reader.calls.load();
    pair.send("!");
    settle(loop);
    EXPECT_EQ(reader.calls.load(), calls);
    EXPECT_FALSE(loop.watchFd(-1, EPOLLIN, &reader));
}

TEST(LoopFd, WatchingAgainChangesTheEvents) {
    SocketPair pair;
    Loop loop("FdModify");
    Reader writable(loop);
    std::atomic<bool> rewatched{false};
    // A fresh socket is writable at once; the watcher then asks for reads only.
    writable.whenCalled = [&] {
        if (!rewatched.exchange(true)) {
            EXPECT_TRUE(loop.watchFd(pair.fds[0], EPOLLIN, &writable));
        }
    };
    ASSERT_TRUE(loop.watchFd(pair.fds[0], EPOLLOUT, &writable));
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(eventually([&] { return rewatched.load(); }));
    settle(loop);
    settle(loop);
    EXPECT_EQ(writable.calls.load(), 1);
    pair.send("x");
    ASSERT_TRUE(eventually([&] { return writable.text() == "x"; }));
    EXPECT_EQ(writable.calls.load(), 2);
}

TEST(LoopFd, ItemsAndFakeTimeKeepWorkingWhileDescriptorsAreWatched) {
    zindrok::pr::fake_clock clock;
    clock.install();
    SocketPair pair;
    Loop loop("FdFakeTime");
    Reader reader(loop);
    std::atomic<int> fired{0};
    FnHandler timer([&](Item&) { ++fired; });
    ASSERT_TRUE(loop.watchFd(pair.fds[0], EPOLLIN, &reader));
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.postDelayed(70000, &timer));
    clock.advance(69999);
    settle(loop);
    EXPECT_EQ(fired.load(), 0);
    clock.advance(1);
    settle(loop);
    EXPECT_EQ(fired.load(), 1);
    pair.send("ping");
    ASSERT_TRUE(eventually([&] { return reader.text() == "ping"; }));
}

TEST(LoopFd, AQueueThatNeverEmptiesDoesNotStarveDescriptors) {
    SocketPair pair;
    Loop loop("FdBusy");
    Reader reader(loop);
    std::atomic<long> spins{0};
    FnHandler* spinner = nullptr;
    FnHandler busy([&](Item&) {
        ++spins;
        if (reader.text().empty()) loop.post(spinner);  // keeps the queue full
    });
    spinner = &busy;
    ASSERT_TRUE(loop.watchFd(pair.fds[0], EPOLLIN, &reader));
    pair.send("data");
    loop.post(&busy);
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(eventually([&] { return reader.text() == "data"; }));
    settle(loop);
    EXPECT_GT(spins.load(), 0);
}

TEST(LoopFd, UnwatchWaitsForTheWatcherOnAnotherThread) {
    SocketPair pair;
    Loop loop("FdUnwatch");
    Reader reader(loop);
    std::atomic<bool> entered{false}, release{false}, finished{false};
    reader.whenCalled = [&] {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
    };
    ASSERT_TRUE(loop.watchFd(pair.fds[0], EPOLLIN, &reader));
    ASSERT_TRUE(loop.start());
    pair.send("a");
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    bool finishedWhenUnwatched = false;
    std::thread other([&] {
        loop.unwatchFd(pair.fds[0]);
        finishedWhenUnwatched = finished;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    other.join();
    EXPECT_TRUE(finishedWhenUnwatched);
}

TEST(LoopFd, StopEndsAWaitInEpoll) {
    SocketPair pair;
    Loop loop("FdStop");
    Reader reader(loop);
    ASSERT_TRUE(loop.watchFd(pair.fds[0], EPOLLIN, &reader));
    ASSERT_TRUE(loop.start());
    settle(loop);
    loop.stop();  // returns: the eventfd woke the wait
    pair.send("late");
    EXPECT_EQ(reader.calls.load(), 0);
}

}  // namespace
}  // namespace stack::loop
