// Invitations as the user interface meets them, against the local prosody and
// its service module: a send request from "ui" goes out as the invitation
// stanza, and the module's answer (sent, refused with a reason, or none at
// all) comes back to "ui" as the send result.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "client_core/session/xmpp/tasks/invite_tasks.h"
#include "tests/service/service_module.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::invite_test {
namespace {

using media_engine_test::BusRecorder;
using xmpp::XmppConnectionManager;
using xmpp_test::eventually;
namespace msg = xmpp::message;
namespace ev = xmpp::event;

struct InviteCase {
    const char* name;
    bool email;                 // an e-mail invitation, else by phone number
    const char* address;        // the one invitee's e-mail address or number
    const char* configured;     // the module's reply file, or null for its own answer
    int32_t expectCode;         // 0 sent, 1 not sent
    const char* expectReason;   // a piece of the reason shown
    const char* expectInvited;  // the line the module's invitation log gains, or null
};

// The fake clock lets the unanswered case reach its time-out at once; the
// connection itself runs on real sockets.
class InviteProsodyTest : public xmpp_test::FakeClockProcessorTest {
  protected:
    void SetUp() override {
        FakeClockProcessorTest::SetUp();
        ASSERT_TRUE(vemba::xmpptest::PointAtLiveServer(*config_))
            << "the prosody fixture wrote no configuration";
        std::random_device random;
        username_ = "i" + std::to_string(random()) + std::to_string(random());
        config_->set("device.username", username_);
        config_->set("device.password", "Pw-" + std::to_string(random()));
        module_ = std::make_unique<vemba::servicetest::ServiceModule>(
            vemba::xmpptest::LiveServerFolder());
        module_->setReply(username_, "vemba_validation",
                          "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' "
                          "account_id='78' timestamp='1765500000'/>");
        ui_ = std::make_unique<BusRecorder>("ui");
        startProcessor();
        processor_->realTasks = true;
        messaging::postMessage("jingle", xmpp::makeLoginMessage());
        ASSERT_TRUE(eventually([&] {
            return manager()->getState() == XmppConnectionManager::kValidated;
        })) << "state "
            << manager()->getState();
        // From here on the module answers this device with its own checks.
        module_->clearReplies(username_);
    }
    void TearDown() override {
        if (processor_) processor_->stop_processor();
        ui_.reset();
        if (module_) module_->clearReplies(username_);
        FakeClockProcessorTest::TearDown();
    }

    std::vector<xmpp::ErrorPayload> results() {
        std::vector<xmpp::ErrorPayload> found;
        for (const auto& message : ui_->messages()) {
            if (auto* payload = xmpp::payloadFor<ev::INVITE_SEND_RESULT_TYPE>(*message)) {
                found.push_back(*payload);
            }
        }
        return found;
    }
    size_t invitationsRequested() {
        size_t count = 0;
        std::istringstream lines(module_->requestLog());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(username_ + "@") != std::string::npos &&
                line.find("<vemba_invite") != std::string::npos) {
                ++count;
            }
        }
        return count;
    }
    // This account's lines of the module's invitation log.
    std::vector<std::string> invited() {
        std::vector<std::string> found;
        std::istringstream lines(module_->inviteLog());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("account=" + username_ + " ") != std::string::npos) found.push_back(line);
        }
        return found;
    }
    template <int32_t Type>
    void send(const InviteCase& c) {
        auto request = std::make_shared<xmpp::CatalogueMessage<Type>>(0);
        xmpp::Invitee* invitee = request->mutable_payload()->add_invitees();
        invitee->set_text_1("Ann");
        invitee->set_text_2("Lee");
        invitee->set_text_3(c.email ? c.address : "");
        invitee->set_text_4(c.email ? "" : c.address);
        request->mutable_payload()->set_text_5("Try Vemba");
        request->mutable_payload()->set_text_6("See you there.");
        messaging::postMessage("jingle", request);
    }

    std::string username_;
    std::unique_ptr<vemba::servicetest::ServiceModule> module_;
    std::unique_ptr<BusRecorder> ui_;
};

TEST_F(InviteProsodyTest, TheUserInterfaceLearnsWhetherEachInvitationWentOut) {
    const std::vector<InviteCase> cases = {
        {"e-mail sent", true, "ann@example.com", nullptr, 0, "", "to=ann@example.com"},
        {"phone sent", false, "+16505550123", nullptr, 0, "", "to=+16505550123"},
        {"bad address", true, "ann.example.com", nullptr, 1, "email address is not valid", nullptr},
        {"bad number", false, "12", nullptr, 1, "phone number is not valid", nullptr},
        {"refused without text", true, "bob@example.com",
         "error\n<error type='cancel'><service-unavailable "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         1, "could not send", nullptr},
        {"no answer", true, "carol@example.com", "silent", 1, "did not answer", nullptr},
    };
    for (const InviteCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.configured != nullptr) module_->setReply(username_, "vemba_invite", c.configured);
        const size_t resultsBefore = results().size();
        const size_t requestsBefore = invitationsRequested();
        const size_t invitedBefore = invited().size();
        if (c.email) {
            send<msg::INVITE_EMAIL_SEND_TYPE>(c);
        } else {
            send<msg::INVITE_SMS_SEND_TYPE>(c);
        }
        ASSERT_TRUE(eventually([&] { return invitationsRequested() > requestsBefore; }))
            << module_->requestLog();
        if (std::string(c.configured ? c.configured : "") == "silent") {
            EXPECT_EQ(results().size(), resultsBefore);
            // The time-out is armed on the processor's thread just after the
            // request goes out, which the server may see first: time moves on
            // until it has fired.
            EXPECT_TRUE(eventually([&] {
                advance(xmpp::SendInviteTask::kTimeoutMs);
                return results().size() > resultsBefore;
            }));
        }
        ASSERT_TRUE(eventually([&] { return results().size() > resultsBefore; }));
        const xmpp::ErrorPayload result = results().back();
        EXPECT_EQ(result.error_code(), c.expectCode);
        EXPECT_NE(result.error_message().find(c.expectReason), std::string::npos)
            << result.error_message();
        const std::vector<std::string> lines = invited();
        if (c.expectInvited != nullptr) {
            ASSERT_EQ(lines.size(), invitedBefore + 1);
            EXPECT_NE(lines.back().find(c.expectInvited), std::string::npos) << lines.back();
        } else if (c.configured == nullptr) {
            // A configured reply stands in for the module's answer, not for its log.
            EXPECT_EQ(lines.size(), invitedBefore);
        }
        module_->clearReplies(username_);
    }
}

}  // namespace
}  // namespace zindrok::invite_test
