#include "client_base/pr/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace zindrok::pr {
namespace {

bool tryLockFromOtherThread(mutex& m) {
    bool got = false;
    std::thread([&] {
        got = m.try_lock();
        if (got) m.unlock();
    }).join();
    return got;
}

TEST(MutexTest, EveryMutexIsReentrant) {
    for (bool recursive : {false, true}) {
        mutex m("M", recursive);
        ASSERT_TRUE(m.lock());
        ASSERT_TRUE(m.lock()) << "the holder locks again";
        ASSERT_TRUE(m.try_lock());
        EXPECT_TRUE(m.unlock());
        EXPECT_TRUE(m.unlock());
        EXPECT_FALSE(tryLockFromOtherThread(m)) << "still held one level deep";
        EXPECT_TRUE(m.unlock());
        EXPECT_TRUE(tryLockFromOtherThread(m));
    }
}

TEST(MutexTest, UnlockByAThreadThatDoesNotHoldItFails) {
    mutex m;
    EXPECT_FALSE(m.unlock());
    ASSERT_TRUE(m.lock());
    bool other = true;
    std::thread([&] { other = m.unlock(); }).join();
    EXPECT_FALSE(other);
    EXPECT_TRUE(m.unlock());
}

TEST(MutexTest, ScopedLockHoldsForItsScope) {
    mutex m("scoped");
    {
        scoped_lock g(m);
        EXPECT_FALSE(tryLockFromOtherThread(m));
    }
    EXPECT_TRUE(tryLockFromOtherThread(m));
}

TEST(MutexTest, NameKeepsAtMost31Characters) {
    mutex m(std::string(40, 'n').c_str());
    EXPECT_EQ(m.name(), std::string(31, 'n'));
    mutex unnamed(nullptr);
    EXPECT_EQ(unnamed.name(), "");
}

}  // namespace
}  // namespace zindrok::pr
