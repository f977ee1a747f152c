#include "client_base/util/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zindrok {
namespace {

struct Counted {
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> destroyed{0};
    Counted() { ++made; }
    ~Counted() { ++destroyed; }
};

TEST(SingletonTest, NoInstanceWithoutLock) {
    struct Local {};
    EXPECT_EQ(Singleton<Local>::getInstance(), nullptr);
    Singleton<Local>::destroyInstanceAndLock();  // nothing to undo
    Singleton<Local>::createLock();
    Local* made = Singleton<Local>::getInstance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Singleton<Local>::getInstance(), made);
    Singleton<Local>::destroyInstanceAndLock();
    EXPECT_EQ(Singleton<Local>::peekInstance(), nullptr);
    EXPECT_EQ(Singleton<Local>::classLock(), nullptr);
    EXPECT_EQ(Singleton<Local>::getInstance(), nullptr);
}

TEST(SingletonTest, CreatedOnceAcrossThreads) {
    Singleton<Counted>::createLock();
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = Singleton<Counted>::getInstance(); });
    }
    for (auto& t : threads) t.join();
    for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(Counted::made.load(), 1);
    Singleton<Counted>::destroyInstanceAndLock();
    EXPECT_EQ(Counted::destroyed.load(), 1);
}

TEST(SingletonTest, NewLockReplacesOldOneWhichStaysUsableForItsHolders) {
    struct Local {};
    Singleton<Local>::createLock();
    std::shared_ptr<pr::mutex> first = Singleton<Local>::classLock();
    Singleton<Local>::createLock();
    EXPECT_NE(Singleton<Local>::classLock(), first);
    Singleton<Local>::destroyInstanceAndLock();
    EXPECT_EQ(Singleton<Local>::classLock(), nullptr);
    // A holder's copy is never freed under it.
    EXPECT_TRUE(first->lock());
    EXPECT_TRUE(first->unlock());
}

// A destructor that takes its class lock and asks for the instance again, as
// late shut-down code may.
struct LateUser {
    static inline int destroyed = 0;
    static inline bool lockHeld = false;
    ~LateUser() {
        ++destroyed;
        if (auto lock = Singleton<LateUser>::classLock()) {
            pr::scoped_lock guard(*lock);
            lockHeld = true;
        }
        Singleton<LateUser>::getInstance();
    }
};

TEST(SingletonTest, DestructorMayTakeTheLockAndNothingOutlivesTheShutdown) {
    Singleton<LateUser>::createLock();
    ASSERT_NE(Singleton<LateUser>::getInstance(), nullptr);
    Singleton<LateUser>::destroyInstanceAndLock();
    EXPECT_TRUE(LateUser::lockHeld);
    // The instance remade by the first destructor went too.
    EXPECT_EQ(LateUser::destroyed, 2);
    EXPECT_EQ(Singleton<LateUser>::peekInstance(), nullptr);
    EXPECT_EQ(Singleton<LateUser>::classLock(), nullptr);
}

TEST(SingletonTest, CreatedAtStartUpFreshEachTime) {
    struct Local {
        int value = 0;
    };
    Local* first = Singleton<Local>::createInstanceAndLock();
    ASSERT_NE(first, nullptr);
    first->value = 5;
    EXPECT_EQ(Singleton<Local>::peekInstance(), first);
    Local* second = Singleton<Local>::createInstanceAndLock();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->value, 0);
    EXPECT_EQ(Singleton<Local>::peekInstance(), second);
    Singleton<Local>::destroyInstanceAndLock();
    EXPECT_EQ(Singleton<Local>::peekInstance(), nullptr);
}

TEST(SingletonTest, CustomCreateAndDestroy) {
    struct Local {
        int value = 0;
    };
    static int destroyedWith = 0;
    Singleton<Local>::createLock();
    Local* made = Singleton<Local>::getInstance([] { return new Local{7}; },
                                                [](Local* p) {
                                                    destroyedWith = p->value;
                                                    delete p;
                                                });
    EXPECT_EQ(made->value, 7);
    Singleton<Local>::destroyInstanceAndLock();
    EXPECT_EQ(destroyedWith, 7);
}

}  // namespace
}  // namespace zindrok
