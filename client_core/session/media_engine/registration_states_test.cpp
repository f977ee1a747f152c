// The registration and validation states driven through the media engine:
// the transition table as data, the events' fields, the linking of accounts
// and the waits in fake time.
#include <gtest/gtest.h>

#include "client_base/sys/clock.h"
#include "client_core/session/account/country/country_codes.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/xmpp/catalogue/login_request.h"

namespace zindrok::media_engine_test {
namespace {

namespace message = xmpp::message;
namespace event = xmpp::event;

template <int32_t Type>
const auto& payloadAt(const std::vector<messaging::MsgPtr>& messages, size_t index) {
    const auto* payload = xmpp::payloadFor<Type>(*messages.at(index));
    EXPECT_NE(payload, nullptr);
    return payload != nullptr ? *payload : xmpp::CataloguePayload<Type>::default_instance();
}

messaging::MsgPtr sendCodeResult(int32_t code, const std::string& text = "") {
    auto m = make<10101>();
    m->mutable_payload()->set_error_code(code);
    m->mutable_payload()->set_error_message(text);
    return m;
}

messaging::MsgPtr linkingStatus(const std::string& status) {
    auto m = make<10123>();
    m->mutable_payload()->set_status(status);
    return m;
}

messaging::MsgPtr codeRequired(int32_t number) {
    auto m = make<10084>();
    m->mutable_payload()->set_required_number(number);
    return m;
}

// One message per step name of the tables below.
messaging::MsgPtr step(const std::string& name) {
    if (name == "10082") return make<10082>();
    if (name == "10083") return make<10083>();
    if (name == "10084") return codeRequired(0);
    if (name == "10085") return make<10085>();
    if (name == "10087") {
        auto m = make<10087>();
        m->mutable_payload()->set_text("wrong code");
        return m;
    }
    if (name == "10101:0") return sendCodeResult(0);
    if (name == "10101:-1") return sendCodeResult(-1, "refused");
    if (name == "10101:-2") return sendCodeResult(-2);
    if (name == "10101:-3") return sendCodeResult(-3);
    if (name == "10101:5") return sendCodeResult(5);
    if (name == "10114") return make<10114>();
    if (name == "10115") return make<10115>();
    if (name.rfind("10123:", 0) == 0) return linkingStatus(name.substr(6));
    if (name == "30027") return make<message::END_STATE_NO_CHANGE_TYPE>();
    if (name == "30029") return make<message::DISPLAY_PERSONALINFO_TYPE>();
    if (name == "30043") return make<message::REGISTER_USER_TYPE>();
    if (name == "30063") return make<message::VALIDATION_REQUEST_TYPE>();
    if (name == "30073") return make<message::DISPLAY_REGISTER_USER_TYPE>();
    if (name == "30083") return make<message::SEND_VALIDATION_CODE_TYPE>();
    if (name == "30089") return make<message::ACKNOWLEDGE_REGISTRATION_ERROR_TYPE>();
    if (name == "30096") return make<message::VALIDATION_VERIFY_PHONE_NUMBER_TYPE>();
    if (name == "30097") {
        auto m = make<message::VALIDATION_CODE_REQUIRED_SUBMIT_TYPE>();
        m->mutable_payload()->set_validation_code("1234");
        return m;
    }
    if (name == "30098") return make<message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>();
    if (name == "30099") {
        auto m = make<message::VALIDATION_OTHER_REGISTERED_DEVICE_TYPE>();
        m->mutable_payload()->set_other_device_flag(true);
        return m;
    }
    if (name == "30101")
        return make<message::VALIDATION_DISMISS_VERIFICATION_WITH_OTHER_DEVICE_TYPE>();
    if (name == "30102") {
        auto m = make<message::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE>();
        m->mutable_payload()->set_text("help me");
        return m;
    }
    if (name == "30107") return make<message::VALIDATION_SEND_CODE_TYPE>();
    if (name == "10080") return make<10080>();
    ADD_FAILURE() << "no step " << name;
    return make<10082>();
}

const char* kMain = "LoginCompletedState";
const char* kForm = "RegisterUserState";
const char* kPersonal = "SetPersonalInfoState";
const char* kRequired = "RegistrationRequiredState";
const char* kCode = "UIRegistrationCodeRequiredState";
const char* kVerify = "UIRegistrationCodeRequiredAccountVerificationState";
const char* kInput = "UIRegistrationCodeInputState";
const char* kReinput = "UIRegistrationCodeReinputState";
const char* kLink = "UIRegisterUserLinkAccountsState";

// Roads from the signed-in main screen.
const std::vector<std::string> kToForm = {"30073f"};  // see reach()
const std::vector<std::string> kToCode = {"10084"};
const std::vector<std::string> kToVerify = {"10084", "30107"};
const std::vector<std::string> kToInput = {"10084", "30107", "30098", "10101:0"};
const std::vector<std::string> kToReinput = {"10084", "30107", "30098", "10101:0", "10087"};
const std::vector<std::string> kToLink = {"30083"};

struct Row {
    const char* name;
    std::vector<std::string> road;
    std::string input;
    const char* next;
    std::vector<int32_t> ui;
    std::vector<int32_t> jingle;
};

constexpr int32_t kLogin = event::LOGIN_COMPLETED_TYPE;
constexpr int32_t kNoNetwork = event::REGISTER_USER_NO_NETWORK_TYPE;

const Row kRows[] = {
    {"main_personal_info", {}, "30029", kPersonal, {event::SEND_PERSONAL_INFO_TYPE}, {}},
    {"main_code_required", {}, "10084", kCode, {event::VALIDATION_CODE_REQUIRED_TYPE}, {}},
    {"main_link_accounts", {}, "30083", kLink, {}, {10122}},
    {"form_leave", kToForm, "30027", kMain, {kLogin}, {}},
    {"form_registered", kToForm, "10114", kMain, {kLogin}, {}},
    {"form_error_acknowledged", kToForm, "30089", kMain, {kLogin}, {}},
    {"form_code_required", kToForm, "10084", kCode, {event::VALIDATION_CODE_REQUIRED_TYPE}, {}},
    {"form_timeout", kToForm, "10115", kForm, {kNoNetwork}, {}},
    {"form_rate_limited", kToForm, "10080", kForm, {event::SMS_RATE_LIMITED_TYPE}, {}},
    {"required_validate", {"10083"}, "30063", kMain, {kLogin}, {}},
    {"required_leave", {"10083"}, "30027", kMain, {kLogin}, {}},
    {"required_other", {"10083"}, "10080", kRequired, {}, {}},
    {"code_send", kToCode, "30107", kVerify, {event::VALIDATION_REQUIRED_TYPE}, {}},
    {"code_verify", kToCode, "30096", kVerify, {event::VALIDATION_REQUIRED_TYPE}, {}},
    {"code_form", kToCode, "30073", kForm, {event::DISPLAY_REGISTER_USER_TYPE}, {}},
    {"code_support", kToCode, "30102", kCode, {event::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE}, {}},
    {"code_not_signed_in_rows", kToCode, "10080", kCode, {}, {}},
    {"verify_send", kToVerify, "30098", kVerify, {}, {}},
    {"verify_leave", kToVerify, "30027", kCode, {event::VALIDATION_CODE_REQUIRED_TYPE}, {}},
    {"verify_sent", kToVerify, "10101:0", kInput, {event::VALIDATION_CODE_INPUT_TYPE}, {}},
    {"verify_failed",
     kToVerify,
     "10101:-1",
     kCode,
     {event::VALIDATION_SEND_CODE_RESULT_TYPE, event::VALIDATION_CODE_REQUIRED_TYPE},
     {}},
    {"verify_timeout",
     kToVerify,
     "10101:-2",
     kCode,
     {event::VALIDATION_SEND_CODE_RESULT_TYPE, event::VALIDATION_CODE_REQUIRED_TYPE},
     {}},
    {"verify_rate_limited",
     kToVerify,
     "10101:-3",
     kCode,
     {event::SMS_RATE_LIMITED_TYPE, event::VALIDATION_CODE_REQUIRED_TYPE},
     {}},
    {"verify_other_code", kToVerify, "10101:5", kVerify, {}, {}},
    {"input_accepted", kToInput, "10082", kMain, {kLogin}, {}},
    {"input_registered", kToInput, "10085", kMain, {kLogin}, {}},
    {"input_required_again",
     kToInput,
     "10084",
     kReinput,
     {event::VALIDATION_CODE_REINPUT_TYPE},
     {}},
    {"input_wrong", kToInput, "10087", kReinput, {event::VALIDATION_CODE_REINPUT_TYPE}, {}},
    {"input_sent_again",
     kToInput,
     "10101:0",
     kInput,
     {event::VALIDATION_SEND_CODE_RESULT_TYPE},
     {}},
    {"input_rate_limited", kToInput, "10101:-3", kInput, {event::SMS_RATE_LIMITED_TYPE}, {}},
    {"input_other_code", kToInput, "10101:5", kInput, {}, {}},
    {"input_timeout",
     kToInput,
     "10115",
     kInput,
     {event::VALIDATION_CODE_INPUT_TYPE, kNoNetwork},
     {}},
    {"input_waits", kToInput, "30043", kInput, {event::VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE}, {}},
    {"input_form", kToInput, "30073", kForm, {event::DISPLAY_REGISTER_USER_TYPE}, {}},
    {"input_submit", kToInput, "30097", kInput, {}, {message::REGISTER_USER_TYPE}},
    {"input_send_ignored", kToInput, "30098", kInput, {}, {}},
    {"input_support", kToInput, "30102", kInput, {event::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE}, {}},
    {"reinput_required_again",
     kToReinput,
     "10084",
     kReinput,
     {event::VALIDATION_CODE_REINPUT_TYPE},
     {}},
    {"reinput_wrong", kToReinput, "10087", kReinput, {event::VALIDATION_CODE_REINPUT_TYPE}, {}},
    {"reinput_accepted", kToReinput, "10082", kMain, {kLogin}, {}},
    {"reinput_waits",
     kToReinput,
     "30043",
     kReinput,
     {event::VALIDATION_CODE_REINPUT_WAIT_RESULT_TYPE},
     {}},
    {"reinput_timeout",
     kToReinput,
     "10115",
     kReinput,
     {event::VALIDATION_CODE_REINPUT_TYPE, kNoNetwork},
     {}},
    {"link_pc",
     kToLink,
     "10123:pc",
     kLink,
     {event::VALIDATION_QUERY_OTHER_REGISTERED_DEVICE_TYPE},
     {}},
    {"link_mobile", kToLink, "10123:Mobile", kLink, {}, {message::REGISTER_USER_TYPE}},
    {"link_self", kToLink, "10123:SELF", kMain, {kLogin}, {}},
    {"link_longer_word", kToLink, "10123:PCX", kLink, {}, {}},
    {"link_empty", kToLink, "10123:", kLink, {}, {}},
    {"link_other_device", kToLink, "30099", kLink, {}, {message::REGISTER_USER_TYPE}},
    {"link_registering", kToLink, "30043", kLink, {}, {}},
    {"link_done_no_other_device",
     kToLink,
     "10082",
     kLink,
     {event::VALIDATION_VERIFICATION_WITH_OTHER_DEVICE_TYPE},
     {}},
    {"link_done_other_device", {"30083", "30099"}, "10085", kMain, {kLogin}, {}},
    {"link_dismissed", kToLink, "30101", kMain, {kLogin}, {}},
    {"link_failed", kToLink, "10087", kMain, {event::VALIDATION_FAILED_TYPE, kLogin}, {}},
    {"link_timeout", kToLink, "10115", kMain, {kNoNetwork, kLogin}, {}},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class RegistrationStatesTest : public MediaEngineTest {
  protected:
    // From a signed-in main screen; "30073f" opens the form as a signed-in
    // user who is not signed up meets it (a premium call).
    void reach(const std::vector<std::string>& road) {
        signIn();
        for (const std::string& name : road) {
            if (name == "30073f") {
                info().setRegistered(false);
                deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
            } else {
                deliver(step(name));
            }
        }
        ui_->clear();
        jingle_->clear();
    }
};

class RegistrationTableTest : public RegistrationStatesTest,
                              public ::testing::WithParamInterface<Row> {};

TEST_P(RegistrationTableTest, InputLeadsToTheNextStateAndItsMessages) {
    const Row& row = GetParam();
    xmpp::setRegistrationMode(0);
    reach(row.road);
    deliver(step(row.input));
    EXPECT_EQ(currentName(), row.next);
    EXPECT_EQ(ui_->types(), row.ui);
    EXPECT_EQ(jingle_->types(), row.jingle);
}

INSTANTIATE_TEST_SUITE_P(Rows, RegistrationTableTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrationStatesTest, ValidationRequiredPostsTheFullNumberAndNeedsRegistrationMode0) {
    info().setCountryCode("1");
    info().setPhoneNumber("6505550100");
    xmpp::setRegistrationMode(1);
    reach({});
    deliver(step("10083"));
    EXPECT_EQ(currentName(), kMain);
    xmpp::setRegistrationMode(0);
    deliver(step("10083"));
    EXPECT_EQ(currentName(), kRequired);
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::VALIDATION_REQUIRED_TYPE});
    EXPECT_EQ(payloadAt<event::VALIDATION_REQUIRED_TYPE>(ui_->messages(), 0).text(),
              "+1 6505550100");
}

TEST_F(RegistrationStatesTest, CodeRequiredIsShownAgainOnEveryReturn) {
    reach({});
    deliver(codeRequired(1));
    deliver(step("30096"));
    deliver(step("30027"));
    deliver(step("30107"));
    deliver(step("10101:-2"));
    std::vector<int32_t> numbers;
    for (const auto& m : ui_->messages()) {
        if (m->type() == event::VALIDATION_CODE_REQUIRED_TYPE) {
            numbers.push_back(
                xmpp::payloadFor<event::VALIDATION_CODE_REQUIRED_TYPE>(*m)->required_number());
        }
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 1, 1}));
    // The -2 is reported as it came.
    const auto ui = ui_->messages();
    const auto& result = payloadAt<event::VALIDATION_SEND_CODE_RESULT_TYPE>(ui, ui.size() - 2);
    EXPECT_EQ(result.error_code(), -2);
    EXPECT_TRUE(result.has_error_message());
}

// The registration built on 30097: from the store, with the code and the
// link-accounts choice of the road that led here.
class CodeSubmissionTest : public RegistrationStatesTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(CodeSubmissionTest, CarriesTheStoreTheCodeAndTheLinkChoice) {
    info().setFirstName("Ada");
    info().setPhoneNumber("5551234");
    info().setCountryCode("1");
    info().setAddressBookAccessAllowed();
    const std::string choice = GetParam();
    reach({"10084", choice, "30098", "10101:0"});
    deliver(step("30097"));
    ASSERT_EQ(jingle_->types(), std::vector<int32_t>{message::REGISTER_USER_TYPE});
    const auto& request = payloadAt<message::REGISTER_USER_TYPE>(jingle_->messages(), 0);
    EXPECT_EQ(request.register_text_4(), "1234");
    EXPECT_TRUE(request.has_flag_12());
    EXPECT_EQ(request.flag_12(), choice == "30107");
    EXPECT_TRUE(request.has_address_book_access_allowed() && request.address_book_access_allowed());
    EXPECT_TRUE(request.has_locale());
    const auto& contact = request.contact();
    EXPECT_EQ(contact.first_name(), "Ada");
    EXPECT_TRUE(contact.has_last_name() && contact.has_email());
    EXPECT_EQ(contact.phone_number().subscriber_number(), "5551234");
    EXPECT_EQ(contact.phone_number().country_code().country_code(), "1");
    EXPECT_TRUE(contact.phone_number().country_code().has_country_id());
    EXPECT_TRUE(contact.phone_number().country_code().has_country_name());
    EXPECT_EQ(info().getValidationCode(), "1234");
    // The code never reaches the log.
    EXPECT_FALSE(logged("1234"));
}

INSTANTIATE_TEST_SUITE_P(Choices, CodeSubmissionTest, ::testing::Values("30107", "30096"));

TEST_F(RegistrationStatesTest, BackToTheFormForgetsTheCode) {
    reach({"10084", "30107", "30098", "10101:0", "30097"});
    deliver(step("30073"));
    EXPECT_EQ(info().getValidationCode(), "");
    EXPECT_EQ(currentName(), kForm);
}

TEST_F(RegistrationStatesTest, FormAndPersonalInfoEvents) {
    info().setPhoneNumber("5551234");
    info().setCountryCode("33");
    info().setCountryId("73");
    info().setCountryCodeName("France");
    reach({"30073f"});
    deliver(make<message::END_STATE_NO_CHANGE_TYPE>());
    ui_->clear();
    info().setRegistered(true);
    deliver(step("30029"));
    info().setRegistered(false);
    deliver(make<message::MAKE_PREMIUM_CALL_TYPE>());
    ASSERT_EQ(ui_->types(), (std::vector<int32_t>{event::SEND_PERSONAL_INFO_TYPE,
                                                  event::DISPLAY_REGISTER_USER_TYPE}));
    const auto& personal = payloadAt<event::SEND_PERSONAL_INFO_TYPE>(ui_->messages(), 0);
    const auto& form = payloadAt<event::DISPLAY_REGISTER_USER_TYPE>(ui_->messages(), 1);
    // Empty names: present in the personal data, absent in the form.
    EXPECT_TRUE(personal.contact().has_first_name() && personal.contact().has_email());
    EXPECT_FALSE(form.contact().has_first_name() || form.contact().has_last_name() ||
                 form.contact().has_email());
    for (const auto* payload : {&personal, &form}) {
        const auto& country = payload->contact().phone_number().country_code();
        EXPECT_EQ(payload->contact().phone_number().subscriber_number(), "5551234");
        EXPECT_EQ(country.country_code(), "33");
        EXPECT_EQ(country.country_id(), "73");
        EXPECT_EQ(country.country_name(), "France");
        EXPECT_TRUE(payload->has_address_book_access_allowed());
        EXPECT_TRUE(payload->has_address_book_cloud_storage_allowed());
        EXPECT_EQ(payload->number_9(), xmpp::registrationMode());
        ASSERT_EQ(static_cast<size_t>(payload->country_codes_size()),
                  countrycodes::getCountryCount());
        EXPECT_EQ(payload->country_codes(0).country_name(), countrycodes::getCountry(0)->name);
        EXPECT_FALSE(payload->has_flag_12() || payload->has_register_text_4());
    }
}

TEST_F(RegistrationStatesTest, PhoneFormattingAndCustomerSupport) {
    reach({"30073f"});
    auto format = make<message::REQUEST_PHONE_FORMATTING>();
    format->mutable_payload()->set_phone_number("612345678");
    format->mutable_payload()->set_country_code("33");
    deliver(format);
    info().setRegistered(true);
    deliver(make<message::END_STATE_NO_CHANGE_TYPE>());
    deliver(step("30029"));
    deliver(format);
    // From the form and from the personal data.
    std::vector<std::string> formatted;
    for (const auto& m : ui_->messages()) {
        if (m->type() == event::PHONE_FORMATTED_TYPE) {
            formatted.push_back(
                xmpp::payloadFor<event::PHONE_FORMATTED_TYPE>(*m)->formatted_number());
        }
    }
    EXPECT_EQ(formatted, (std::vector<std::string>{"6 12 34 56 78", "6 12 34 56 78"}));
    ui_->clear();
    deliver(step("10084"));
    deliver(step("30102"));
    const auto ui = ui_->messages();
    ASSERT_EQ(ui_->types(), (std::vector<int32_t>{event::VALIDATION_CODE_REQUIRED_TYPE,
                                                  event::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE}));
    EXPECT_EQ(payloadAt<event::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE>(ui, 1).text(), "help me");
}

TEST_F(RegistrationStatesTest, LinkingOfAccounts) {
    info().setCountryId("1");
    info().setPhoneNumber("5551234");
    reach({});
    info().setValidationCode("9876");  // signing in forgets a code
    deliver(step("30083"));
    ASSERT_EQ(jingle_->types(), std::vector<int32_t>{10122});
    const auto& ask = payloadAt<10122>(jingle_->messages(), 0);
    EXPECT_EQ(ask.country_id(), "1");
    EXPECT_EQ(ask.subscriber_number(), "5551234");
    jingle_->clear();
    // A broadcast again in phase 0 whose trigger is not 30083 asks nothing.
    deliver(make<message::PUT_APP_IN_FOREGROUND_TYPE>());
    EXPECT_TRUE(jingle_->types().empty());
    EXPECT_TRUE(logged("UIRegisterUserLinkAccountsState: no need to send link_status msg"));
    // "Mobile": registered again with the stored code, not linked.
    deliver(step("10123:Mobile"));
    ASSERT_EQ(jingle_->types(), std::vector<int32_t>{message::REGISTER_USER_TYPE});
    const auto& again = payloadAt<message::REGISTER_USER_TYPE>(jingle_->messages(), 0);
    EXPECT_EQ(again.register_text_4(), "9876");
    EXPECT_TRUE(again.has_flag_12() && !again.flag_12());
    jingle_->clear();
    // The user's answer goes into flag_12.
    deliver(step("30099"));
    EXPECT_TRUE(payloadAt<message::REGISTER_USER_TYPE>(jingle_->messages(), 0).flag_12());
}

TEST_F(RegistrationStatesTest, LinkingVerifiedElsewhereShowsTheNoticeAgain) {
    reach({"30083", "10082"});
    deliver(make<message::PUT_APP_IN_FOREGROUND_TYPE>());
    EXPECT_EQ(ui_->types(),
              std::vector<int32_t>{event::VALIDATION_VERIFICATION_WITH_OTHER_DEVICE_TYPE});
}

// The waits, in fake time. Time-out messages posted to "jingle" are handed
// back to the engine as the processor forwards them.
class RegistrationWaitTest : public RegistrationStatesTest {
  protected:
    void SetUp() override {
        clock_.install();
        RegistrationStatesTest::SetUp();
    }
    void TearDown() override {
        RegistrationStatesTest::TearDown();
        pr::set_clock_source(nullptr);
    }
    // A timer is scheduled by a closure that its starter queues on the
    // engine, and a timer that fell due runs after what was queued before
    // it: the engine is drained before and after the clock moves.
    void advance(int64_t ms) {
        messaging::testing::drain(*engine_);
        clock_.advance(ms);
        messaging::testing::drain(*engine_);
        settle();
    }
    // Forwards what reached "jingle" of this type; returns how many.
    size_t forward(int32_t type) {
        size_t count = 0;
        for (const auto& m : jingle_->messages()) {
            if (m->type() != type) continue;
            engine_->PostMsg(m);
            ++count;
        }
        jingle_->clear();
        settle();
        return count;
    }
    size_t warnings(const std::string& text) {
        size_t count = 0;
        for (const std::string& line : log_->lines()) {
            if (line.find(text) != std::string::npos) ++count;
        }
        return count;
    }

    pr::fake_clock clock_;
};

TEST_F(RegistrationWaitTest, AccountVerificationGivesUpAfterTenSeconds) {
    reach({"10084", "30107"});
    deliver(step("30098"));
    advance(9999);
    EXPECT_TRUE(jingle_->types().empty());
    advance(1);
    ASSERT_EQ(jingle_->types(), std::vector<int32_t>{10101});
    const auto& timeout = payloadAt<10101>(jingle_->messages(), 0);
    EXPECT_EQ(timeout.error_code(), -2);
    EXPECT_EQ(timeout.error_message(), "");
    EXPECT_EQ(forward(10101), 1u);
    EXPECT_EQ(currentName(), kCode);
    EXPECT_EQ(ui_->types(), (std::vector<int32_t>{event::VALIDATION_SEND_CODE_RESULT_TYPE,
                                                  event::VALIDATION_CODE_REQUIRED_TYPE}));
}

TEST_F(RegistrationWaitTest, CodeInputGivesUpAfterFifteenSeconds) {
    reach({"10084", "30107", "30098", "10101:0"});
    deliver(step("30097"));
    EXPECT_EQ(forward(message::REGISTER_USER_TYPE), 1u);  // the processor hands it on
    EXPECT_EQ(ui_->types(), std::vector<int32_t>{event::VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE});
    ui_->clear();
    advance(14999);
    EXPECT_TRUE(jingle_->types().empty());
    advance(1);
    EXPECT_EQ(forward(10115), 1u);
    EXPECT_EQ(currentName(), kInput);
    ASSERT_EQ(ui_->types(), (std::vector<int32_t>{event::VALIDATION_CODE_INPUT_TYPE, kNoNetwork}));
    EXPECT_FALSE(payloadAt<kNoNetwork>(ui_->messages(), 1).has_text());
    EXPECT_EQ(warnings("UIRegistrationCodeInputState::zindrok::xmpp::UIRegistrationCodeInputState::"
                       "handle: Register timeout."),
              1u);
}

TEST_F(RegistrationWaitTest, NoTimerOfALeftStateFires) {
    reach({"10084", "30107"});
    deliver(step("30098"));
    deliver(step("30027"));  // back to the code-required state
    deliver(step("30107"));
    deliver(step("30098"));
    deliver(step("10101:0"));  // on to the code entry
    deliver(step("30043"));
    deliver(step("10082"));  // accepted: the main screen
    jingle_->clear();
    advance(60000);
    EXPECT_TRUE(jingle_->types().empty());
    EXPECT_EQ(currentName(), kMain);
}

TEST_F(RegistrationWaitTest, FormSubmissionsTimeOutEachUnlessTheReplyClearsThem) {
    reach({"30073f"});
    deliver(step("30043"));
    advance(1000);
    deliver(step("30043"));
    advance(14000);
    const std::string warning =
        "UIRegisterUserState::zindrok::xmpp::UIRegisterUserState::handle: Register timeout.";
    EXPECT_EQ(warnings(warning), 1u);
    advance(1000);
    EXPECT_EQ(warnings(warning), 2u);
    EXPECT_EQ(ui_->types(), (std::vector<int32_t>{kNoNetwork, kNoNetwork}));
    ui_->clear();
    // A reply clears the pending time-out, as the registration handler does.
    deliver(step("30043"));
    advance(5000);
    onEngine([&] { engine_->ClearMsg(10115); });
    advance(15000);
    EXPECT_EQ(warnings(warning), 2u);
    EXPECT_TRUE(ui_->types().empty());
}

}  // namespace
}  // namespace zindrok::media_engine_test
