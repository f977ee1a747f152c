#include "client_core/common/messaging/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/messaging/messaging_test_support.h"

namespace zindrok::messaging {
namespace {

using testing::LogCapture;
using testing::TestFactory;
using testing::TestMessage;

class MessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MessageRouter::initialize();
        MessageFactoryRegistry::initialize();
    }
    void TearDown() override {
        MessageFactoryRegistry::shutdown();
        MessageRouter::shutdown();
    }
    LogCapture log_;
};

TEST_F(MessageTest, SequencesStartAtOneAcrossClassesAndKeepGivenNumbers) {
    TestMessage first(30007);
    UndefinedMessage second(99999, 0);
    TestMessage given(30007, 500);
    TestMessage third(30008);
    EXPECT_EQ(first.sequence(), 1u);
    EXPECT_EQ(second.sequence(), 2u);
    EXPECT_EQ(given.sequence(), 500u) << "a given number stays";
    EXPECT_EQ(third.sequence(), 3u) << "a given number does not advance the counter";
}

TEST_F(MessageTest, WithoutRouterTheSequenceIsZeroAndLogged) {
    MessageRouter::shutdown();
    TestMessage orphan(30007);
    EXPECT_EQ(orphan.sequence(), 0u);
    EXPECT_TRUE(log_.contains("WARN|messaging|No message router: message gets no sequence number"));
    MessageRouter::initialize();
}

TEST_F(MessageTest, TextFormNamesTheTypeWhenAFactoryKnowsIt) {
    TestMessage unnamed(30007, 17);
    TestMessage negative(-5, 3);
    EXPECT_EQ(unnamed.toString(), "t=30007;s=17");
    EXPECT_EQ(negative.toString(), "t=-5;s=3");

    auto* registry = MessageFactoryRegistry::getInstance();
    int32_t first =
        registry->registerFactory(std::make_shared<TestFactory>("first", 30000, 30010, "first::"));
    registry->registerFactory(std::make_shared<TestFactory>("second", 30005, 30020, "second::"));
    EXPECT_EQ(unnamed.toString(), "t=first::30007;s=17") << "earliest registration wins";
    EXPECT_STREQ(registry->typeName(30015), "second::30015");

    registry->unregisterFactory(first);
    EXPECT_EQ(unnamed.toString(), "t=second::30007;s=17");
    EXPECT_EQ(registry->typeName(40000), nullptr);

    MessageFactoryRegistry::shutdown();
    EXPECT_EQ(unnamed.toString(), "t=30007;s=17") << "no registry: the number";
    MessageFactoryRegistry::initialize();
}

TEST_F(MessageTest, UndefinedMessageTextNeverAsksTheRegistry) {
    MessageFactoryRegistry::getInstance()->registerFactory(
        std::make_shared<TestFactory>("any", 0, 2000000000, "named::"));
    UndefinedMessage message(99999, 4);
    EXPECT_EQ(message.toString(), "t=UndefinedMessage;s=4;original_type=99999");
    MessageFactoryRegistry::getInstance()->unregisterFactory(1);
}

TEST_F(MessageTest, ComponentForTypeRanges) {
    const std::pair<int32_t, const char*> cases[] = {
        {9999, ""},
        {10000, "jingle"},
        {19999, "jingle"},
        {20000, "gui"},
        {29999, "gui"},
        {30000, "ui"},
        {39999, "ui"},
        {40000, ""},
        {999999999, ""},
        {1000000000, "unit_test"},
        {1000009999, "unit_test"},
        {1000010000, ""},
        {-1, ""},
        {0, ""},
    };
    for (const auto& [type, component] : cases) {
        EXPECT_EQ(Message::componentForType(type), component) << type;
    }
}

TEST_F(MessageTest, ClonesKeepContentAndOnlyCloneWithAddressKeepsTheAddress) {
    TestMessage original(30007, 9, 42);
    original.setReceiverName("ui");
    EXPECT_TRUE(original.isAddressed());

    auto addressed = std::static_pointer_cast<TestMessage>(original.cloneWithAddress());
    EXPECT_EQ(addressed->type(), 30007);
    EXPECT_EQ(addressed->sequence(), 9u);
    EXPECT_EQ(addressed->payload, 42);
    EXPECT_EQ(addressed->receiverName(), "ui");
    EXPECT_EQ(addressed->receiverHandle(), 0u);

    MsgPtr bare = addressed->clone();
    EXPECT_EQ(bare->receiverName(), "");
    EXPECT_EQ(bare->receiverHandle(), 0u);
    EXPECT_FALSE(bare->isAddressed());
    EXPECT_EQ(bare->sequence(), 9u);
}

TEST_F(MessageTest, SimpleMessagesHaveNoWireForm) {
    TestMessage message(30007, 1);
    std::string out = "unchanged";
    EXPECT_FALSE(message.serialize(out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(message.parse("x"));
}

TEST_F(MessageTest, RegistryIdsGrowCreateAsksInOrderAndLeftoversAreReported) {
    auto* registry = MessageFactoryRegistry::getInstance();
    auto engine = std::make_shared<TestFactory>("media_engine", 30000, 39999, "xmpp::");
    EXPECT_EQ(registry->registerFactory(engine), 1);
    EXPECT_EQ(registry->registerFactory(engine), 2) << "the same factory twice has two ids";
    registry->unregisterFactory(2);
    registry->unregisterFactory(2);
    registry->unregisterFactory(77);
    EXPECT_TRUE(registry->isRegistered(engine.get()));
    EXPECT_EQ(registry->registerFactory(std::make_shared<TestFactory>("x", 1, 1, "")), 3)
        << "ids are never reused";

    MsgPtr made = registry->createMessage(30019);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type(), 30019);
    EXPECT_EQ(registry->createMessage(40000), nullptr);

    registry->unregisterFactory(3);
    log_.clear();
    MessageFactoryRegistry::shutdown();
    EXPECT_THAT(log_.lines(), ::testing::ElementsAre(
                                  "ERROR|messaging|Message factory 'media_engine' still in use"));
    EXPECT_EQ(MessageFactoryRegistry::getInstance(), nullptr);
    MessageFactoryRegistry::initialize();
}

}  // namespace
}  // namespace zindrok::messaging
