// The connection message queue: ids, order, and which second requests of a
// held type are kept, replace the held one or are dropped.
#include "client_core/session/xmpp/connection_message_queue.h"

#include <gtest/gtest.h>

#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {
namespace {

messaging::MsgPtr smsInvite(const std::string& text) {
    auto message = std::make_shared<CatalogueMessage<message::INVITE_SMS_SEND_TYPE>>(7);
    message->mutable_payload()->set_text_2(text);
    return message;
}

messaging::MsgPtr validation(const std::string& text) {
    auto message = std::make_shared<CatalogueMessage<message::VALIDATION_REQUEST_TYPE>>(9);
    message->mutable_payload()->set_text(text);
    return message;
}

std::string textOf(const messaging::MsgPtr& message) {
    if (auto* invite = messaging::payloadOf<InviteSendPayload>(*message)) return invite->text_2();
    if (auto* plain = messaging::payloadOf<OptionalPayload>(*message)) return plain->text();
    return "?";
}

TEST(ConnectionMessageQueueTest, HoldsOnePerStateTypeAndEveryDistinctListRequestInOrder) {
    ConnectionMessageQueue queue;
    messaging::MsgPtr out;
    EXPECT_FALSE(queue.pop(out));
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(queue.enqueue(smsInvite("a")), 1);
    EXPECT_EQ(queue.enqueue(validation("x")), 2);
    EXPECT_EQ(queue.enqueue(smsInvite("a")), 1) << "an identical duplicate is dropped";
    EXPECT_EQ(queue.enqueue(smsInvite("b")), 3) << "a list request with another payload is kept";
    EXPECT_EQ(queue.enqueue(validation("y")), 2) << "a state request replaces the held one";
    EXPECT_EQ(queue.enqueue(validation("y")), 2);
    EXPECT_EQ(queue.size(), 3u);

    std::vector<std::string> drained;
    while (queue.pop(out)) drained.push_back(std::to_string(out->type()) + ":" + textOf(out));
    EXPECT_EQ(drained, (std::vector<std::string>{"30070:a", "30063:y", "30070:b"}));
    EXPECT_EQ(queue.enqueue(validation("z")), 4) << "ids are never reused";
}

TEST(ConnectionMessageQueueTest, EnqueueIfAbsentLeavesAHeldRequestOfTheTypeAlone) {
    ConnectionMessageQueue queue;
    EXPECT_EQ(queue.enqueueIfAbsent(validation("x")), 1);
    EXPECT_EQ(queue.enqueueIfAbsent(validation("y")), 1) << "the held request is not replaced";
    EXPECT_EQ(queue.enqueueIfAbsent(smsInvite("a")), 2);
    EXPECT_EQ(queue.enqueueIfAbsent(smsInvite("b")), 2) << "one per type, list requests too";

    std::vector<std::string> drained;
    messaging::MsgPtr out;
    while (queue.pop(out)) drained.push_back(textOf(out));
    EXPECT_EQ(drained, (std::vector<std::string>{"x", "a"}));
    EXPECT_EQ(queue.enqueueIfAbsent(validation("z")), 3) << "an empty queue takes it again";
}

}  // namespace
}  // namespace zindrok::xmpp
