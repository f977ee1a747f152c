// Every request operation of the engine parts, posted through the real router
// to a receiver registered under "jingle": the type, and the payload field by
// field (presence included), compared with the encoding of the expected
// payload.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client_app/desktop/engine/engine_test_support.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/session/account/user_info.h"

namespace zindrok::vemba_pc {
namespace {

namespace msg = xmpp::message;
using testing::Bus;
using testing::RecordingReceiver;

struct Expected {
    int32_t type;
    std::function<MsgPtr()> build;  // the expected message, sequence 1
};

template <int32_t N, class Fill>
Expected expect(Fill fill) {
    return {N, [fill] {
                auto message = std::make_shared<xmpp::CatalogueMessage<N>>(1);
                fill(*message->mutable_payload());
                return MsgPtr(message);
            }};
}

template <int32_t N>
Expected expect() {
    return expect<N>([](auto&) {});
}

struct Row {
    const char* operation;
    std::function<void(VembaEngine&)> act;
    std::vector<Expected> posts;
};

xmpp::Contact full_contact() {
    xmpp::Contact c;
    c.set_first_name("Ann");
    c.set_last_name("Lee");
    c.set_account_id("ann.lee");
    c.set_email("ann@example.org");
    xmpp::PhoneNumber* number = c.mutable_phone_number();
    number->set_subscriber_number("15112345");
    number->mutable_country_code()->set_country_name("Germany");
    number->mutable_country_code()->set_country_code("49");
    number->mutable_country_code()->set_country_id("202");
    return c;
}

xmpp::Contact contact_without_phone() {
    xmpp::Contact c;
    c.set_first_name("Bo");
    return c;
}

Repeated<xmpp::Invitee> two_invitees() {
    Repeated<xmpp::Invitee> list;
    xmpp::Invitee* a = list.Add();
    a->set_text_1("A");
    a->set_text_3("a@example.org");
    a->set_text_4("");
    xmpp::Invitee* b = list.Add();
    b->set_text_3("");
    b->set_text_4("5550001");
    return list;
}

template <class Payload>
void set_registration(Payload& p, const xmpp::Contact& contact) {
    p.set_address_book_cloud_storage_allowed(true);
    p.set_locale("de_DE");  // the test runs with LC_ALL=de_DE.UTF-8
    p.mutable_contact()->CopyFrom(contact);
}

auto account(const char* id) {
    return [id](xmpp::MediaSessionPayload& p) { p.set_account_id(id); };
}

auto delivery(xmpp::ValidationCodeDeliveryPayload_Delivery d) {
    return [d](xmpp::ValidationCodeDeliveryPayload& p) { p.set_delivery(d); };
}

// In the order they run, on one engine: the validation rows depend on the
// choice made by the rows before them.
std::vector<Row> request_rows() {
    const xmpp::Contact ann = full_contact();
    const auto kAny = xmpp::ValidationCodeDeliveryPayload::DELIVERY_ANY;
    const auto kSms = xmpp::ValidationCodeDeliveryPayload::DELIVERY_SMS;
    return {
        // Account part.
        {"login", [](VembaEngine& e) { e.user.login(); }, {expect<msg::LOGIN_TYPE>()}},
        {"put_app_in_background",
         [](VembaEngine& e) { e.user.put_app_in_background(); },
         {expect<msg::PUT_APP_IN_BACKGROUND_TYPE>()}},
        {"put_app_in_foreground",
         [](VembaEngine& e) { e.user.put_app_in_foreground(); },
         {expect<msg::PUT_APP_IN_FOREGROUND_TYPE>()}},
        {"allow_access_address_book",
         [](VembaEngine& e) { e.user.allow_access_address_book(); },
         {expect<msg::ALLOW_ACCESS_ADDRESSBOOK_TYPE>()}},
        {"clear_local_data",
         [](VembaEngine& e) { e.user.clear_local_data(); },
         {expect<msg::CLEAR_LOCAL_DATA_TYPE>(), expect<msg::ALLOW_ACCESS_ADDRESSBOOK_TYPE>()}},
        {"end_state_no_change",
         [](VembaEngine& e) { e.user.end_state_no_change(); },
         {expect<msg::END_STATE_NO_CHANGE_TYPE>()}},
        {"display_contacts_main",
         [](VembaEngine& e) { e.user.display_contacts_main(); },
         {expect<msg::CONTACTS_DISPLAY_MAIN_TYPE>()}},
        {"display_settings",
         [](VembaEngine& e) { e.user.display_settings(); },
         {expect<msg::DISPLAY_SETTINGS_TYPE>()}},
        {"display_personal_info",
         [](VembaEngine& e) { e.user.display_personal_info(); },
         {expect<msg::DISPLAY_PERSONALINFO_TYPE>()}},
        {"display_register_user",
         [](VembaEngine& e) { e.user.display_register_user(); },
         {expect<msg::DISPLAY_REGISTER_USER_TYPE>()}},
        {"request_faq",
         [](VembaEngine& e) { e.user.request_faq(); },
         {expect<msg::REQUEST_FAQ_TYPE>()}},
        {"register_user",
         [ann](VembaEngine& e) { e.user.register_user(ann); },
         {expect<msg::REGISTER_USER_TYPE>([ann](auto& p) { set_registration(p, ann); })}},
        {"register_user (empty contact)",
         [](VembaEngine& e) { e.user.register_user({}); },
         {expect<msg::REGISTER_USER_TYPE>([](auto& p) { set_registration(p, {}); })}},
        {"save_personal_info",
         [ann](VembaEngine& e) { e.user.save_personal_info(ann); },
         {expect<msg::SAVE_PERSONALINFO_TYPE>([ann](auto& p) { set_registration(p, ann); })}},
        {"request_phone_formatting",
         [](VembaEngine& e) {
             e.user.request_phone_formatting(std::string("49\0zz", 5), std::string("151 2\0x", 7));
         },
         {expect<msg::REQUEST_PHONE_FORMATTING>([](auto& p) {
             p.set_country_code("49");
             p.set_phone_number("151 2");
         })}},
        {"resend_validation_code (no choice yet)",
         [](VembaEngine& e) { e.user.resend_validation_code(); },
         {expect<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(delivery(kAny))}},
        {"validation_verify_phone_number",
         [](VembaEngine& e) { e.user.validation_verify_phone_number(); },
         {expect<msg::VALIDATION_VERIFY_PHONE_NUMBER_TYPE>()}},
        {"resend_validation_code (verify chosen)",
         [](VembaEngine& e) { e.user.resend_validation_code(); },
         {expect<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(delivery(kSms))}},
        {"validation_send_code",
         [](VembaEngine& e) { e.user.validation_send_code(); },
         {expect<msg::VALIDATION_SEND_CODE_TYPE>()}},
        {"resend_validation_code_by_sms",
         [](VembaEngine& e) { e.user.resend_validation_code_by_sms(); },
         {expect<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(delivery(kSms))}},
        {"resend_validation_code (send code chosen)",
         [](VembaEngine& e) { e.user.resend_validation_code(); },
         {expect<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(delivery(kAny))}},
        {"submit_validation_code",
         [](VembaEngine& e) { e.user.submit_validation_code(std::string("12\0 34", 6)); },
         {expect<msg::VALIDATION_CODE_REQUIRED_SUBMIT_TYPE>(
             [](auto& p) { p.set_validation_code(std::string("12\0 34", 6)); })}},

        // Call part.
        {"make_call",
         [](VembaEngine& e) { e.call.make_call("bob.k", ""); },
         {expect<msg::MAKE_CALL_TYPE>([](auto& p) {
             p.set_account_id("bob.k");
             p.set_display_name("");
         })}},
        // One's own account is never called: nothing is posted.
        {"make_call to oneself",
         [](VembaEngine& e) {
             xmpp::UserInfo::getInstance()->setAccountId("me.k");
             e.call.make_call("me.k", "Me");
             xmpp::UserInfo::getInstance()->setAccountId("");
         },
         {}},
        {"accept_call",
         [](VembaEngine& e) { e.call.accept_call("bob.k"); },
         {expect<msg::ACCEPT_CALL_TYPE>(account("bob.k"))}},
        {"reject_call",
         [](VembaEngine& e) { e.call.reject_call(""); },
         {expect<msg::REJECT_CALL_TYPE>(account(""))}},
        {"terminate_call",
         [](VembaEngine& e) { e.call.terminate_call("bob.k"); },
         {expect<msg::TERMINATE_CALL_TYPE>(account("bob.k"))}},
        {"add_video",
         [](VembaEngine& e) { e.call.add_video("bob.k"); },
         {expect<msg::ADD_VIDEO_TYPE>(account("bob.k"))}},
        {"remove_video",
         [](VembaEngine& e) { e.call.remove_video("bob.k"); },
         {expect<msg::REMOVE_VIDEO_TYPE>(account("bob.k"))}},
        {"audio_control",
         [](VembaEngine& e) { e.call.audio_control(true); },
         {expect<msg::AUDIO_CONTROL_TYPE>([](auto& p) { p.set_muted(true); })}},
        {"audio_control (off)",
         [](VembaEngine& e) { e.call.audio_control(false); },
         {expect<msg::AUDIO_CONTROL_TYPE>([](auto& p) { p.set_muted(false); })}},
        {"acknowledge_call_error",
         [](VembaEngine& e) { e.call.acknowledge_call_error(); },
         {expect<msg::ACKNOWLEDGE_CALLERROR_TYPE>()}},
        {"clear_missed_call",
         [](VembaEngine& e) { e.call.clear_missed_call(); },
         {expect<msg::CLEAR_MISSED_CALL_TYPE>()}},

        // Contacts part.
        {"request_contacts",
         [](VembaEngine& e) { e.contacts.request_contacts(); },
         {expect<msg::REQUEST_FILTER_CONTACT_TYPE>()}},
        {"request_call_log",
         [](VembaEngine& e) { e.contacts.request_call_log(); },
         {expect<msg::REQUEST_CALL_LOG_TYPE>()}},
        {"delete_call_log",
         [](VembaEngine& e) { e.contacts.delete_call_log(); },
         {expect<msg::DELETE_CALL_LOG_TYPE>([](auto& p) { p.set_delete_all(true); })}},
        {"invite_display_main",
         [](VembaEngine& e) { e.contacts.invite_display_main(); },
         {expect<msg::INVITE_DISPLAY_MAIN_TYPE>()}},
        {"invite_email_selection",
         [](VembaEngine& e) { e.contacts.invite_email_selection(); },
         {expect<msg::INVITE_EMAIL_SELECTION_TYPE>()}},
        {"invite_sms_selection",
         [](VembaEngine& e) { e.contacts.invite_sms_selection(); },
         {expect<msg::INVITE_SMS_SELECTION_TYPE>()}},
        {"compose_email_invite",
         [](VembaEngine& e) {
             e.contacts.compose_email_invite({"b", "a"});
         },
         {expect<msg::INVITE_EMAIL_COMPOSER_TYPE>([](auto& p) {
             p.add_invitees()->set_text_3("a");
             p.add_invitees()->set_text_3("b");
         })}},
        {"compose_email_invite (none)",
         [](VembaEngine& e) { e.contacts.compose_email_invite({}); },
         {expect<msg::INVITE_EMAIL_COMPOSER_TYPE>()}},
        {"compose_email_invite_to_contact",
         [ann](VembaEngine& e) { e.contacts.compose_email_invite_to_contact(ann); },
         {expect<msg::INVITE_EMAIL_COMPOSER_TYPE>(
             [](auto& p) { p.add_invitees()->set_text_3("ann@example.org"); })}},
        {"send_email_invite",
         [](VembaEngine& e) { e.contacts.send_email_invite(); },
         {expect<msg::INVITE_EMAIL_SEND_TYPE>([](auto& p) { p.set_send_flag(false); })}},
        {"send_composed_email_invite",
         [](VembaEngine& e) {
             e.contacts.send_composed_email_invite(two_invitees(), "first", "second");
         },
         {expect<msg::INVITE_EMAIL_SEND_TYPE>([](auto& p) {
             p.mutable_invitees()->CopyFrom(two_invitees());
             p.set_text_5("first");
             p.set_text_6("second");
             p.set_send_flag(true);
         })}},
        {"select_sms_invitee",
         [ann](VembaEngine& e) { e.contacts.select_sms_invitee(ann); },
         {expect<msg::INVITE_SMS_SELECTED_TYPE>(
             [ann](auto& p) { p.add_contacts()->CopyFrom(ann); })}},
        {"select_sms_invitees",
         [](VembaEngine& e) {
             e.contacts.select_sms_invitees({"555", "111"});
         },
         {expect<msg::INVITE_SMS_SELECTED_TYPE>([](auto& p) {
             p.add_contacts()->mutable_phone_number()->set_subscriber_number("111");
             p.add_contacts()->mutable_phone_number()->set_subscriber_number("555");
         })}},
        {"send_sms_invite",
         [](VembaEngine& e) { e.contacts.send_sms_invite(); },
         {expect<msg::INVITE_SMS_SEND_TYPE>([](auto& p) { p.set_send_flag(false); })}},
        {"send_composed_sms_invite",
         [ann](VembaEngine& e) {
             Repeated<xmpp::Contact> list;
             list.Add()->CopyFrom(ann);
             list.Add()->CopyFrom(contact_without_phone());
             e.contacts.send_composed_sms_invite(list, "join me");
         },
         {expect<msg::INVITE_SMS_SEND_TYPE>([](auto& p) {
             xmpp::Invitee* first = p.add_invitees();
             first->set_text_3("");
             first->set_text_4("15112345");
             xmpp::Invitee* second = p.add_invitees();
             second->set_text_3("");
             second->set_text_4("");
             p.set_text_6("join me");
             p.set_send_flag(true);
         })}},
        {"invite_contact",
         [ann](VembaEngine& e) { e.contacts.invite_contact(ann); },
         {expect<msg::INVITE_CONTACT_TYPE>([ann](auto& p) { p.add_contacts()->CopyFrom(ann); })}},
        {"search_and_add_display_main",
         [](VembaEngine& e) { e.contacts.search_and_add_display_main(); },
         {expect<msg::SEARCH_AND_ADD_DISPLAY_MAIN_TYPE>()}},
        {"email_contact_search",
         [](VembaEngine& e) { e.contacts.email_contact_search(); },
         {expect<msg::EMAIL_CONTACT_SEARCH_TYPE>()}},
        {"phonenumber_contact_search",
         [](VembaEngine& e) { e.contacts.phonenumber_contact_search(); },
         {expect<msg::PHONENUMBER_CONTACT_SEARCH_TYPE>()}},
        {"switch_contact_search_type",
         [](VembaEngine& e) { e.contacts.switch_contact_search_type(2); },
         {expect<msg::CONTACT_SEARCH_TYPE_SWITCH_TYPE>([](auto& p) { p.set_search_type(2); })}},
        {"search_contact_by_email",
         [](VembaEngine& e) { e.contacts.search_contact_by_email("c@example.org"); },
         {expect<msg::CONTACT_SEARCH_REQUEST_TYPE>([](auto& p) { p.set_email("c@example.org"); })}},
        {"search_contact_by_phone",
         [](VembaEngine& e) {
             e.contacts.search_contact_by_phone("15112345", "202", "49", "Germany");
         },
         {expect<msg::CONTACT_SEARCH_REQUEST_TYPE>([](auto& p) {
             xmpp::PhoneNumber* number = p.mutable_phone_number();
             number->set_subscriber_number("15112345");
             number->mutable_country_code()->set_country_code("49");
             number->mutable_country_code()->set_country_id("202");
             number->mutable_country_code()->set_country_name("Germany");
         })}},
        {"cancel_contact_search",
         [](VembaEngine& e) { e.contacts.cancel_contact_search(); },
         {expect<msg::CONTACT_SEARCH_CANCEL_TYPE>()}},
        {"add_contact",
         [ann](VembaEngine& e) { e.contacts.add_contact(ann); },
         {expect<msg::ADD_CONTACT_REQUEST_TYPE>(
             [ann](auto& p) { p.mutable_contact()->CopyFrom(ann); })}},
    };
}

class EngineRequests : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        // The locale of registrations; read once per process, before any use.
        setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    Bus bus_;
    RecordingReceiver jingle_;
    VembaEngine engine_;
};

TEST_F(EngineRequests, EveryOperationPostsItsRequestToJingle) {
    Bus::attach(jingle_, messaging::endpoint::kJingle);
    std::set<std::string> operations;
    uint64_t last_sequence = 0;
    for (const Row& row : request_rows()) {
        SCOPED_TRACE(row.operation);
        operations.insert(
            std::string(row.operation).substr(0, std::string(row.operation).find(' ')));
        row.act(engine_);
        std::vector<MsgPtr> posted = jingle_.take(row.posts.size());
        ASSERT_EQ(posted.size(), row.posts.size());
        for (size_t i = 0; i < posted.size(); ++i) {
            const MsgPtr& got = posted[i];
            EXPECT_EQ(got->type(), row.posts[i].type);
            // Each request takes the router's next number, in posting order.
            EXPECT_GT(got->sequence(), last_sequence);
            last_sequence = got->sequence();
            MsgPtr want = row.posts[i].build();
            want->setSequence(got->sequence());
            std::string got_bytes, want_bytes;
            ASSERT_TRUE(got->serialize(got_bytes));
            ASSERT_TRUE(want->serialize(want_bytes));
            EXPECT_EQ(got_bytes, want_bytes) << "payload differs";
            // The catalogue's class of its number, so receivers can read it.
            EXPECT_EQ(typeid(*got), typeid(*want));
        }
    }
    EXPECT_EQ(operations.size(), 51u);
    EXPECT_EQ(jingle_.count(), 0u);
}

TEST_F(EngineRequests, CallFlagsChangeBeforeTheRequestIsPostedAndOnlyForTheirRequests) {
    Bus::attach(jingle_, messaging::endpoint::kJingle);
    VembaEngineCall& call = engine_.call;
    call.add_video("x");
    EXPECT_TRUE(call.video_sending);
    call.muted = true;  // as the core's audio-mode event would have set it
    call.in_call = true;
    call.audio_control(false);
    EXPECT_TRUE(call.muted);  // follows the core's event, not the request
    call.terminate_call("x");
    EXPECT_FALSE(call.video_sending);
    EXPECT_FALSE(call.muted);
    EXPECT_TRUE(call.in_call);  // until an ending event comes
    call.add_video("x");
    call.remove_video("x");
    EXPECT_FALSE(call.video_sending);
    jingle_.take(5);
}

TEST_F(EngineRequests, ValidationChoiceIsKeptAndResetRestoresSendCodeMode) {
    Bus::attach(jingle_, messaging::endpoint::kJingle);
    VembaEngineUser& user = engine_.user;
    EXPECT_TRUE(user.send_code_mode);
    user.validation_verify_phone_number();
    EXPECT_FALSE(user.send_code_mode);
    user.resend_validation_code_by_sms();
    EXPECT_FALSE(user.send_code_mode);
    user.logged_in = true;
    engine_.reset();
    EXPECT_TRUE(user.send_code_mode);
    EXPECT_FALSE(user.logged_in);
    jingle_.take(2);
}

// Requests made while there is no router are dropped with a warning each;
// none of them turns up once a router is back, and the next request does.
TEST_F(EngineRequests, WithoutARouterRequestsAreDroppedWithAWarning) {
    log::initialize();
    log::configFromString("messaging=warn");
    messaging::MessageRouter::shutdown();
    engine_.user.login();
    engine_.call.make_call("a", "b");
    engine_.contacts.request_contacts();
    int dropped = 0;
    for (const auto& entry : log::memoryEntries()) {
        if (entry.first == log::kWarn &&
            entry.second.find("No message router: message to 'jingle' dropped") !=
                std::string::npos) {
            ++dropped;
        }
    }
    EXPECT_EQ(dropped, 3);
    messaging::MessageRouter::initialize();
    Bus::attach(jingle_, messaging::endpoint::kJingle);
    engine_.contacts.request_contacts();
    std::vector<MsgPtr> posted = jingle_.take(1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->type(), msg::REQUEST_FILTER_CONTACT_TYPE);
    EXPECT_EQ(jingle_.count(), 0u);
    log::uninit();
}

}  // namespace
}  // namespace zindrok::vemba_pc
