#include "client_core/session/xmpp/catalogue/serializable_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/messaging/messaging_test_support.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/catalogue/media_engine_message_factory.h"

namespace zindrok::xmpp {
namespace {

using messaging::MessageFactoryRegistry;
using messaging::MessageRouter;
using messaging::MsgPtr;

std::string bytes(std::initializer_list<uint8_t> values) {
    return std::string(values.begin(), values.end());
}

class SerializableMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MessageRouter::initialize();
        MessageFactoryRegistry::initialize();
        MessageFactoryRegistry::getInstance()->registerFactory(
            std::make_shared<MediaEngineMessageFactory>());
    }
    void TearDown() override {
        MessageFactoryRegistry::getInstance()->unregisterFactory(1);
        MessageFactoryRegistry::shutdown();
        MessageRouter::shutdown();
    }
    messaging::testing::LogCapture log_;
};

TEST_F(SerializableMessageTest, NewMakeCallMessageEncodesAsItsHeaderOnly) {
    CatalogueMessage<message::MAKE_CALL_TYPE> call(5);
    std::string out = "stale";
    ASSERT_TRUE(call.serialize(out)) << "required account_id is unset, serialize still succeeds";
    EXPECT_EQ(out, bytes({0x0a, 0x06, 0x08, 0xb7, 0xea, 0x01, 0x10, 0x05}));

    call.setType(-1);
    ASSERT_TRUE(call.serialize(out));
    EXPECT_EQ(out, bytes({0x0a, 0x0d, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                          0x01, 0x10, 0x05}))
        << "a negative type takes ten bytes";

    call.setType(message::MAKE_CALL_TYPE);
    call.mutable_payload()->set_account_id("a");
    ASSERT_TRUE(call.serialize(out));
    EXPECT_EQ(out, bytes({0x0a, 0x06, 0x08, 0xb7, 0xea, 0x01, 0x10, 0x05, 0x12, 0x01, 'a'}))
        << "fields in number order, header first; receiver fields are not encoded";
}

TEST_F(SerializableMessageTest, SequencesComeFromTheRouterCounter) {
    CatalogueMessage<message::MAKE_CALL_TYPE> first(0);
    CatalogueMessage<event::CALL_RECEIVED_TYPE> second(0);
    CatalogueMessage<10081> given(77);
    CatalogueMessage<message::LOGIN_TYPE> third(0);
    EXPECT_EQ(first.sequence(), 1u);
    EXPECT_EQ(second.sequence(), 2u) << "one counter for every type";
    EXPECT_EQ(given.sequence(), 77u);
    EXPECT_EQ(third.sequence(), 3u) << "a given sequence leaves the counter alone";
    EXPECT_EQ(first.type(), message::MAKE_CALL_TYPE);
    EXPECT_EQ(given.type(), 10081);

    CatalogueMessage<message::LOGIN_TYPE> large(~uint64_t{0});
    EXPECT_EQ(large.sequence(), ~uint64_t{0}) << "all 64 bits survive the signed header field";
}

TEST_F(SerializableMessageTest, CloneKeepsTypeSequenceAndPayloadButNotTheReceiver) {
    CatalogueMessage<message::MAKE_CALL_TYPE> source(0);  // sequence 1
    source.mutable_payload()->set_account_id("peer@example");
    source.mutable_payload()->set_display_name("Peer");
    source.setReceiverName("jingle");
    source.setReceiverHandle(9);
    source.setType(message::TERMINATE_CALL_TYPE);

    MsgPtr copy = source.clone();  // draws 2, then takes the source's header
    CatalogueMessage<message::LOGIN_TYPE> next(0);
    EXPECT_EQ(next.sequence(), 3u) << "building the clone drew a number";

    EXPECT_EQ(copy->type(), message::TERMINATE_CALL_TYPE);
    EXPECT_EQ(copy->sequence(), 1u);
    EXPECT_EQ(copy->receiverName(), "");
    EXPECT_EQ(copy->receiverHandle(), 0u);
    EXPECT_EQ(copy->toString(), "t=xmpp::message::TERMINATE_CALL_TYPE;s=1");
    const auto* payload = payloadFor<message::MAKE_CALL_TYPE>(*copy);
    ASSERT_NE(payload, nullptr) << "the clone is of the source's class";
    EXPECT_EQ(payload->account_id(), "peer@example");
    EXPECT_EQ(payload->display_name(), "Peer");

    source.mutable_payload()->set_account_id("changed");
    EXPECT_EQ(payload->account_id(), "peer@example") << "the clone is independent";
}

TEST_F(SerializableMessageTest, TextFormNamesCatalogueTypesAndShowsOtherNumbers) {
    CatalogueMessage<message::MAKE_CALL_TYPE> call(42);
    CatalogueMessage<10081> network(7);
    CatalogueMessage<message::REQUEST_PHONE_FORMATTING> formatting(3);
    EXPECT_EQ(call.toString(), "t=xmpp::message::MAKE_CALL_TYPE;s=42");
    EXPECT_EQ(network.toString(), "t=10081;s=7");
    EXPECT_EQ(formatting.toString(), "t=xmpp::message::REQUEST_PHONE_FORMATTING;s=3");
    call.setType(event::CALL_RECEIVED_TYPE);
    EXPECT_EQ(call.toString(), "t=xmpp::event::CALL_RECEIVED_TYPE;s=42");
}

TEST_F(SerializableMessageTest, RoundTripReproducesHeaderAndFields) {
    CatalogueMessage<message::INVITE_SMS_SEND_TYPE> sent(0);
    Invitee* invitee = sent.mutable_payload()->add_invitees();
    invitee->set_text_3("");
    invitee->set_text_4("5551234");
    sent.mutable_payload()->set_text_6("Join me");
    sent.mutable_payload()->set_send_flag(true);
    std::string wire;
    ASSERT_TRUE(sent.serialize(wire));

    CatalogueMessage<message::INVITE_SMS_SEND_TYPE> received(0);
    ASSERT_TRUE(received.parse(wire));
    EXPECT_EQ(received.type(), message::INVITE_SMS_SEND_TYPE);
    EXPECT_EQ(received.sequence(), sent.sequence());
    ASSERT_EQ(received.payload().invitees_size(), 1);
    EXPECT_EQ(received.payload().invitees(0).text_4(), "5551234");
    EXPECT_EQ(received.payload().text_6(), "Join me");
    EXPECT_TRUE(received.payload().send_flag());
    std::string again;
    ASSERT_TRUE(received.serialize(again));
    EXPECT_EQ(again, wire);
}

TEST_F(SerializableMessageTest, ParseTakesAnotherTypeFromTheHeader) {
    CatalogueMessage<message::ACKNOWLEDGE_CALLERROR_TYPE> other(12);
    other.mutable_payload()->set_text("x");
    std::string wire;
    ASSERT_TRUE(other.serialize(wire));

    // Same payload record, another class and number.
    CatalogueMessage<message::END_STATE_NO_CHANGE_TYPE> target(0);
    ASSERT_TRUE(target.parse(wire));
    EXPECT_EQ(target.type(), message::ACKNOWLEDGE_CALLERROR_TYPE);
    EXPECT_EQ(target.sequence(), 12u);
    EXPECT_EQ(target.payload().text(), "x");
}

TEST_F(SerializableMessageTest, ParseRefusesEmptyIncompleteAndOverlongInput) {
    const std::string header = bytes({0x0a, 0x06, 0x08, 0xb7, 0xea, 0x01, 0x10, 0x05});
    const std::string account = bytes({0x12, 0x01, 'a'});
    const struct {
        const char* what;
        std::string input;
        int32_t type;
        uint64_t sequence;
    } cases[] = {
        {"empty input", "", 0, 0},
        {"required account_id missing", header, 30007, 5},
        {"header without its sequence", bytes({0x0a, 0x04, 0x08, 0xb7, 0xea, 0x01}) + account,
         30007, 0},
        {"a zero byte left over", header + account + std::string(1, '\0'), 30007, 5},
        {"a cut-off field left over", header + account + bytes({0x12, 0x05, 'a'}), 30007, 5},
        {"header field of another wire type", bytes({0x08, 0x01}) + account, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogueMessage<message::MAKE_CALL_TYPE> target(0);
        target.mutable_payload()->set_display_name("old");
        EXPECT_FALSE(target.parse(c.input));
        EXPECT_EQ(target.type(), c.type);
        EXPECT_EQ(target.sequence(), c.sequence);
        EXPECT_FALSE(target.payload().has_display_name()) << "the payload was cleared first";
    }
    const auto lines = log_.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("ERROR|protobuf|", 0) == 0; }),
        std::size(cases))
        << "every refusal is logged";

    CatalogueMessage<message::MAKE_CALL_TYPE> complete(0);
    EXPECT_TRUE(complete.parse(header + account));
}

TEST_F(SerializableMessageTest, ParseDropsFieldsTheRecordDoesNotDefine) {
    // OptionalPayload defines fields 1 and 2; field 9 is unknown to it.
    const std::string header = bytes({0x0a, 0x04, 0x08, 0x19, 0x10, 0x01});
    CatalogueMessage<message::ACKNOWLEDGE_CALLERROR_TYPE> target(0);
    ASSERT_TRUE(target.parse(header + bytes({0x48, 0x07})));
    std::string again;
    target.serialize(again);
    EXPECT_EQ(again, header);
}

TEST_F(SerializableMessageTest, CheckedPayloadAccessRefusesAnotherRecord) {
    // A header-only request whose number is changed to a call request.
    CatalogueMessage<message::ACKNOWLEDGE_CALLERROR_TYPE> wrong(4);
    wrong.setType(message::MAKE_CALL_TYPE);
    log_.clear();
    EXPECT_EQ(payloadFor<message::MAKE_CALL_TYPE>(wrong), nullptr);
    EXPECT_THAT(log_.lines(),
                ::testing::ElementsAre("WARN|messaging|Ignoring message "
                                       "t=xmpp::message::MAKE_CALL_TYPE;s=4: its payload is not a "
                                       "zindrok.xmpp.MediaSessionPayload"));
    EXPECT_NE(messaging::payloadOf<OptionalPayload>(wrong), nullptr);

    // Two classes over one record: either gives the payload, each keeps its number.
    CatalogueMessage<message::INVITE_EMAIL_SEND_TYPE> email(0);
    CatalogueMessage<message::INVITE_SMS_SEND_TYPE> sms(0);
    email.mutable_payload()->set_send_flag(true);
    EXPECT_EQ(email.type(), message::INVITE_EMAIL_SEND_TYPE);
    EXPECT_EQ(sms.type(), message::INVITE_SMS_SEND_TYPE);
    const auto* shared = payloadFor<message::INVITE_SMS_SEND_TYPE>(email);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->send_flag());

    messaging::testing::TestMessage bus_only(event::CALL_RECEIVED_TYPE, 8);
    log_.clear();
    EXPECT_EQ(payloadFor<event::CALL_RECEIVED_TYPE>(bus_only), nullptr);
    EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(SerializableMessageTest, WithoutRouterTheSequenceIsZero) {
    MessageRouter::shutdown();
    CatalogueMessage<message::LOGIN_TYPE> orphan(0);
    EXPECT_EQ(orphan.sequence(), 0u);
    EXPECT_EQ(orphan.type(), message::LOGIN_TYPE);
    std::string out;
    orphan.serialize(out);
    EXPECT_EQ(out, bytes({0x0a, 0x06, 0x08, 0xb5, 0xea, 0x01, 0x10, 0x00}))
        << "the header still holds both fields";
    MessageRouter::initialize();
}

}  // namespace
}  // namespace zindrok::xmpp
