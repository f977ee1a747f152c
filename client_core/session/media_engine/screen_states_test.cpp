// The call-log, settings, FAQ and application-log screens driven through the
// media engine: their transitions as one table, then their events.
#include <gtest/gtest.h>

#include "client_core/session/call_store/call_store.h"
#include "client_core/session/media_engine/media_engine_test_support.h"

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

messaging::MsgPtr request(int32_t type) {
    switch (type) {
        case 30007: {
            auto m = make<message::MAKE_CALL_TYPE>();
            m->mutable_payload()->set_account_id("ann@vemba.test");
            return m;
        }
        case 30011:
            return make<message::TERMINATE_CALL_TYPE>();
        case 30021:
            return make<message::SAVE_PERSONALINFO_TYPE>();
        case 30027:
            return make<message::END_STATE_NO_CHANGE_TYPE>();
        case 30029:
            return make<message::DISPLAY_PERSONALINFO_TYPE>();
        case 30055:
            return make<message::CONTACTS_DISPLAY_MAIN_TYPE>();
        case 30057:
            return make<message::DISPLAY_SETTINGS_TYPE>();
        case 30071:
            return make<message::REQUEST_FAQ_TYPE>();
        case 30091:
            return make<message::REQUEST_CALL_LOG_TYPE>();
        case 30114:
            return make<message::REQUEST_APP_LOG_TYPE>();
        case 10029:
            return make<10029>();
        default:
            ADD_FAILURE() << "no request " << type;
            return make<message::REQUEST_FAQ_TYPE>();
    }
}

class ScreenStatesTest : public MediaEngineTest {
  protected:
    void SetUp() override {
        MediaEngineTest::SetUp();
        Singleton<callstore::CallStore>::createLock();
    }
    void TearDown() override {
        MediaEngineTest::TearDown();
        Singleton<callstore::CallStore>::destroyInstanceAndLock();
    }
    void reach(const std::vector<int32_t>& road) {
        signIn();
        for (int32_t type : road) deliver(request(type));
        ui_->clear();
        jingle_->clear();
    }
};

struct Row {
    const char* name;
    std::vector<int32_t> road;
    int32_t input;
    const char* next;
    std::vector<int32_t> ui;
};

const char* kMain = "LoginCompletedState";
const char* kSettings = "SettingsState";
const char* kLog = "CallLogState";
const char* kFaq = "UIDisplayFAQState";
const char* kAppLog = "UIDisplayAppLogState";
const char* kPersonal = "SetPersonalInfoState";

const Row kRows[] = {
    {"main_settings", {}, 30057, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"main_call_log", {}, 30091, kLog, {event::DISPLAY_CALL_LOG_TYPE}},
    {"settings_personal", {30057}, 30029, kPersonal, {event::SEND_PERSONAL_INFO_TYPE}},
    {"settings_main", {30057}, 30055, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"settings_faq", {30057}, 30071, kFaq, {event::DISPLAY_FAQ_TYPE}},
    {"settings_call_log", {30057}, 30091, kLog, {event::DISPLAY_CALL_LOG_TYPE}},
    {"settings_app_log", {30057}, 30114, kAppLog, {event::DISPLAY_APP_LOG_TYPE}},
    {"settings_settings", {30057}, 30057, kSettings, {}},
    {"personal_saved", {30029}, 30021, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"personal_left", {30029}, 30027, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"faq_main", {30057, 30071}, 30055, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"faq_settings", {30057, 30071}, 30057, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"faq_other", {30057, 30071}, 30114, kFaq, {}},
    {"app_log_settings", {30057, 30114}, 30057, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"app_log_other", {30057, 30114}, 30071, kAppLog, {}},
    {"call_log_main", {30091}, 30055, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"call_log_settings", {30091}, 30057, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"call_log_again", {30091}, 30091, kLog, {}},
    {"call_log_call",
     {30091},
     30007,
     "SendCallInvitationState",
     {event::SEND_CALL_INVITATION_TYPE}},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ScreenTableTest : public ScreenStatesTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ScreenTableTest, InputLeadsToTheNextScreen) {
    const Row& row = GetParam();
    reach(row.road);
    deliver(request(row.input));
    EXPECT_EQ(currentName(), row.next);
    EXPECT_EQ(ui_->types(), row.ui);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScreenTableTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenStatesTest, CallLogShowsTheStoreAndComesBackAfterACall) {
    reach({});
    deliver(request(30091));
    const auto& empty = payloadAt<event::DISPLAY_CALL_LOG_TYPE>(ui_->messages(), 0);
    EXPECT_TRUE(empty.has_result_type() && empty.result_type() == 0);
    EXPECT_TRUE(empty.has_error_state() && empty.error_state() == 0);
    EXPECT_EQ(empty.entries_size(), 0);
    ui_->clear();
    // A call from the log; when it ends the log shows what the store holds then.
    deliver(request(30007));
    deliver(request(30011));
    callstore::CallRecord record;
    record.callId = "call-1";
    record.peerId = "peer-1";
    record.accountId = "ann@vemba.test";
    record.displayName = "Ann";
    record.phoneNumber = "+1 555";
    record.email = "ann@example.org";
    record.callType = callstore::CallRecord::kOutgoing;
    record.startTime = 1765500000;
    record.duration = 42;
    record.contactId = 7;
    callstore::CallStore::getInstance()->replaceRecords({record});
    ui_->clear();
    deliver(request(10029));
    EXPECT_EQ(currentName(), kLog);
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::DISPLAY_CALL_LOG_TYPE});
    const auto& shown = payloadAt<event::DISPLAY_CALL_LOG_TYPE>(ui_->messages(), 0);
    ASSERT_EQ(shown.entries_size(), 1);
    const auto& entry = shown.entries(0);
    EXPECT_EQ(entry.account_id(), "ann@vemba.test");
    EXPECT_EQ(entry.display_name(), "Ann");
    EXPECT_EQ(entry.phone_number(), "+1 555");
    EXPECT_EQ(entry.email(), "ann@example.org");
    EXPECT_EQ(entry.call_type(), xmpp::CallEntry::CALL_TYPE_OUTGOING);
    EXPECT_EQ(entry.start_time(), 1765500000u);
    EXPECT_EQ(entry.duration(), 42u);
    EXPECT_EQ(entry.device_contact_id(), 7);
    // Empty names are present; the peer and call ids are not sent.
    EXPECT_TRUE(entry.has_first_name() && entry.has_last_name());
    EXPECT_FALSE(entry.has_peer_id() || entry.has_call_id());
}

TEST_F(ScreenStatesTest, SettingsEventCarriesTheAccount) {
    info().setPhoneNumber("5551234");
    info().setCountryCode("33");
    reach({});
    deliver(request(30057));
    const auto& settings = payloadAt<event::DISPLAY_SETTINGS_TYPE>(ui_->messages(), 0);
    EXPECT_TRUE(settings.contact().has_first_name() && settings.contact().has_last_name() &&
                settings.contact().has_email());
    EXPECT_EQ(settings.contact().phone_number().subscriber_number(), "5551234");
    EXPECT_EQ(settings.contact().phone_number().country_code().country_code(), "33");
    EXPECT_TRUE(settings.has_address_book_access_allowed());
    EXPECT_TRUE(settings.has_number_9());
    EXPECT_GT(settings.country_codes_size(), 0);
    EXPECT_FALSE(settings.has_address_book_cloud_storage_allowed());
    EXPECT_EQ(settings.alerts_size(), 0);
}

TEST_F(ScreenStatesTest, AppLogReportsTheBytesOfItsLines) {
    reach({30057});
    log::setModuleLevel(log::mod::jingle, log::kMaskWarn);
    deliver(request(30114));
    EXPECT_EQ(log::getModuleLevel(log::mod::jingle), log::kMaskInfo);
    const auto& shown = payloadAt<event::DISPLAY_APP_LOG_TYPE>(ui_->messages(), 0);
    ASSERT_GE(shown.entries_size(), 1);
    size_t bytes = 0;
    for (int i = 1; i < shown.entries_size(); ++i) bytes += shown.entries(i).text().size();
    EXPECT_EQ(shown.entries(0).entry_number(), 4u);
    EXPECT_EQ(shown.entries(0).text(),
              ">>>> Logger Memory Usage = " + std::to_string(bytes) + " bytes <<<<");
    // A mask that already has every level the screen needs stays.
    log::setModuleLevel(log::mod::jingle, log::kMaskTrace);
    deliver(request(30057));
    deliver(request(30114));
    EXPECT_EQ(log::getModuleLevel(log::mod::jingle), log::kMaskTrace);
}

}  // namespace
}  // namespace zindrok::media_engine_test
