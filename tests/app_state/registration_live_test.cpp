// The sign-up road as the user interface walks it, against the local prosody
// and its service module: a fresh account fills in the form, the service
// asks for a code, the client has it sent and submits it, and the service
// accepts it. The module records each request and answers from the reply
// files this test writes for its account.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_base/testing/eventually.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "tests/app_state/app_state_live_support.h"

namespace zindrok::app_state_test {
namespace {

using vemba::xmpptest::ReadFile;
using vemba_testing::eventually;
namespace message = xmpp::message;
namespace event = xmpp::event;

class RegistrationLiveTest : public ServiceLiveTest {
  protected:
    void SetUp() override {
        ServiceLiveTest::SetUp();
        // A device that never signed up.
        xmpp::UserInfo::getInstance()->setRegistered(false);
    }
};

TEST_F(RegistrationLiveTest, FreshAccountSignsUpWithAnSmsCode) {
    const std::string reg = "vemba_registration";
    const std::string code = "send_validation_code";
    answer(reg, "type='code_required'");
    answer(code, "type='ok'");
    answer("vemba_validation", "account_status='0' timestamp='1765500000'");
    startCore();
    // The address book is read at start-up; without one the load ends at once.
    xmpp::UserInfo::getInstance()->reloadAddressBook(nullptr);
    messaging::postMessage("jingle", xmpp::makeLoginMessage());
    ASSERT_TRUE(eventually([&] { return uiGot(event::DISPLAY_REGISTER_USER_TYPE); }))
        << "the form was not shown";
    ASSERT_TRUE(eventually([&] { return connection()->isValidated(); })) << "not validated";

    // The form.
    auto form = std::make_shared<xmpp::CatalogueMessage<message::REGISTER_USER_TYPE>>(0);
    xmpp::RegisterUserPayload* filled = form->mutable_payload();
    filled->set_address_book_access_allowed(false);
    filled->set_locale("en_GB");
    xmpp::Contact* contact = filled->mutable_contact();
    contact->set_first_name("Ada");
    contact->set_last_name("Byron");
    contact->set_email("ada@example.org");
    contact->mutable_phone_number()->set_subscriber_number("6505550100");
    contact->mutable_phone_number()->mutable_country_code()->set_country_id("1");
    contact->mutable_phone_number()->mutable_country_code()->set_country_code("1");
    messaging::postMessage("jingle", form);
    ASSERT_TRUE(eventually([&] { return !recorded(reg, "first_name='Ada'").empty(); }))
        << "no registration";
    const std::string first = recorded(reg, "first_name='Ada'")[0];
    for (const char* piece :
         {"first_name='Ada'", "last_name='Byron'", "primary_email='ada@example.org'",
          "primary_subscriber_number='6505550100'", "country_code='1'", "locale='en_GB'"}) {
        EXPECT_NE(first.find(piece), std::string::npos) << piece << " in " << first;
    }
    ASSERT_TRUE(eventually([&] { return uiGot(event::VALIDATION_CODE_REQUIRED_TYPE); }));
    EXPECT_EQ(lastOf<event::VALIDATION_CODE_REQUIRED_TYPE>()->required_number(), 0);

    // Have the code sent.
    messaging::postMessage(
        "jingle", std::make_shared<xmpp::CatalogueMessage<message::VALIDATION_SEND_CODE_TYPE>>(0));
    messaging::postMessage(
        "jingle",
        std::make_shared<xmpp::CatalogueMessage<message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>>(
            0));
    ASSERT_TRUE(eventually([&] { return recorded(code).size() == 1; })) << "no send-code request";
    ASSERT_TRUE(eventually([&] { return uiGot(event::VALIDATION_CODE_INPUT_TYPE); }));

    // Submit it.
    answer(reg, "type='accepted'");
    auto submit =
        std::make_shared<xmpp::CatalogueMessage<message::VALIDATION_CODE_REQUIRED_SUBMIT_TYPE>>(0);
    submit->mutable_payload()->set_validation_code("1234");
    messaging::postMessage("jingle", submit);
    ASSERT_TRUE(eventually([&] { return !recorded(reg, "validation_code='1234'").empty(); }))
        << "no registration with the code";
    const std::string second = recorded(reg, "validation_code='1234'")[0];
    EXPECT_NE(second.find("first_name='Ada'"), std::string::npos) << second;
    EXPECT_NE(second.find("link_accounts='true'"), std::string::npos) << second;
    ASSERT_TRUE(eventually([&] {
        const auto* done = lastOf<event::LOGIN_COMPLETED_TYPE>();
        return done != nullptr && done->status() == "success";
    })) << "not signed up";
    EXPECT_EQ(engineState(), "LoginCompletedState");
}

}  // namespace
}  // namespace zindrok::app_state_test
