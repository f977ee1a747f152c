#include "client_core/common/qos/QCStubChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_core/common/qos/qos_test_support.h"

namespace zindrok::network {
namespace {

using qos::testing::RecordingImpl;

class QCStubChannelTest : public qos::testing::QosTest {
  protected:
    void SetUp() override {
        QosTest::SetUp();
        stub_ = QCStubChannel::create(nullptr);
        impl_ = qos::testing::attach_recording_impl(stub_);
    }
    // The implementation holds its stub until the stub lets it go.
    void TearDown() override {
        stub_->close();
        QosTest::TearDown();
    }
    std::shared_ptr<QCStubChannel> stub_;
    std::shared_ptr<RecordingImpl> impl_;
};

TEST_F(QCStubChannelTest, SendsGoThroughTheImplementationWithTheirType) {
    stub_->async_send(buffers(buffer("ab", 2)), nullptr, 117);
    stub_->async_send_flagged(buffers(buffer("c", 1)), nullptr, 123);
    ASSERT_EQ(impl_->sent.size(), 2u);
    EXPECT_EQ(impl_->sent[0].type, 117);
    EXPECT_EQ(impl_->sent[0].bytes, "ab");
    EXPECT_EQ(impl_->sent[0].flag, 0);
    EXPECT_EQ(impl_->sent[1].flag, 1);
    EXPECT_TRUE(stub_->is_lower_end());
}

TEST_F(QCStubChannelTest, TheRegistryDecidesDelivery) {
    std::vector<std::string> got;
    stub_->async_receive(
        [&](const buffer& b) { got.push_back("first:" + std::string(b.data(), b.size())); }, 116);
    stub_->async_receive(
        [&](const buffer& b) { got.push_back("second:" + std::string(b.data(), b.size())); }, 116);
    impl_->deliver(116, "x");
    // Unknown types are dropped silently; cancelling an unknown one still
    // tells the implementation.
    impl_->deliver(117, "y");
    stub_->cancel_receive(200);
    EXPECT_EQ(impl_->unregistered, (std::vector<uint8_t>{200}));
    // The transport keeps its bound handler, the registry stops delivery.
    stub_->cancel_receive(116);
    impl_->deliver(116, "z");
    EXPECT_EQ(got, (std::vector<std::string>{"second:x"}));
}

TEST_F(QCStubChannelTest, ReplacingTheImplementationDropsRegistrationsAndClosesTheOldOne) {
    int calls = 0;
    stub_->async_receive([&](const buffer&) { ++calls; }, 116);
    stub_->async_receive([&](const buffer&) { ++calls; }, 117);
    auto second = std::make_shared<RecordingImpl>(stub_, nullptr);
    stub_->set_impl(second);
    EXPECT_EQ(impl_->unregistered, (std::vector<uint8_t>{116, 117}));
    EXPECT_EQ(impl_->closes, 1);
    impl_->deliver(116, "old");
    second->deliver(116, "new");  // nothing registered with it yet
    EXPECT_EQ(calls, 0);
    stub_->set_impl(second);  // the same one: nothing happens
    EXPECT_EQ(second->closes, 0);
}

TEST_F(QCStubChannelTest, SendsAfterCloseAreLoggedAndDropped) {
    int calls = 0;
    stub_->async_receive([&](const buffer&) { ++calls; }, 116);
    stub_->close();
    EXPECT_EQ(impl_->closes, 2);  // by close and once more when detached
    stub_->async_send(buffers(buffer("a", 1)), nullptr, 116);
    EXPECT_TRUE(impl_->sent.empty());
    EXPECT_TRUE(qos::testing::logged("m_impl is NULL in QCStubChannel::async_send, skip sending"));
    stub_->dispatch_received(buffer("a", 1), 116);
    EXPECT_EQ(calls, 0);
}

TEST_F(QCStubChannelTest, RegistrationsFromOtherThreadsDoNotOverlapDelivery) {
    std::atomic<int> delivered{0};
    std::atomic<bool> done{false};
    std::thread pipeline([&] {
        for (int i = 0; i < 2000; ++i) {
            stub_->async_receive([&](const buffer&) { ++delivered; }, 130);
            stub_->cancel_receive(130);
        }
        done = true;
    });
    while (!done) stub_->dispatch_received(buffer("p", 1), 130);
    pipeline.join();
    stub_->async_receive([&](const buffer&) { ++delivered; }, 130);
    const int before = delivered.load();
    stub_->dispatch_received(buffer("p", 1), 130);
    EXPECT_EQ(delivered.load(), before + 1);
}

}  // namespace
}  // namespace zindrok::network
