#include "stack/loop/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace stack::loop {
namespace {

bool askFromAnotherThread(const ThreadChecker& checker) {
    bool valid = true;
    std::thread other([&] { valid = checker.calledOnValidThread(); });
    other.join();
    return valid;
}

TEST(ThreadCheckerTest, BindsToTheFirstThreadAndDetachLetsTheNextOneBind) {
    ThreadChecker checker;
    EXPECT_TRUE(checker.calledOnValidThread());
    EXPECT_TRUE(checker.calledOnValidThread());
    EXPECT_FALSE(askFromAnotherThread(checker));

    checker.detach();
    EXPECT_TRUE(askFromAnotherThread(checker));  // the other thread is now the bound one
    EXPECT_FALSE(checker.calledOnValidThread());
}

TEST(ThreadCheckerDeathTest, ACallFromTheWrongThreadAborts) {
    ASSERT_TRUE(VEMBA_THREAD_CHECKS_ON) << "the test builds check the thread contracts";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ThreadChecker checker;
    ASSERT_TRUE(checker.calledOnValidThread());
    EXPECT_DEATH(
        {
            std::thread other([&] { VEMBA_DCHECK_RUN_ON(checker); });
            other.join();
        },
        "thread check failed: runs on checker");
}

}  // namespace
}  // namespace stack::loop
