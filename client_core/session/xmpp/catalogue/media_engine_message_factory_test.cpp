#include "client_core/session/xmpp/catalogue/media_engine_message_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <type_traits>

#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/messaging/messaging_test_support.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/schema/record_codec.h"

namespace zindrok::xmpp {
namespace {

using messaging::Message;
using messaging::MessageFactoryRegistry;
using messaging::MessageRouter;
using messaging::MsgPtr;

template <class Payload>
bool carries(const Message& message) {
    return dynamic_cast<const messaging::PayloadMessage<Payload>*>(&message) != nullptr;
}

struct Row {
    int32_t number;
    const char* name;
    bool (*carries)(const Message&);
};

// The request and event types, as the catalogue's users know them.
const Row kRows[] = {
    {30001, "xmpp::message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE", &carries<LoginCallPayload>},
    {30002, "xmpp::message::LOGIN_NOTIFICATION_TYPE", &carries<LoginCallPayload>},
    {30003, "xmpp::message::MAKE_PREMIUM_CALL_TYPE", &carries<LoginCallPayload>},
    {30004, "xmpp::message::RECEIVED_PUSH_NOTIFICATION_TYPE", &carries<PushNotificationPayload>},
    {30005, "xmpp::message::LOGIN_TYPE", &carries<LoginPayload>},
    {30006, "xmpp::message::PUT_APP_IN_BACKGROUND_TYPE", &carries<BackgroundPayload>},
    {30007, "xmpp::message::MAKE_CALL_TYPE", &carries<MediaSessionPayload>},
    {30009, "xmpp::message::REJECT_CALL_TYPE", &carries<MediaSessionPayload>},
    {30011, "xmpp::message::TERMINATE_CALL_TYPE", &carries<MediaSessionPayload>},
    {30013, "xmpp::message::ADD_VIDEO_TYPE", &carries<MediaSessionPayload>},
    {30015, "xmpp::message::REMOVE_VIDEO_TYPE", &carries<MediaSessionPayload>},
    {30017, "xmpp::message::SEND_ZINDROK_INVITATION_TYPE", &carries<MediaSessionPayload>},
    {30019, "xmpp::message::ACCEPT_CALL_TYPE", &carries<MediaSessionPayload>},
    {30021, "xmpp::message::SAVE_PERSONALINFO_TYPE", &carries<RegisterUserPayload>},
    {30023, "xmpp::message::CANCEL_ZINDROK_INVITATION_TYPE", &carries<MediaSessionPayload>},
    {30025, "xmpp::message::ACKNOWLEDGE_CALLERROR_TYPE", &carries<OptionalPayload>},
    {30027, "xmpp::message::END_STATE_NO_CHANGE_TYPE", &carries<OptionalPayload>},
    {30029, "xmpp::message::DISPLAY_PERSONALINFO_TYPE", &carries<RegisterUserPayload>},
    {30031, "xmpp::message::CALL_TIMEOUT_TYPE", &carries<MediaSessionPayload>},
    {30033, "xmpp::message::AUDIO_CONTROL_TYPE", &carries<AudioControlPayload>},
    {30035, "xmpp::message::START_VIDEO_TRANSMISSION_TYPE", &carries<MediaSessionPayload>},
    {30036, "xmpp::message::LAUNCH_LOG_REPORT_EMAIL_TYPE", &carries<OptionalPayload>},
    {30037, "xmpp::message::SEND_INVITE_LIST_TYPE", &carries<InvitePayload>},
    {30039, "xmpp::message::START_VIDEO_ANIMATION_TYPE", &carries<OptionalPayload>},
    {30043, "xmpp::message::REGISTER_USER_TYPE", &carries<RegisterUserPayload>},
    {30049, "xmpp::message::INVITE_DISPLAY_MAIN_TYPE", &carries<OptionalPayload>},
    {30051, "xmpp::message::INVITE_EMAIL_SELECTION_TYPE", &carries<OptionalPayload>},
    {30053, "xmpp::message::INVITE_EMAIL_SEND_TYPE", &carries<InviteSendPayload>},
    {30055, "xmpp::message::CONTACTS_DISPLAY_MAIN_TYPE", &carries<OptionalPayload>},
    {30057, "xmpp::message::DISPLAY_SETTINGS_TYPE", &carries<DisplaySettingsPayload>},
    {30059, "xmpp::message::ALLOW_ACCESS_ADDRESSBOOK_TYPE", &carries<OptionalPayload>},
    {30061, "xmpp::message::INVITE_EMAIL_COMPOSER_TYPE", &carries<InviteContactsSelectedPayload>},
    {30063, "xmpp::message::VALIDATION_REQUEST_TYPE", &carries<OptionalPayload>},
    {30065, "xmpp::message::INVITE_SMS_SELECTION_TYPE", &carries<OptionalPayload>},
    {30067, "xmpp::message::INVITE_SMS_SELECTED_TYPE", &carries<InviteSMSSelectedPayload>},
    {30070, "xmpp::message::INVITE_SMS_SEND_TYPE", &carries<InviteSendPayload>},
    {30071, "xmpp::message::REQUEST_FAQ_TYPE", &carries<OptionalPayload>},
    {30073, "xmpp::message::DISPLAY_REGISTER_USER_TYPE", &carries<OptionalPayload>},
    {30075, "xmpp::message::REGISTER_USER_PENDING_TYPE", &carries<OptionalPayload>},
    {30077, "xmpp::message::SWITCH_CAMERA_TYPE", &carries<SwitchCameraPayload>},
    {30079, "xmpp::message::CLEAR_MISSED_CALL_TYPE", &carries<MediaSessionPayload>},
    {30081, "xmpp::message::REQUEST_FILTER_CONTACT_TYPE", &carries<OptionalPayload>},
    {30083, "xmpp::message::SEND_VALIDATION_CODE_TYPE", &carries<OptionalPayload>},
    {30084, "xmpp::message::REQUEST_PHONE_FORMATTING", &carries<RequestPhoneFormattingPayload>},
    {30086, "xmpp::message::PUT_APP_IN_FOREGROUND_TYPE", &carries<PutAppInForegroundPayload>},
    {30087, "xmpp::message::UI_WAKEUP_TYPE", &carries<OptionalPayload>},
    {30088, "xmpp::message::UPDATE_DEVICE_TOKEN_TYPE", &carries<VembaDeviceTokenPayload>},
    {30089, "xmpp::message::ACKNOWLEDGE_REGISTRATION_ERROR_TYPE", &carries<OptionalPayload>},
    {30090, "xmpp::message::INVITE_CONTACT_TYPE", &carries<ContactsPayload>},
    {30091, "xmpp::message::REQUEST_CALL_LOG_TYPE", &carries<RequestCallLogPayload>},
    {30092, "xmpp::message::DELETE_CALL_LOG_TYPE", &carries<DeleteCallEntriesPayload>},
    {30093, "xmpp::message::CONTACT_SEARCH_REQUEST_TYPE", &carries<ContactSearchPayload>},
    {30094, "xmpp::message::ADD_CONTACT_REQUEST_TYPE", &carries<ContactSearchResultPayload>},
    {30095, "xmpp::message::VALIDATION_SHAKE_REQUIRED_RETRY_TYPE", &carries<OptionalPayload>},
    {30096, "xmpp::message::VALIDATION_VERIFY_PHONE_NUMBER_TYPE", &carries<OptionalPayload>},
    {30097, "xmpp::message::VALIDATION_CODE_REQUIRED_SUBMIT_TYPE", &carries<ValidationCodePayload>},
    {30098, "xmpp::message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE",
     &carries<ValidationCodeDeliveryPayload>},
    {30099, "xmpp::message::VALIDATION_OTHER_REGISTERED_DEVICE_TYPE",
     &carries<OtherRegisteredDevicePayload>},
    {30100, "xmpp::message::TEST_TYPE", &carries<TestPayload>},
    {30101, "xmpp::message::VALIDATION_DISMISS_VERIFICATION_WITH_OTHER_DEVICE_TYPE",
     &carries<OptionalPayload>},
    {30102, "xmpp::message::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE",
     &carries<ContactVembaCustomerSupportPayload>},
    {30103, "xmpp::message::SHAKE_ACTION_DETECTED_TYPE", &carries<OptionalPayload>},
    {30104, "xmpp::message::EMAIL_CONTACT_SEARCH_TYPE", &carries<OptionalPayload>},
    {30105, "xmpp::message::PHONENUMBER_CONTACT_SEARCH_TYPE", &carries<OptionalPayload>},
    {30106, "xmpp::message::RECEIVE_MESSAGE_NOTIFICATION_TYPE",
     &carries<NotificationMessagePayload>},
    {30107, "xmpp::message::VALIDATION_SEND_CODE_TYPE", &carries<OptionalPayload>},
    {30110, "xmpp::message::CONTACT_SEARCH_CANCEL_TYPE", &carries<OptionalPayload>},
    {30111, "xmpp::message::CLEAR_LOCAL_DATA_TYPE", &carries<OptionalPayload>},
    {30112, "xmpp::message::SEARCH_AND_ADD_DISPLAY_MAIN_TYPE", &carries<OptionalPayload>},
    {30113, "xmpp::message::CONTACT_SEARCH_TYPE_SWITCH_TYPE",
     &carries<ContactSearchSwitchTypePayload>},
    {30114, "xmpp::message::REQUEST_APP_LOG_TYPE", &carries<OptionalPayload>},
    {30115, "xmpp::message::UNREAD_MISSED_CALL_NUMBER_TYPE",
     &carries<UnreadMissedCallNumberPayload>},
    {30116, "xmpp::message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE", &carries<OptionalPayload>},
    {30117, "xmpp::message::CLEAR_UNREAD_MISSED_CALL_NUMBER_TYPE", &carries<OptionalPayload>},
    {30150, "xmpp::message::REQUEST_VIDEO_MAIL_TYPE", &carries<OptionalPayload>},
    {30151, "xmpp::message::EDIT_VIDEO_MAIL_TYPE", &carries<OptionalPayload>},
    {30152, "xmpp::message::FINISH_EDIT_VIDEO_MAIL_TYPE", &carries<OptionalPayload>},
    {30155, "xmpp::message::DELETE_VIDEO_MAIL_TYPE", &carries<DeleteVideoMailPayload>},
    {30160, "xmpp::message::FORWARD_VIDEO_MAIL_TYPE", &carries<ForwardVideoMailPayload>},
    {30165, "xmpp::message::LEAVE_VIDEO_MAIL_TYPE", &carries<LeaveVideoMailPayload>},
    {30166, "xmpp::message::START_RECORDING_VIDEO_MAIL_TYPE", &carries<OptionalPayload>},
    {30167, "xmpp::message::STOP_RECORDING_VIDEO_MAIL_TYPE",
     &carries<StopRecordingVideoMailPayload>},
    {30170, "xmpp::message::UPLOAD_VIDEO_MAIL_TYPE", &carries<UploadVideoMailPayload>},
    {30171, "xmpp::message::FINISH_UPLOAD_VIDEO_MAIL_TYPE", &carries<VideoMailIdPayload>},
    {30175, "xmpp::message::CANCEL_UPLOAD_VIDEO_MAIL_TYPE", &carries<VideoMailIdPayload>},
    {30180, "xmpp::message::PLAY_VIDEO_MAIL_TYPE", &carries<VideoMailIdPayload>},
    {30181, "xmpp::message::PAUSE_PLAY_VIDEO_MAIL_TYPE", &carries<VideoMailIdPayload>},
    {30182, "xmpp::message::FINISH_PLAY_VIDEO_MAIL_TYPE", &carries<VideoMailIdPayload>},
    {35001, "xmpp::event::LOGIN_ERROR_TYPE", &carries<OptionalPayload>},
    {35003, "xmpp::event::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE", &carries<OptionalPayload>},
    {35004, "xmpp::event::LOGIN_NOTIFICATION_TYPE", &carries<OptionalPayload>},
    {35005, "xmpp::event::LOGIN_TYPE", &carries<OptionalPayload>},
    {35007, "xmpp::event::MAKE_PREMIUM_CALL_TYPE", &carries<OptionalPayload>},
    {35009, "xmpp::event::PROCESS_NOTIFICATION_TYPE", &carries<OptionalPayload>},
    {35011, "xmpp::event::LOGIN_COMPLETED_TYPE", &carries<LoginCompletedPayload>},
    {35013, "xmpp::event::SEND_ZINDROK_INVITATION_TYPE", &carries<MediaSessionPayload>},
    {35015, "xmpp::event::SEND_CALL_INVITATION_TYPE", &carries<MediaSessionPayload>},
    {35017, "xmpp::event::CALL_RECEIVED_TYPE", &carries<MediaSessionPayload>},
    {35019, "xmpp::event::CALL_ERROR_TYPE", &carries<OptionalPayload>},
    {35021, "xmpp::event::SEND_CALL_ACCEPTED_TYPE", &carries<MediaSessionPayload>},
    {35023, "xmpp::event::AUDIO_IN_PROGRESS_TYPE", &carries<MediaSessionPayload>},
    {35025, "xmpp::event::AUDIO_VIDEO_IN_PROGRESS_TYPE", &carries<MediaSessionPayload>},
    {35027, "xmpp::event::SEND_PERSONAL_INFO_TYPE", &carries<RegisterUserPayload>},
    {35029, "xmpp::event::VIDEO_IN_INITIALIZATION_TYPE", &carries<MediaSessionPayload>},
    {35031, "xmpp::event::DISPLAY_REGISTER_USER_TYPE", &carries<RegisterUserPayload>},
    {35033, "xmpp::event::DISPLAY_ANIMATION_TYPE", &carries<ControlAnimationPayload>},
    {35036, "xmpp::event::LAUNCH_LOG_REPORT_EMAIL_TYPE", &carries<OptionalPayload>},
    {35037, "xmpp::event::UPDATE_VEMBA_USERS_TYPE", &carries<ContactsPayload>},
    {35038, "xmpp::event::UPDATE_VEMBA_ALERTS_TYPE", &carries<UpdateAlertsPayload>},
    {35039, "xmpp::event::INVITE_DISPLAY_MAIN_TYPE", &carries<InviteOptionsPayload>},
    {35041, "xmpp::event::INVITE_EMAIL_SELECTION_TYPE", &carries<InviteEmailSelectionPayload>},
    {35047, "xmpp::event::CONTACTS_DISPLAY_MAIN_TYPE", &carries<OptionalPayload>},
    {35049, "xmpp::event::DISPLAY_SETTINGS_TYPE", &carries<RegisterUserPayload>},
    {35051, "xmpp::event::VALIDATION_REQUIRED_TYPE", &carries<OptionalPayload>},
    {35057, "xmpp::event::INVITE_EMAIL_COMPOSER_TYPE", &carries<InviteEmailComposerPayload>},
    {35059, "xmpp::event::INVITE_SMS_SELECTION_TYPE", &carries<ContactsPayload>},
    {35061, "xmpp::event::INVITE_SMS_INSTRUCTION_TYPE", &carries<InviteSMSSelectedPayload>},
    {35063, "xmpp::event::INVITE_SEND_RESULT_TYPE", &carries<ErrorPayload>},
    {35065, "xmpp::event::VALIDATION_FAILED_TYPE", &carries<OptionalPayload>},
    {35067, "xmpp::event::DISPLAY_FAQ_TYPE", &carries<OptionalPayload>},
    {35069, "xmpp::event::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE", &carries<MediaSessionPayload>},
    {35071, "xmpp::event::AUDIO_IN_INITIALIZATION_TYPE", &carries<MediaSessionPayload>},
    {35073, "xmpp::event::MISSED_CALL_TYPE", &carries<MediaSessionPayload>},
    {35075, "xmpp::event::UPDATE_REQUIRED_TYPE", &carries<UpdateRequiredPayload>},
    {35077, "xmpp::event::NETWORK_LOW_BANDWIDTH_TYPE", &carries<BandwidthPayload>},
    {35079, "xmpp::event::NETWORK_HIGH_BANDWIDTH_TYPE", &carries<BandwidthPayload>},
    {35080, "xmpp::event::IN_CALL_ALERT_TYPE", &carries<InCallAlertPayload>},
    {35081, "xmpp::event::IGNORED_CALL_TYPE", &carries<MediaSessionPayload>},
    {35083, "xmpp::event::AUDIO_MODE_CHANGED_TYPE", &carries<AudioModePayload>},
    {35085, "xmpp::event::CALL_DISCONNECTING_TYPE", &carries<MediaSessionPayload>},
    {35087, "xmpp::event::PHONE_FORMATTED_TYPE", &carries<PhoneFormattedPayload>},
    {35088, "xmpp::event::VALIDATION_RESULT_TYPE", &carries<ValidationResultPayload>},
    {35089, "xmpp::event::VIDEO_MODE_CHANGED_TYPE", &carries<VideoModePayload>},
    {35090, "xmpp::event::REGISTER_USER_NO_NETWORK_TYPE", &carries<OptionalPayload>},
    {35091, "xmpp::event::DISPLAY_INVITE_CONTACT_TYPE", &carries<ContactsPayload>},
    {35092, "xmpp::event::DISPLAY_CALL_LOG_TYPE", &carries<CallEntriesPayload>},
    {35093, "xmpp::event::UPDATE_CALL_LOG_TYPE", &carries<CallEntriesPayload>},
    {35094, "xmpp::event::SEARCH_AND_ADD_MAIN_TYPE", &carries<OptionalPayload>},
    {35095, "xmpp::event::VALIDATION_SHAKE_REQUIRED_TYPE", &carries<OptionalPayload>},
    {35096, "xmpp::event::VALIDATION_SHAKE_REQUIRED_TIMEOUT_TYPE", &carries<OptionalPayload>},
    {35097, "xmpp::event::VALIDATION_CODE_REQUIRED_TYPE", &carries<ValidationCodeRequiredPayload>},
    {35098, "xmpp::event::VALIDATION_CODE_INPUT_TYPE", &carries<ValidationCodePayload>},
    {35099, "xmpp::event::VALIDATION_CODE_REINPUT_TYPE", &carries<ValidationCodePayload>},
    {35100, "xmpp::event::VALIDATION_QUERY_OTHER_REGISTERED_DEVICE_TYPE",
     &carries<OptionalPayload>},
    {35101, "xmpp::event::VALIDATION_VERIFICATION_WITH_OTHER_DEVICE_TYPE",
     &carries<OptionalPayload>},
    {35102, "xmpp::event::SHAKE_MODE_CHANGE_TYPE", &carries<ShakeModePayload>},
    {35103, "xmpp::event::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE",
     &carries<ContactVembaCustomerSupportPayload>},
    {35104, "xmpp::event::EMAIL_CONTACT_SEARCH_TYPE", &carries<ContactSearchPayload>},
    {35105, "xmpp::event::PHONENUMBER_CONTACT_SEARCH_TYPE", &carries<ContactSearchPayload>},
    {35106, "xmpp::event::EMAIL_CONTACT_SEARCH_RESULT_TYPE", &carries<ContactSearchResultPayload>},
    {35107, "xmpp::event::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE",
     &carries<ContactSearchResultPayload>},
    {35108, "xmpp::event::DISPLAY_MESSAGE_NOTIFICATION_TYPE", &carries<NotificationMessagePayload>},
    {35109, "xmpp::event::VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE", &carries<ValidationCodePayload>},
    {35110, "xmpp::event::VALIDATION_CODE_REINPUT_WAIT_RESULT_TYPE",
     &carries<ValidationCodePayload>},
    {35111, "xmpp::event::VALIDATION_SEND_CODE_RESULT_TYPE", &carries<ErrorPayload>},
    {35112, "xmpp::event::ENTER_BACKGROUND_TYPE", &carries<OptionalPayload>},
    {35113, "xmpp::event::CALLEE_MISSED_CALL_TYPE", &carries<MediaSessionPayload>},
    {35114, "xmpp::event::SMS_RATE_LIMITED_TYPE", &carries<OptionalPayload>},
    {35115, "xmpp::event::CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE", &carries<OptionalPayload>},
    {35116, "xmpp::event::DISPLAY_APP_LOG_TYPE", &carries<AppLogEntriesPayload>},
    {35117, "xmpp::event::DISPLAY_UNREAD_MISSED_CALL_NUMBER_TYPE",
     &carries<UnreadMissedCallNumberPayload>},
    {35150, "xmpp::event::DISPLAY_VIDEO_MAIL_TYPE", &carries<VideoMailsPayload>},
    {35151, "xmpp::event::UPDATE_VIDEO_MAIL_TYPE", &carries<VideoMailsPayload>},
    {35152, "xmpp::event::EDIT_VIDEO_MAIL_TYPE", &carries<VideoMailsPayload>},
    {35155, "xmpp::event::VIDEO_MAIL_ERROR_RESULT_TYPE", &carries<VideoMailErrorPayload>},
    {35165, "xmpp::event::QUERY_LEAVE_VIDEO_MAIL_TYPE", &carries<LeaveVideoMailPayload>},
    {35166, "xmpp::event::RECORD_VIDEO_MAIL_TYPE", &carries<RecordVideoMailPayload>},
    {35167, "xmpp::event::START_RECORDING_VIDEO_MAIL_TYPE", &carries<OptionalPayload>},
    {35168, "xmpp::event::STOP_RECORDING_VIDEO_MAIL_TYPE", &carries<StopRecordingVideoMailPayload>},
    {35170, "xmpp::event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE",
     &carries<UploadVideoMailResponsePayload>},
    {35171, "xmpp::event::CANCEL_UPLOAD_VIDEO_MAIL_RESPONSE_TYPE", &carries<VideoMailIdPayload>},
    {35172, "xmpp::event::UPLOAD_VIDEO_MAIL_PROGRESS_TYPE",
     &carries<UploadVideoMailProgressPayload>},
    {35180, "xmpp::event::PLAY_VIDEO_MAIL_TYPE", &carries<PlayVideoMailPayload>},
    {35181, "xmpp::event::START_PLAY_VIDEO_MAIL_TYPE", &carries<VideoMailDownloadURLPayload>},
    {35182, "xmpp::event::PAUSE_PLAY_VIDEO_MAIL_TYPE", &carries<VideoMailIdPayload>},
    {35183, "xmpp::event::FINISH_PLAY_VIDEO_MAIL_TYPE", &carries<VideoMailIdPayload>},
    {35200, "xmpp::event::TEST_TYPE", &carries<TestPayload>},
};

// The internal types: no name, no factory entry, their own payload records.
const int32_t kInternal[] = {10002, 10014, 10016, 10018, 10020, 10026, 10027, 10028, 10029,
                             10067, 10069, 10072, 10074, 10077, 10079, 10080, 10081, 10082,
                             10083, 10084, 10085, 10086, 10087, 10088, 10089, 10091, 10097,
                             10100, 10101, 10104, 10105, 10109, 10110, 10112, 10113, 10114,
                             10115, 10117, 10119, 10120, 10121, 10122, 10123, 10124};
static_assert(std::is_same_v<CataloguePayload<10002>, TriggerContacts>);
static_assert(std::is_same_v<CataloguePayload<10014>, MediaSessionPayload>);
static_assert(std::is_same_v<CataloguePayload<10016>, MediaSessionPayload>);
static_assert(std::is_same_v<CataloguePayload<10018>, MediaSessionPayload>);
static_assert(std::is_same_v<CataloguePayload<10020>, TerminatedMediaPyaload>);
static_assert(std::is_same_v<CataloguePayload<10026>, MediaSessionPayload>);
static_assert(std::is_same_v<CataloguePayload<10027>, MediaSessionPayload>);
static_assert(std::is_same_v<CataloguePayload<10028>, MediaSessionPayload>);
static_assert(std::is_same_v<CataloguePayload<10029>, MediaSessionPayload>);
static_assert(std::is_same_v<CataloguePayload<10067>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10069>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10072>, BandwidthPayload>);
static_assert(std::is_same_v<CataloguePayload<10074>, BandwidthPayload>);
static_assert(std::is_same_v<CataloguePayload<10077>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10079>, FilteredContactsUpdatePayload>);
static_assert(std::is_same_v<CataloguePayload<10080>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10081>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10082>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10083>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10084>, ValidationCodeRequiredPayload>);
static_assert(std::is_same_v<CataloguePayload<10085>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10086>, TimeoutPayload>);
static_assert(std::is_same_v<CataloguePayload<10087>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10088>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10089>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10091>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10097>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10100>, StateChangedPayload>);
static_assert(std::is_same_v<CataloguePayload<10101>, ErrorPayload>);
static_assert(std::is_same_v<CataloguePayload<10104>, InCallAlertPayload>);
static_assert(std::is_same_v<CataloguePayload<10105>, StanzaTimeoutPayload>);
static_assert(std::is_same_v<CataloguePayload<10109>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10110>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10112>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10113>, ControlAnimationPayload>);
static_assert(std::is_same_v<CataloguePayload<10114>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10115>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10117>, AddressBookNextSyncRequestPayload>);
static_assert(std::is_same_v<CataloguePayload<10119>, ContactSearchResultPayload>);
static_assert(std::is_same_v<CataloguePayload<10120>, OptionalPayload>);
static_assert(std::is_same_v<CataloguePayload<10121>, ContactSearchResultPayload>);
static_assert(std::is_same_v<CataloguePayload<10122>, ReqLinkingStatusPayload>);
static_assert(std::is_same_v<CataloguePayload<10123>, ReplyLinkingStatusPayload>);
static_assert(std::is_same_v<CataloguePayload<10124>, OptionalPayload>);
static_assert(CatalogueRow<10081>::kKind == MessageKind::kInternal);
static_assert(CatalogueRow<message::MAKE_CALL_TYPE>::kKind == MessageKind::kRequest);
static_assert(CatalogueRow<event::TEST_TYPE>::kKind == MessageKind::kEvent);

class MediaEngineMessageFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MessageRouter::initialize();
        MessageFactoryRegistry::initialize();
    }
    void TearDown() override {
        MessageFactoryRegistry::shutdown();
        MessageRouter::shutdown();
    }
    messaging::testing::LogCapture log_;
    MediaEngineMessageFactory factory_;
};

// The encoding of a payload that holds nothing but its header.
std::string headerOnly(int32_t type, uint64_t sequence) {
    OptionalPayload header;
    header.mutable_base()->set_type(type);
    header.mutable_base()->set_sequence(static_cast<int64_t>(sequence));
    return serializeRecord(header);
}

TEST_F(MediaEngineMessageFactoryTest, EveryRequestAndEventRowIsNamedAndBuilt) {
    ASSERT_EQ(std::size(kRows), 177u);
    EXPECT_EQ(factory_.name(), "media_engine");
    MessageFactoryRegistry::getInstance()->registerFactory(
        std::make_shared<MediaEngineMessageFactory>());
    uint64_t expected_sequence = 1;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.number);
        const char* name = factory_.name_of(row.number);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.name);
        EXPECT_EQ(factory_.name_of(row.number), name) << "one static text per row";

        std::unique_ptr<Message> created = factory_.create(row.number);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->type(), row.number);
        EXPECT_TRUE(row.carries(*created));
        EXPECT_EQ(created->sequence(), expected_sequence++);
        std::string wire;
        created->serialize(wire);
        EXPECT_EQ(wire, headerOnly(row.number, created->sequence()));
        EXPECT_EQ(created->toString(),
                  std::string("t=") + row.name + ";s=" + std::to_string(created->sequence()));

        MsgPtr shared = factory_.createShared(row.number);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->type(), row.number);
        EXPECT_EQ(shared->sequence(), expected_sequence++);
        EXPECT_TRUE(row.carries(*shared));
    }
}

TEST_F(MediaEngineMessageFactoryTest, NumbersWithoutARowGiveNothing) {
    std::set<int32_t> rows;
    for (const Row& row : kRows) rows.insert(row.number);
    std::vector<int32_t> numbers = {0, -1, 40000, INT_MIN, INT_MAX, 30000, 30183, 35000, 35201};
    for (int32_t n = 10000; n <= 10130; ++n) numbers.push_back(n);
    for (int32_t n = 30001; n <= 30182; ++n) {
        if (!rows.count(n)) numbers.push_back(n);
    }
    for (int32_t n = 35001; n <= 35200; ++n) {
        if (!rows.count(n)) numbers.push_back(n);
    }
    EXPECT_EQ(numbers.size(), 9u + 131u + 94u + 111u) << "the gaps the ranges leave";
    for (int32_t n : numbers) {
        SCOPED_TRACE(n);
        EXPECT_EQ(factory_.name_of(n), nullptr);
        EXPECT_EQ(factory_.create(n), nullptr);
        EXPECT_EQ(factory_.createShared(n), nullptr);
    }
    EXPECT_EQ(MessageRouter::nextSequence(), 1u) << "no message was built";
    EXPECT_TRUE(log_.lines().empty()) << "nothing is logged";
}

TEST_F(MediaEngineMessageFactoryTest, InternalTypesHaveClassesButNoName) {
    ASSERT_EQ(std::size(kInternalTypes), std::size(kInternal));
    EXPECT_TRUE(std::equal(std::begin(kInternal), std::end(kInternal), std::begin(kInternalTypes)));
    MessageFactoryRegistry::getInstance()->registerFactory(
        std::make_shared<MediaEngineMessageFactory>());
    CatalogueMessage<10020> terminated(0);
    CatalogueMessage<10086> timeout(0);
    timeout.mutable_payload()->set_delay_ms(250);
    EXPECT_EQ(terminated.type(), 10020);
    EXPECT_EQ(timeout.toString(), "t=10086;s=2");
    EXPECT_EQ(MessageFactoryRegistry::getInstance()->createMessage(10020), nullptr);
}

TEST_F(MediaEngineMessageFactoryTest, TheRegistryNamesAndBuildsThroughTheFactory) {
    auto* registry = MessageFactoryRegistry::getInstance();
    int32_t id = registry->registerFactory(std::make_shared<MediaEngineMessageFactory>());
    EXPECT_STREQ(registry->typeName(30007), "xmpp::message::MAKE_CALL_TYPE");
    EXPECT_STREQ(registry->typeName(35017), "xmpp::event::CALL_RECEIVED_TYPE");
    EXPECT_STREQ(registry->typeName(30084), "xmpp::message::REQUEST_PHONE_FORMATTING");
    EXPECT_STREQ(registry->typeName(30113), "xmpp::message::CONTACT_SEARCH_TYPE_SWITCH_TYPE");
    EXPECT_EQ(registry->typeName(10081), nullptr);
    MsgPtr created = registry->createMessage(30116);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->type(), 30116);
    EXPECT_TRUE(carries<OptionalPayload>(*created));

    registry->unregisterFactory(id);
    MessageFactoryRegistry::shutdown();
    for (const auto& line : log_.lines())
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("still in use")));
    MessageFactoryRegistry::initialize();
}

TEST_F(MediaEngineMessageFactoryTest, RegistryReportsTheFactoryLeftRegistered) {
    MessageFactoryRegistry::getInstance()->registerFactory(
        std::make_shared<MediaEngineMessageFactory>());
    log_.clear();
    MessageFactoryRegistry::shutdown();
    EXPECT_THAT(log_.lines(), ::testing::ElementsAre(
                                  "ERROR|messaging|Message factory 'media_engine' still in use"));
    MessageFactoryRegistry::initialize();
}

// A factory that builds its own class for one number.
class OverridingFactory : public MediaEngineMessageFactory {
  public:
    std::unique_ptr<Message> create(int32_t type) override {
        if (type == message::LOGIN_TYPE) return std::make_unique<CatalogueMessage<10089>>(0);
        return MediaEngineMessageFactory::create(type);
    }
};

TEST_F(MediaEngineMessageFactoryTest, CreateSharedUsesTheOverridingCreate) {
    OverridingFactory factory;
    EXPECT_EQ(factory.createShared(message::LOGIN_TYPE)->type(), 10089);
    EXPECT_EQ(factory.createShared(message::MAKE_CALL_TYPE)->type(), message::MAKE_CALL_TYPE);
}

}  // namespace
}  // namespace zindrok::xmpp
