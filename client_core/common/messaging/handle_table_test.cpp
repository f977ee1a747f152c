#include "client_core/common/messaging/handle_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_base/testing/eventually.h"
#include "client_core/common/messaging/messaging_test_support.h"

namespace zindrok::messaging {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;

class NullReceiver : public MessageReceiver {
  public:
    void receive(MsgPtr) override {}
};

using vemba_testing::eventually;

class HandleTableTest : public ::testing::Test {
  protected:
    LogCapture log_;
    NullReceiver a_, b_, c_;
};

TEST_F(HandleTableTest, HandlesCountFromOneAndAReceiverHasOnlyOne) {
    HandleTable table(1);
    EXPECT_EQ(table.createHandle(&a_), 1u);
    EXPECT_EQ(table.createHandle(&b_), 2u);
    EXPECT_EQ(table.createHandle(&c_), 3u);
    EXPECT_EQ(table.createHandle(&a_), 0u) << "second handle for one receiver";
    EXPECT_EQ(table.destroyHandle(1), &a_);
    EXPECT_EQ(table.createHandle(&a_), 4u) << "a new, higher handle after destroying";
}

TEST_F(HandleTableTest, CounterWrapsToOneAndSkipsLiveHandles) {
    HandleTable table(UINT32_MAX);
    EXPECT_EQ(table.createHandle(&a_), UINT32_MAX);
    EXPECT_EQ(table.createHandle(&b_), 1u);

    HandleTable wrapped(UINT32_MAX - 1);
    EXPECT_EQ(wrapped.createHandle(&a_), UINT32_MAX - 1);
    EXPECT_EQ(wrapped.createHandle(&b_), UINT32_MAX);
    EXPECT_EQ(wrapped.destroyHandle(UINT32_MAX - 1), &a_);
    // Only UINT32_MAX is live: the next free value after it is 1.
    EXPECT_EQ(wrapped.createHandle(&a_), 1u);
    EXPECT_EQ(wrapped.destroyHandle(UINT32_MAX), &b_);
    EXPECT_EQ(wrapped.createHandle(&b_), 2u);

    // After a full wrap the counter meets live handles 1 and 2: it steps over
    // them instead of refusing for ever.
    wrapped.setNextHandleForTesting(1);
    EXPECT_EQ(wrapped.createHandle(&c_), 3u);
    EXPECT_EQ(wrapped.lock(3), &c_);
    wrapped.unlock(3);
}

TEST_F(HandleTableTest, LockAndUnlockEdgeCases) {
    HandleTable table(1);
    uint32_t h = table.createHandle(&a_);
    EXPECT_EQ(table.lock(0), nullptr);
    EXPECT_EQ(table.lock(99), nullptr);

    log_.clear();
    table.unlock(h);
    EXPECT_THAT(log_.lines(), ElementsAre("TRACE|HandleTable|HandleTable::unlock(1)"))
        << "a handle not in use is not notified";

    EXPECT_EQ(table.lock(h), &a_);
    log_.clear();
    table.unlock(h);
    EXPECT_THAT(log_.lines(), ElementsAre("TRACE|HandleTable|HandleTable::unlock(1)",
                                          "TRACE|HandleTable|unlock(1) notifying"));

    EXPECT_EQ(table.destroyHandle(h), &a_);
    EXPECT_EQ(table.lock(h), nullptr) << "destroyed handle";
    EXPECT_EQ(table.destroyHandle(h), nullptr);
}

TEST_F(HandleTableTest, DestroyWaitsForTheDeliveryInProgress) {
    HandleTable table(1);
    uint32_t h = table.createHandle(&a_);
    ASSERT_EQ(table.lock(h), &a_);

    std::atomic<bool> destroyed{false};
    MessageReceiver* returned = nullptr;
    std::thread destroyer([&] {
        returned = table.destroyHandle(h);
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(destroyed) << "must wait while the handle is in use";
    table.unlock(h);
    destroyer.join();
    EXPECT_EQ(returned, &a_);
    EXPECT_EQ(table.lock(h), nullptr) << "no lock after destroyHandle returned";
}

TEST_F(HandleTableTest, SecondLockerWaitsForTheFirst) {
    HandleTable table(1);
    uint32_t h = table.createHandle(&a_);
    ASSERT_EQ(table.lock(h), &a_);
    std::atomic<MessageReceiver*> second{nullptr};
    std::thread locker([&] {
        second = table.lock(h);
        table.unlock(h);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(second.load(), nullptr);
    table.unlock(h);
    locker.join();
    EXPECT_EQ(second.load(), &a_);
}

TEST_F(HandleTableTest, DestroyingOwnHandleDuringDeliveryIsRefused) {
    HandleTable table(1);
    uint32_t h = table.createHandle(&a_);
    ASSERT_EQ(table.lock(h), &a_);
    EXPECT_EQ(table.destroyHandle(h), nullptr) << "would wait for itself for ever";
    EXPECT_THAT(log_.lines(),
                ::testing::Contains(::testing::StartsWith(
                    "ERROR|messaging|Handle 1 destroyed from inside its own delivery")));
    table.unlock(h);
    EXPECT_EQ(table.destroyHandle(h), &a_);
}

TEST_F(HandleTableTest, LeftoverHandlesAreReportedInOrder) {
    auto table = std::make_unique<HandleTable>(1);
    table->createHandle(&b_);
    table->createHandle(&a_);
    log_.clear();
    table.reset();
    char first[128], second[128];
    snprintf(first, sizeof first, "WARN|messaging|Handle 1 for receiver %p leaking at shutdown",
             static_cast<void*>(static_cast<MessageReceiver*>(&b_)));
    snprintf(second, sizeof second, "WARN|messaging|Handle 2 for receiver %p leaking at shutdown",
             static_cast<void*>(static_cast<MessageReceiver*>(&a_)));
    EXPECT_THAT(log_.lines(),
                ElementsAre("TRACE|HandleTable|HandleTable::~HandleTable()", first, second));
}

}  // namespace
}  // namespace zindrok::messaging
