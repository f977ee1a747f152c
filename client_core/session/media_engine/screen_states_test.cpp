// The call-log, settings, FAQ and application-log screens driven through the
// media engine: their transitions as one table, then their events.
#include <gtest/gtest.h>

#include "client_core/session/media_engine/screen_test_support.h"

namespace zindrok::media_engine_test {
namespace {

namespace message = xmpp::message;
namespace event = xmpp::event;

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
const char* kInvite = "InviteMainState";
const char* kInviteContact = "InviteContactState";
const char* kEmailSelection = "InviteEmailSelectionState";
const char* kComposer = "InviteEmailComposerState";
const char* kSmsSelection = "InviteSMSSelectionState";
const char* kSmsInstruction = "InviteSMSInstructionState";
const char* kSearch = "ContactSearchMainState";
const char* kByEmail = "UIContactSearchByEmailState";
const char* kByPhone = "ContactSearchByPhoneNumber";
const char* kEmailResult = "UIContactSearchEmailResultState";
const char* kPhoneResult = "CibtactSearchInvitePhoneNumberState";
const char* kVideoMail = "VideoMailState";
const char* kPlay = "PlayVideoMailState";
const char* kRecord = "UIRecordVideoMailState";
const char* kSend = "UISendVideoMailState";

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
    {"call_log_invite", {30091}, 30049, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"call_log_video_mail", {30091}, 30150, kVideoMail, {event::DISPLAY_VIDEO_MAIL_TYPE}},
    {"call_log_record", {30091}, 30165, kRecord, {event::RECORD_VIDEO_MAIL_TYPE}},
    {"main_invite", {}, 30049, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"main_invite_contact", {}, 30090, kInviteContact, {event::DISPLAY_INVITE_CONTACT_TYPE}},
    {"main_search", {}, 30112, kSearch, {event::SEARCH_AND_ADD_MAIN_TYPE}},
    {"main_video_mail", {}, 30150, kVideoMail, {event::DISPLAY_VIDEO_MAIL_TYPE}},
    {"main_record", {}, 30165, kRecord, {event::RECORD_VIDEO_MAIL_TYPE}},
    {"main_send", {}, 30170, kSend, {}},
    {"settings_invite", {30057}, 30049, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"settings_video_mail", {30057}, 30150, kVideoMail, {event::DISPLAY_VIDEO_MAIL_TYPE}},
    {"faq_invite", {30057, 30071}, 30049, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"faq_video_mail", {30057, 30071}, 30150, kVideoMail, {event::DISPLAY_VIDEO_MAIL_TYPE}},
    // Contact search.
    {"search_by_email", {30112}, 30104, kByEmail, {event::EMAIL_CONTACT_SEARCH_TYPE}},
    {"search_by_phone", {30112}, 30105, kByPhone, {event::PHONENUMBER_CONTACT_SEARCH_TYPE}},
    {"search_invite_stays", {30112}, 30049, kSearch, {}},
    {"search_found_ignored", {30112}, 10119, kSearch, {}},
    {"search_main", {30112}, 30055, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"search_settings", {30112}, 30057, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"search_call_log", {30112}, 30091, kLog, {event::DISPLAY_CALL_LOG_TYPE}},
    {"search_video_mail", {30112}, 30150, kVideoMail, {event::DISPLAY_VIDEO_MAIL_TYPE}},
    {"email_back", {30112, 30104}, 30049, kSearch, {event::SEARCH_AND_ADD_MAIN_TYPE}},
    {"email_to_phone", {30112, 30104}, 301130, kByPhone, {event::PHONENUMBER_CONTACT_SEARCH_TYPE}},
    {"email_switch_stays", {30112, 30104}, 301131, kByEmail, {}},
    {"email_found", {30112, 30104}, 10119, kEmailResult, {event::EMAIL_CONTACT_SEARCH_RESULT_TYPE}},
    {"email_self", {30112, 30104}, 10120, kByEmail, {event::CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE}},
    {"email_nobody", {30112, 30104}, 10121, kComposer, {event::INVITE_EMAIL_COMPOSER_TYPE}},
    {"email_formatting_stays", {30112, 30104}, 30084, kByEmail, {}},
    {"phone_back", {30112, 30105}, 30049, kSearch, {event::SEARCH_AND_ADD_MAIN_TYPE}},
    {"phone_formatting", {30112, 30105}, 30084, kByPhone, {event::PHONE_FORMATTED_TYPE}},
    {"phone_to_email", {30112, 30105}, 301131, kByEmail, {event::EMAIL_CONTACT_SEARCH_TYPE}},
    {"phone_switch_stays", {30112, 30105}, 301130, kByPhone, {}},
    {"phone_found",
     {30112, 30105},
     10119,
     kPhoneResult,
     {event::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE}},
    {"phone_self", {30112, 30105}, 10120, kByPhone, {event::CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE}},
    {"phone_nobody", {30112, 30105}, 10121, kSmsInstruction, {event::INVITE_SMS_INSTRUCTION_TYPE}},
    {"email_result_cancel",
     {30112, 30104, 10119},
     30110,
     kSearch,
     {event::SEARCH_AND_ADD_MAIN_TYPE}},
    {"email_result_invite_stays", {30112, 30104, 10119}, 30049, kEmailResult, {}},
    {"phone_result_cancel",
     {30112, 30105, 10119},
     30110,
     kSearch,
     {event::SEARCH_AND_ADD_MAIN_TYPE}},
    {"phone_result_settings",
     {30112, 30105, 10119},
     30057,
     kSettings,
     {event::DISPLAY_SETTINGS_TYPE}},
    {"search_composer_sent",
     {30112, 30104, 10121},
     300531,
     kSearch,
     {event::SEARCH_AND_ADD_MAIN_TYPE}},
    {"search_composer_kept",
     {30112, 30104, 10121},
     300530,
     kSearch,
     {event::SEARCH_AND_ADD_MAIN_TYPE}},
    {"search_sms_sent", {30112, 30105, 10121}, 30070, kSearch, {event::SEARCH_AND_ADD_MAIN_TYPE}},
    // Invitations.
    {"invite_email", {30049}, 30051, kEmailSelection, {event::INVITE_EMAIL_SELECTION_TYPE}},
    {"invite_sms", {30049}, 30065, kSmsSelection, {event::INVITE_SMS_SELECTION_TYPE}},
    {"invite_again", {30049}, 30049, kInvite, {}},
    {"invite_main", {30049}, 30055, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"invite_settings", {30049}, 30057, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"invite_call_log", {30049}, 30091, kLog, {event::DISPLAY_CALL_LOG_TYPE}},
    {"invite_video_mail", {30049}, 30150, kVideoMail, {event::DISPLAY_VIDEO_MAIL_TYPE}},
    {"selection_back", {30049, 30051}, 30049, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"selection_compose", {30049, 30051}, 30061, kComposer, {event::INVITE_EMAIL_COMPOSER_TYPE}},
    {"composer_sent", {30049, 30051, 30061}, 300531, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"composer_kept",
     {30049, 30051, 30061},
     300530,
     kEmailSelection,
     {event::INVITE_EMAIL_SELECTION_TYPE}},
    {"composer_other_stays", {30049, 30051, 30061}, 30057, kComposer, {}},
    {"sms_selection_back", {30049, 30065}, 30049, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"sms_selected", {30049, 30065}, 30067, kSmsInstruction, {event::INVITE_SMS_INSTRUCTION_TYPE}},
    {"sms_sent", {30049, 30065, 30067}, 30070, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"sms_instruction_back",
     {30049, 30065, 30067},
     30049,
     kInvite,
     {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"contact_left", {30090}, 30027, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"contact_compose", {30090}, 30061, kComposer, {event::INVITE_EMAIL_COMPOSER_TYPE}},
    {"contact_sms", {30090}, 30067, kSmsInstruction, {event::INVITE_SMS_INSTRUCTION_TYPE}},
    {"contact_composer_sent", {30090, 30061}, 300530, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"contact_sms_sent", {30090, 30067}, 30070, kMain, {event::LOGIN_COMPLETED_TYPE}},
    // Video mail.
    {"list_update", {30150}, 10124, kVideoMail, {event::UPDATE_VIDEO_MAIL_TYPE}},
    {"list_again", {30150}, 30150, kVideoMail, {}},
    {"list_play", {30150}, 30180, kPlay, {}},
    {"list_invite", {30150}, 30049, kInvite, {event::INVITE_DISPLAY_MAIN_TYPE}},
    {"list_main", {30150}, 30055, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"list_settings", {30150}, 30057, kSettings, {event::DISPLAY_SETTINGS_TYPE}},
    {"list_call_log", {30150}, 30091, kLog, {event::DISPLAY_CALL_LOG_TYPE}},
    {"list_record", {30150}, 30165, kRecord, {event::RECORD_VIDEO_MAIL_TYPE}},
    {"list_call", {30150}, 30007, "SendCallInvitationState", {event::SEND_CALL_INVITATION_TYPE}},
    {"play_pause", {30150, 30180}, 30181, kPlay, {event::PAUSE_PLAY_VIDEO_MAIL_TYPE}},
    {"play_finish", {30150, 30180}, 30182, kVideoMail, {event::DISPLAY_VIDEO_MAIL_TYPE}},
    {"play_unknown_update", {30150, 30180}, 10124, kPlay, {}},
    {"record_start", {30165}, 30166, kRecord, {event::START_RECORDING_VIDEO_MAIL_TYPE}},
    {"record_stop", {30165}, 301671, kRecord, {event::STOP_RECORDING_VIDEO_MAIL_TYPE}},
    {"record_stop_and_leave",
     {30165},
     301673,
     kMain,
     {event::STOP_RECORDING_VIDEO_MAIL_TYPE, event::LOGIN_COMPLETED_TYPE}},
    {"record_upload", {30165}, 30170, kSend, {}},
    {"record_call_ignored", {30165}, 10014, kRecord, {}},
    {"send_nothing_uploadable", {30165, 30170}, 10124, kSend, {}},
    {"send_list", {30165, 30170}, 30150, kVideoMail, {event::DISPLAY_VIDEO_MAIL_TYPE}},
    {"send_finished", {30165, 30170}, 30171, kMain, {event::LOGIN_COMPLETED_TYPE}},
    {"send_cancelled", {30165, 30170}, 30175, kMain, {event::LOGIN_COMPLETED_TYPE}},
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
    // Ann is no contact: the store shows her by the number the service gave.
    EXPECT_EQ(entry.display_name(), "Not a contact: +1 555 \u201CAnn\u201D");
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
