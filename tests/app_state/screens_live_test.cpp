// The contact search, the invitations and the clearing of the local data as
// the user interface walks them, against the local prosody and its service
// module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_base/testing/eventually.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "tests/app_state/app_state_live_support.h"

namespace zindrok::app_state_test {
namespace {

using vemba_testing::eventually;
namespace message = xmpp::message;
namespace event = xmpp::event;

template <int32_t Type>
std::shared_ptr<xmpp::CatalogueMessage<Type>> make() {
    return std::make_shared<xmpp::CatalogueMessage<Type>>(0);
}

class ScreensLiveTest : public ServiceLiveTest {
  protected:
    // Signed in on the main screen, the address book not synchronised.
    void signIn() {
        xmpp::UserInfo::getInstance()->setAddressBookSyncType(0);
        xmpp::UserInfo::getInstance()->setRegistered(true);
        answer("vemba_validation", "account_status='0' timestamp='1765500000'");
        startCore();
        xmpp::UserInfo::getInstance()->reloadAddressBook(nullptr);
        messaging::postMessage("jingle", xmpp::makeLoginMessage());
        ASSERT_TRUE(eventually([&] { return connection()->isValidated(); })) << "not validated";
        ASSERT_TRUE(eventually([&] { return engineState() == "LoginCompletedState"; }))
            << "not signed in but at " << engineState();
    }
    void request(const messaging::MsgPtr& message, const std::string& next) {
        messaging::postMessage("jingle", message);
        ASSERT_TRUE(eventually([&] { return engineState() == next; }))
            << "not at " << next << " but " << engineState();
    }
    // Prosody's client sessions of this account ("c2s..." names, in the
    // order they authenticated) and whether each has ended.
    std::vector<std::pair<std::string, bool>> prosodySessions() {
        std::istringstream log(vemba::xmpptest::ReadFile(vembaDir_ + "/../prosody.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        const auto sessionOf = [](const std::string& line) {
            std::istringstream fields(line);
            std::string month, day, time, session;
            fields >> month >> day >> time >> session;
            return session;
        };
        std::vector<std::pair<std::string, bool>> sessions;
        for (const std::string& line : lines) {
            if (line.find("Authenticated as " + user_ + "@") == std::string::npos) continue;
            const std::string session = sessionOf(line);
            bool ended = false;
            for (const std::string& other : lines) {
                ended = ended || (sessionOf(other) == session &&
                                  other.find("Client disconnected") != std::string::npos);
            }
            sessions.emplace_back(session, ended);
        }
        return sessions;
    }
};

TEST_F(ScreensLiveTest, SearchByEmailFindsAnAccountThatIsThenAdded) {
    signIn();
    request(make<message::SEARCH_AND_ADD_DISPLAY_MAIN_TYPE>(), "ContactSearchMainState");
    request(make<message::EMAIL_CONTACT_SEARCH_TYPE>(), "UIContactSearchByEmailState");
    answerWith("contact_search",
               "<status code='0'/><account_info account_id='fay.gee' first_name='Fay' "
               "last_name='Gee'/><email>fay@example.org</email>");
    auto search = make<message::CONTACT_SEARCH_REQUEST_TYPE>();
    search->mutable_payload()->set_email("fay@example.org");
    request(search, "UIContactSearchEmailResultState");
    ASSERT_TRUE(eventually([&] { return uiGot(event::EMAIL_CONTACT_SEARCH_RESULT_TYPE); }));
    const auto* found = lastOf<event::EMAIL_CONTACT_SEARCH_RESULT_TYPE>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->contact().account_id(), "fay.gee");
    EXPECT_EQ(found->contact().first_name(), "Fay");
    EXPECT_EQ(found->contact().email(), "fay@example.org");
    EXPECT_EQ(recorded("contact_search", "fay@example.org").size(), 1u);

    auto add = make<message::ADD_CONTACT_REQUEST_TYPE>();
    *add->mutable_payload()->mutable_contact() = found->contact();
    request(add, "LoginCompletedState");
    ASSERT_TRUE(eventually([&] { return !recorded("contact_addition").empty(); }))
        << "no contact addition";
    contacts::Contact added;
    EXPECT_TRUE(contacts::ContactManager::getInstance()->getContactByAccountId(added, "fay.gee"));
}

TEST_F(ScreensLiveTest, InvitationsReachTheServiceOnlyThroughTheSendRequests) {
    signIn();
    request(make<message::INVITE_DISPLAY_MAIN_TYPE>(), "InviteMainState");
    request(make<message::INVITE_EMAIL_SELECTION_TYPE>(), "InviteEmailSelectionState");
    auto compose = make<message::INVITE_EMAIL_COMPOSER_TYPE>();
    xmpp::Invitee* chosen = compose->mutable_payload()->add_invitees();
    chosen->set_text_3("gus@example.org");
    chosen->set_text_4("");
    request(compose, "InviteEmailComposerState");
    ASSERT_TRUE(eventually([&] { return uiGot(event::INVITE_EMAIL_COMPOSER_TYPE); }));
    const std::string address = lastOf<event::INVITE_EMAIL_COMPOSER_TYPE>()->text_3();
    const std::string id = address.substr(0, address.find('@'));
    ASSERT_EQ(id.size(), 28u) << address;

    auto sendEmail = make<message::INVITE_EMAIL_SEND_TYPE>();
    sendEmail->mutable_payload()->set_send_flag(true);
    xmpp::Invitee* byEmail = sendEmail->mutable_payload()->add_invitees();
    byEmail->set_text_1("Gus");
    byEmail->set_text_3("gus@example.org");
    byEmail->set_text_4("");
    request(sendEmail, "InviteMainState");
    ASSERT_TRUE(eventually([&] { return !recorded("vemba_invite", "gus@example.org").empty(); }))
        << "no e-mail invitation";

    request(make<message::INVITE_SMS_SELECTION_TYPE>(), "InviteSMSSelectionState");
    auto smsChosen = make<message::INVITE_SMS_SELECTED_TYPE>();
    smsChosen->mutable_payload()->add_contacts()->mutable_phone_number()->set_subscriber_number(
        "6505550177");
    request(smsChosen, "InviteSMSInstructionState");
    auto sendSms = make<message::INVITE_SMS_SEND_TYPE>();
    xmpp::Invitee* bySms = sendSms->mutable_payload()->add_invitees();
    bySms->set_text_1("Hal");
    bySms->set_text_3("");
    bySms->set_text_4("6505550177");
    request(sendSms, "InviteMainState");
    ASSERT_TRUE(eventually([&] { return !recorded("vemba_invite", "6505550177").empty(); }))
        << "no SMS invitation";
    // The desktop's second invite option is 1: the list of the composer
    // (30037) is not delivered.
    EXPECT_EQ(recorded("vemba_invite").size(), 2u);
    EXPECT_TRUE(recorded("vemba_invite", id).empty());
}

TEST_F(ScreensLiveTest, ClearingTheLocalDataClosesTheSessionAndOpensANewOne) {
    // The first sign-in registers the account in band. Once it exists, the
    // configuration says so (while no thread of the core runs), so that
    // signing in again after the clearing needs no registration, though the
    // cleared store forgets the account.
    signIn();
    stopCore();
    config_->set("device.provisioned", "true");
    signIn();
    ASSERT_TRUE(eventually([&] { return prosodySessions().size() == 2; }))
        << vemba::xmpptest::ReadFile(vembaDir_ + "/../prosody.log");
    request(make<message::DISPLAY_SETTINGS_TYPE>(), "SettingsState");
    request(make<message::CLEAR_LOCAL_DATA_TYPE>(), "RegisterUserState");
    ASSERT_TRUE(eventually([&] {
        const auto sessions = prosodySessions();
        return sessions.size() == 3 && sessions[1].second;
    })) << vemba::xmpptest::ReadFile(vembaDir_ + "/../prosody.log");
    EXPECT_FALSE(prosodySessions()[2].second) << "the new session ended";
}

}  // namespace
}  // namespace zindrok::app_state_test
