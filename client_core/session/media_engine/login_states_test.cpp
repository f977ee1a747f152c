// The signed-in base's rows and the login, main-screen and update-required
// states, each driven through the media engine as the processor drives it.
#include <gtest/gtest.h>

#include "client_core/session/account/config/version.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "stack/xmpp/stream_engine.h"

namespace zindrok::media_engine_test {
namespace {

using account_test::StandIns;
namespace message = xmpp::message;
namespace event = xmpp::event;

template <int32_t Type>
const auto& payloadAt(const std::vector<messaging::MsgPtr>& messages, size_t index) {
    const auto* payload = xmpp::payloadFor<Type>(*messages.at(index));
    EXPECT_NE(payload, nullptr);
    return payload != nullptr ? *payload : xmpp::CataloguePayload<Type>::default_instance();
}

messaging::MsgPtr connectionState(const std::string& state) {
    auto message = make<10100>();
    message->mutable_payload()->set_state(state);
    return message;
}

using LoginStatesTest = MediaEngineTest;

TEST_F(LoginStatesTest, RegisteredLoginAnnouncesLoggingThenSuccessOnOpen) {
    info().setRegistered(true);
    deliver(make<message::LOGIN_TYPE>());
    for (const char* word : {"OPENING", "START", "CLOSED"}) deliver(connectionState(word));
    EXPECT_EQ(currentName(), "LoginState");
    deliver(connectionState("OPEN"));
    EXPECT_EQ(currentName(), "LoginCompletedState");
    EXPECT_EQ(stackNames(), std::vector<std::string>{"LoginCompletedState"});

    const auto ui = ui_->messages();
    ASSERT_EQ(ui_->types(),
              (std::vector<int32_t>{event::LOGIN_COMPLETED_TYPE, event::LOGIN_COMPLETED_TYPE}));
    const auto& logging = payloadAt<event::LOGIN_COMPLETED_TYPE>(ui, 0);
    EXPECT_EQ(logging.status(), "logging");
    EXPECT_EQ(logging.version(), util::getClientVersionString());
    EXPECT_TRUE(logging.has_registered() && logging.registered());
    EXPECT_TRUE(logging.has_address_book_access_allowed());
    EXPECT_EQ(logging.contacts_size(), 0);
    const auto& success = payloadAt<event::LOGIN_COMPLETED_TYPE>(ui, 1);
    EXPECT_EQ(success.status(), "success");
    EXPECT_EQ(success.alerts_size(), 0);
    EXPECT_TRUE(logged("TRACE|jingle|Vemba Alerts 0"));
    // The initial contact list: no book loaded and no cached users, so the
    // contact manager posts no 35037.
    EXPECT_TRUE(jingle_->types().empty());
}

// The server refused the stored credentials: from the login state or the
// main screen the sign-up form comes back with its notice; any other close
// leaves the state where it is.
TEST_F(LoginStatesTest, RefusedCredentialsBringTheSignUpFormWithItsNotice) {
    const auto closed = [](const std::string& reason) {
        auto message = make<10100>();
        message->mutable_payload()->set_state("CLOSED");
        message->mutable_payload()->set_reason(reason);
        return message;
    };
    info().setRegistered(true);
    deliver(make<message::LOGIN_TYPE>());
    for (const char* from : {"LoginState", "LoginCompletedState"}) {
        SCOPED_TRACE(from);
        ASSERT_EQ(currentName(), from);
        deliver(closed("Socket error"));
        deliver(closed("User name is already registered"));
        EXPECT_EQ(currentName(), from);
        ui_->clear();
        deliver(closed(stack::xmpp::kRejectedCredentialsText));
        EXPECT_EQ(currentName(), "RegisterUserState");
        ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::DISPLAY_REGISTER_USER_TYPE});
        EXPECT_EQ(payloadAt<event::DISPLAY_REGISTER_USER_TYPE>(ui_->messages(), 0).text_7(),
                  "signed_out");
        // Cancel on the form: the main screen.
        deliver(make<message::END_STATE_NO_CHANGE_TYPE>());
    }
}

TEST_F(LoginStatesTest, NeverRegisteredDeviceAsksForTheFormInsteadOfAnnouncing) {
    deliver(make<message::LOGIN_TYPE>());
    EXPECT_EQ(jingle_->types(), std::vector<int32_t>{message::DISPLAY_REGISTER_USER_TYPE});
    EXPECT_TRUE(ui_->types().empty());
    EXPECT_TRUE(StandIns::calls().empty());
    // The connection opening does not sign in an unregistered account: the
    // registration form follows.
    deliver(connectionState("OPEN"));
    EXPECT_EQ(currentName(), "RegisterUserState");
    // A first form, with no notice.
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::DISPLAY_REGISTER_USER_TYPE});
    EXPECT_FALSE(payloadAt<event::DISPLAY_REGISTER_USER_TYPE>(ui_->messages(), 0).has_text_7());
}

// The processor may start the in-band registration, which marks the account
// unregistered until the service answers, before the engine reads the OPEN:
// the state the stream opened with decides.
TEST_F(LoginStatesTest, OpenDecidesByTheRegistrationTheStreamOpenedWith) {
    info().setRegistered(true);
    deliver(make<message::LOGIN_TYPE>());
    info().noteStreamOpened();
    info().setRegistered(false);
    deliver(connectionState("OPEN"));
    EXPECT_EQ(currentName(), "LoginCompletedState");
}

TEST_F(LoginStatesTest, OpenWithCodeAndSubmittedRegistrationPostsTheRegistration) {
    info().setSubmitRegistration();
    info().setFirstName("Ada");
    info().setPhoneNumber("5551234");
    info().setCountryCode("1");
    auto login = make<message::LOGIN_TYPE>();
    login->mutable_payload()->set_validation_code("4711");
    deliver(login);
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::LOGIN_COMPLETED_TYPE});
    EXPECT_TRUE(payloadAt<event::LOGIN_COMPLETED_TYPE>(ui_->messages(), 0).registered());
    deliver(connectionState("OPEN"));
    EXPECT_EQ(currentName(), "LoginCompletedState");

    ASSERT_EQ(jingle_->types(), std::vector<int32_t>{message::REGISTER_USER_TYPE});
    const auto& request = payloadAt<message::REGISTER_USER_TYPE>(jingle_->messages(), 0);
    EXPECT_EQ(request.register_text_4(), "4711");
    EXPECT_TRUE(request.has_locale());
    ASSERT_TRUE(request.has_contact());
    const auto& contact = request.contact();
    EXPECT_EQ(contact.first_name(), "Ada");
    EXPECT_TRUE(contact.has_last_name() && contact.has_email());
    ASSERT_TRUE(contact.has_phone_number());
    EXPECT_EQ(contact.phone_number().subscriber_number(), "5551234");
    ASSERT_TRUE(contact.phone_number().has_country_code());
    const auto& country = contact.phone_number().country_code();
    EXPECT_EQ(country.country_code(), "1");
    EXPECT_TRUE(country.has_country_id() && country.has_country_name());
    EXPECT_FALSE(contact.has_account_id());
    EXPECT_FALSE(request.has_text_7());
    // The code stays out of the log.
    EXPECT_TRUE(
        logged("DEBUG|jingle|UILoginState::zindrok::xmpp::UILoginState::"
               "buildMessageForValidation (********)"));
    EXPECT_FALSE(logged("4711"));
}

TEST_F(LoginStatesTest, CodeWithoutSubmittedRegistrationStillReachesTheMainScreen) {
    auto login = make<message::LOGIN_TYPE>();
    login->mutable_payload()->set_validation_code("4711");
    deliver(login);
    deliver(connectionState("OPEN"));
    EXPECT_EQ(currentName(), "LoginCompletedState");
    EXPECT_TRUE(jingle_->types().empty());
}

TEST_F(LoginStatesTest, BaseRows) {
    signIn();
    // 10080: the SMS rate limit is shown, the screen stays.
    deliver(make<10080>());
    EXPECT_EQ(ui_->types(), std::vector<int32_t>{event::SMS_RATE_LIMITED_TYPE});
    ui_->clear();

    // 10087 without a reason: 35065 with `text` present and empty.
    deliver(make<10087>());
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::VALIDATION_FAILED_TYPE});
    const auto& failed = payloadAt<event::VALIDATION_FAILED_TYPE>(ui_->messages(), 0);
    EXPECT_TRUE(failed.has_text());
    EXPECT_EQ(failed.text(), "");
    ui_->clear();

    // 10083 with registration mode 1 does nothing.
    xmpp::setRegistrationMode(1);
    deliver(make<10083>());
    EXPECT_TRUE(ui_->types().empty());
    EXPECT_EQ(currentName(), "LoginCompletedState");

    // A 10087 of the wrong class is logged and the state kept.
    auto wrong = make<10100>();
    wrong->setType(10087);
    deliver(wrong);
    EXPECT_TRUE(ui_->types().empty());
    EXPECT_TRUE(logged("WARN|messaging|Ignoring message"));
    EXPECT_EQ(currentName(), "LoginCompletedState");
    EXPECT_TRUE(jingle_->types().empty());
}

TEST_F(LoginStatesTest, UpgradeRequiredIsFinal) {
    signIn();
    info().setUpgradeInfo("Please upgrade", "https://example.org/get");
    deliver(make<10091>());
    EXPECT_EQ(currentName(), "UpdateRequiredState");
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::UPDATE_REQUIRED_TYPE});
    const auto& update = payloadAt<event::UPDATE_REQUIRED_TYPE>(ui_->messages(), 0);
    EXPECT_EQ(update.text_2(), "Please upgrade");
    EXPECT_EQ(update.text_3(), "https://example.org/get");
    ui_->clear();
    for (auto m : {messaging::MsgPtr(make<message::LOGIN_TYPE>()), messaging::MsgPtr(make<10080>()),
                   connectionState("OPEN")}) {
        deliver(m);
    }
    EXPECT_EQ(currentName(), "UpdateRequiredState");
    EXPECT_TRUE(ui_->types().empty());
}

TEST_F(LoginStatesTest, UpgradeRequiredFromTheInitialStateShowsEmptyTextsPresent) {
    deliver(make<10091>());
    EXPECT_EQ(currentName(), "UpdateRequiredState");
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::UPDATE_REQUIRED_TYPE});
    const auto& update = payloadAt<event::UPDATE_REQUIRED_TYPE>(ui_->messages(), 0);
    EXPECT_TRUE(update.has_text_2() && update.has_text_3());
}

// 10079 on the login state and on the main screen: the user list (35037)
// that the contact manager posts for each sync type, source and deferral.
struct ContactsUpdateCase {
    const char* name;
    bool mainScreen;
    int32_t syncType;
    std::optional<xmpp::ContactsSource> source;
    bool deferred;
    std::vector<int32_t> postedSources;  // of each 35037, with the flag set
};

const ContactsUpdateCase kContactsUpdateCases[] = {
    {"login_sync0_source1", false, 0, xmpp::CONTACTS_SOURCE_ADDRESS_BOOK, false, {1}},
    // No source and sync type 0 before the first load: the cached users' 0.
    {"login_sync0_no_source", false, 0, std::nullopt, false, {0}},
    {"login_sync1_gives_4", false, 1, xmpp::CONTACTS_SOURCE_CACHE, false, {4}},
    {"login_sync2_gives_3", false, 2, std::nullopt, false, {3}},
    {"login_source2_nothing", false, 0, xmpp::CONTACTS_SOURCE_FILTERED, false, {}},
    {"login_deferred_nothing", false, 0, xmpp::CONTACTS_SOURCE_CACHE, true, {}},
    {"main_deferred_still_posts", true, 0, xmpp::CONTACTS_SOURCE_CACHE, true, {0}},
    {"main_source2_nothing", true, 1, xmpp::CONTACTS_SOURCE_FILTERED, false, {}},
    {"main_sync1_gives_4", true, 1, std::nullopt, false, {4}},
};

class ContactsUpdateTest : public MediaEngineTest,
                           public ::testing::WithParamInterface<ContactsUpdateCase> {};

TEST_P(ContactsUpdateTest, ReachesTheContactManager) {
    const ContactsUpdateCase& c = GetParam();
    if (c.mainScreen) {
        signIn();
    } else {
        info().setRegistered(true);
        deliver(make<message::LOGIN_TYPE>());
    }
    ui_->clear();
    info().setAddressBookSyncType(c.syncType);
    info().setRegistrationNotDeferred(!c.deferred);
    auto update = make<10079>();
    update->mutable_payload()->set_flag_2(true);
    if (c.source) update->mutable_payload()->set_source(*c.source);
    deliver(update);
    std::vector<int32_t> sources;
    const auto ui = ui_->messages();
    for (size_t i = 0; i < ui.size(); ++i) {
        if (ui[i]->type() != event::UPDATE_VEMBA_USERS_TYPE) continue;
        const auto& users = payloadAt<event::UPDATE_VEMBA_USERS_TYPE>(ui, i);
        EXPECT_TRUE(users.contacts_flag());
        sources.push_back(users.source());
    }
    EXPECT_EQ(sources, c.postedSources);
    EXPECT_EQ(currentName(), c.mainScreen ? "LoginCompletedState" : "LoginState");
}

INSTANTIATE_TEST_SUITE_P(Cases, ContactsUpdateTest, ::testing::ValuesIn(kContactsUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zindrok::media_engine_test
