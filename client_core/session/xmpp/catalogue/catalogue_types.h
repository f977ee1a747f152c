// The message type catalogue: every numbered message type with its payload
// record. Requests (30001-30182) go to the engine under "jingle", events
// (35001-35200) go to the user interface under "ui"; both are named
// "xmpp::message::" or "xmpp::event::" plus the constant name of their row.
// Internal types (10002-10124) travel between core components and have no
// name. Numbers not listed carry no message type.
//
// Rows: X(number, constant name, payload record) for requests and events,
// X(number, payload record) for internal types. The payload records are those
// of the session schema (namespace zindrok::xmpp).
#pragma once

#include <cstdint>

#include "client_core/session/xmpp/catalogue/serializable_message.h"
#include "client_core/session/xmpp/schema/session.pb.h"

// clang-format off
#define VEMBA_REQUEST_TYPES(X) \
    X(30001, LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE, LoginCallPayload) \
    X(30002, LOGIN_NOTIFICATION_TYPE, LoginCallPayload) \
    X(30003, MAKE_PREMIUM_CALL_TYPE, LoginCallPayload) \
    X(30004, RECEIVED_PUSH_NOTIFICATION_TYPE, PushNotificationPayload) \
    X(30005, LOGIN_TYPE, LoginPayload) \
    X(30006, PUT_APP_IN_BACKGROUND_TYPE, BackgroundPayload) \
    X(30007, MAKE_CALL_TYPE, MediaSessionPayload) \
    X(30009, REJECT_CALL_TYPE, MediaSessionPayload) \
    X(30011, TERMINATE_CALL_TYPE, MediaSessionPayload) \
    X(30013, ADD_VIDEO_TYPE, MediaSessionPayload) \
    X(30015, REMOVE_VIDEO_TYPE, MediaSessionPayload) \
    X(30017, SEND_ZINDROK_INVITATION_TYPE, MediaSessionPayload) \
    X(30019, ACCEPT_CALL_TYPE, MediaSessionPayload) \
    X(30021, SAVE_PERSONALINFO_TYPE, RegisterUserPayload) \
    X(30023, CANCEL_ZINDROK_INVITATION_TYPE, MediaSessionPayload) \
    X(30025, ACKNOWLEDGE_CALLERROR_TYPE, OptionalPayload) \
    X(30027, END_STATE_NO_CHANGE_TYPE, OptionalPayload) \
    X(30029, DISPLAY_PERSONALINFO_TYPE, RegisterUserPayload) \
    X(30031, CALL_TIMEOUT_TYPE, MediaSessionPayload) \
    X(30033, AUDIO_CONTROL_TYPE, AudioControlPayload) \
    X(30035, START_VIDEO_TRANSMISSION_TYPE, MediaSessionPayload) \
    X(30036, LAUNCH_LOG_REPORT_EMAIL_TYPE, OptionalPayload) \
    X(30037, SEND_INVITE_LIST_TYPE, InvitePayload) \
    X(30039, START_VIDEO_ANIMATION_TYPE, OptionalPayload) \
    X(30043, REGISTER_USER_TYPE, RegisterUserPayload) \
    X(30049, INVITE_DISPLAY_MAIN_TYPE, OptionalPayload) \
    X(30051, INVITE_EMAIL_SELECTION_TYPE, OptionalPayload) \
    X(30053, INVITE_EMAIL_SEND_TYPE, InviteSendPayload) \
    X(30055, CONTACTS_DISPLAY_MAIN_TYPE, OptionalPayload) \
    X(30057, DISPLAY_SETTINGS_TYPE, DisplaySettingsPayload) \
    X(30059, ALLOW_ACCESS_ADDRESSBOOK_TYPE, OptionalPayload) \
    X(30061, INVITE_EMAIL_COMPOSER_TYPE, InviteContactsSelectedPayload) \
    X(30063, VALIDATION_REQUEST_TYPE, OptionalPayload) \
    X(30065, INVITE_SMS_SELECTION_TYPE, OptionalPayload) \
    X(30067, INVITE_SMS_SELECTED_TYPE, InviteSMSSelectedPayload) \
    X(30070, INVITE_SMS_SEND_TYPE, InviteSendPayload) \
    X(30071, REQUEST_FAQ_TYPE, OptionalPayload) \
    X(30073, DISPLAY_REGISTER_USER_TYPE, OptionalPayload) \
    X(30075, REGISTER_USER_PENDING_TYPE, OptionalPayload) \
    X(30077, SWITCH_CAMERA_TYPE, SwitchCameraPayload) \
    X(30079, CLEAR_MISSED_CALL_TYPE, MediaSessionPayload) \
    X(30081, REQUEST_FILTER_CONTACT_TYPE, OptionalPayload) \
    X(30083, SEND_VALIDATION_CODE_TYPE, OptionalPayload) \
    X(30084, REQUEST_PHONE_FORMATTING, RequestPhoneFormattingPayload) \
    X(30086, PUT_APP_IN_FOREGROUND_TYPE, PutAppInForegroundPayload) \
    X(30087, UI_WAKEUP_TYPE, OptionalPayload) \
    X(30088, UPDATE_DEVICE_TOKEN_TYPE, VembaDeviceTokenPayload) \
    X(30089, ACKNOWLEDGE_REGISTRATION_ERROR_TYPE, OptionalPayload) \
    X(30090, INVITE_CONTACT_TYPE, ContactsPayload) \
    X(30091, REQUEST_CALL_LOG_TYPE, RequestCallLogPayload) \
    X(30092, DELETE_CALL_LOG_TYPE, DeleteCallEntriesPayload) \
    X(30093, CONTACT_SEARCH_REQUEST_TYPE, ContactSearchPayload) \
    X(30094, ADD_CONTACT_REQUEST_TYPE, ContactSearchResultPayload) \
    X(30095, VALIDATION_SHAKE_REQUIRED_RETRY_TYPE, OptionalPayload) \
    X(30096, VALIDATION_VERIFY_PHONE_NUMBER_TYPE, OptionalPayload) \
    X(30097, VALIDATION_CODE_REQUIRED_SUBMIT_TYPE, ValidationCodePayload) \
    X(30098, VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE, ValidationCodeDeliveryPayload) \
    X(30099, VALIDATION_OTHER_REGISTERED_DEVICE_TYPE, OtherRegisteredDevicePayload) \
    X(30100, TEST_TYPE, TestPayload) \
    X(30101, VALIDATION_DISMISS_VERIFICATION_WITH_OTHER_DEVICE_TYPE, OptionalPayload) \
    X(30102, CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE, ContactVembaCustomerSupportPayload) \
    X(30103, SHAKE_ACTION_DETECTED_TYPE, OptionalPayload) \
    X(30104, EMAIL_CONTACT_SEARCH_TYPE, OptionalPayload) \
    X(30105, PHONENUMBER_CONTACT_SEARCH_TYPE, OptionalPayload) \
    X(30106, RECEIVE_MESSAGE_NOTIFICATION_TYPE, NotificationMessagePayload) \
    X(30107, VALIDATION_SEND_CODE_TYPE, OptionalPayload) \
    X(30110, CONTACT_SEARCH_CANCEL_TYPE, OptionalPayload) \
    X(30111, CLEAR_LOCAL_DATA_TYPE, OptionalPayload) \
    X(30112, SEARCH_AND_ADD_DISPLAY_MAIN_TYPE, OptionalPayload) \
    X(30113, CONTACT_SEARCH_TYPE_SWITCH_TYPE, ContactSearchSwitchTypePayload) \
    X(30114, REQUEST_APP_LOG_TYPE, OptionalPayload) \
    X(30115, UNREAD_MISSED_CALL_NUMBER_TYPE, UnreadMissedCallNumberPayload) \
    X(30116, QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE, OptionalPayload) \
    X(30117, CLEAR_UNREAD_MISSED_CALL_NUMBER_TYPE, OptionalPayload) \
    X(30150, REQUEST_VIDEO_MAIL_TYPE, OptionalPayload) \
    X(30151, EDIT_VIDEO_MAIL_TYPE, OptionalPayload) \
    X(30152, FINISH_EDIT_VIDEO_MAIL_TYPE, OptionalPayload) \
    X(30155, DELETE_VIDEO_MAIL_TYPE, DeleteVideoMailPayload) \
    X(30160, FORWARD_VIDEO_MAIL_TYPE, ForwardVideoMailPayload) \
    X(30165, LEAVE_VIDEO_MAIL_TYPE, LeaveVideoMailPayload) \
    X(30166, START_RECORDING_VIDEO_MAIL_TYPE, OptionalPayload) \
    X(30167, STOP_RECORDING_VIDEO_MAIL_TYPE, StopRecordingVideoMailPayload) \
    X(30170, UPLOAD_VIDEO_MAIL_TYPE, UploadVideoMailPayload) \
    X(30171, FINISH_UPLOAD_VIDEO_MAIL_TYPE, VideoMailIdPayload) \
    X(30175, CANCEL_UPLOAD_VIDEO_MAIL_TYPE, VideoMailIdPayload) \
    X(30180, PLAY_VIDEO_MAIL_TYPE, VideoMailIdPayload) \
    X(30181, PAUSE_PLAY_VIDEO_MAIL_TYPE, VideoMailIdPayload) \
    X(30182, FINISH_PLAY_VIDEO_MAIL_TYPE, VideoMailIdPayload)

#define VEMBA_EVENT_TYPES(X) \
    X(35001, LOGIN_ERROR_TYPE, OptionalPayload) \
    X(35003, LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE, OptionalPayload) \
    X(35004, LOGIN_NOTIFICATION_TYPE, OptionalPayload) \
    X(35005, LOGIN_TYPE, OptionalPayload) \
    X(35007, MAKE_PREMIUM_CALL_TYPE, OptionalPayload) \
    X(35009, PROCESS_NOTIFICATION_TYPE, OptionalPayload) \
    X(35011, LOGIN_COMPLETED_TYPE, LoginCompletedPayload) \
    X(35013, SEND_ZINDROK_INVITATION_TYPE, MediaSessionPayload) \
    X(35015, SEND_CALL_INVITATION_TYPE, MediaSessionPayload) \
    X(35017, CALL_RECEIVED_TYPE, MediaSessionPayload) \
    X(35019, CALL_ERROR_TYPE, OptionalPayload) \
    X(35021, SEND_CALL_ACCEPTED_TYPE, MediaSessionPayload) \
    X(35023, AUDIO_IN_PROGRESS_TYPE, MediaSessionPayload) \
    X(35025, AUDIO_VIDEO_IN_PROGRESS_TYPE, MediaSessionPayload) \
    X(35027, SEND_PERSONAL_INFO_TYPE, RegisterUserPayload) \
    X(35029, VIDEO_IN_INITIALIZATION_TYPE, MediaSessionPayload) \
    X(35031, DISPLAY_REGISTER_USER_TYPE, RegisterUserPayload) \
    X(35033, DISPLAY_ANIMATION_TYPE, ControlAnimationPayload) \
    X(35036, LAUNCH_LOG_REPORT_EMAIL_TYPE, OptionalPayload) \
    X(35037, UPDATE_VEMBA_USERS_TYPE, ContactsPayload) \
    X(35038, UPDATE_VEMBA_ALERTS_TYPE, UpdateAlertsPayload) \
    X(35039, INVITE_DISPLAY_MAIN_TYPE, InviteOptionsPayload) \
    X(35041, INVITE_EMAIL_SELECTION_TYPE, InviteEmailSelectionPayload) \
    X(35047, CONTACTS_DISPLAY_MAIN_TYPE, OptionalPayload) \
    X(35049, DISPLAY_SETTINGS_TYPE, RegisterUserPayload) \
    X(35051, VALIDATION_REQUIRED_TYPE, OptionalPayload) \
    X(35057, INVITE_EMAIL_COMPOSER_TYPE, InviteEmailComposerPayload) \
    X(35059, INVITE_SMS_SELECTION_TYPE, ContactsPayload) \
    X(35061, INVITE_SMS_INSTRUCTION_TYPE, InviteSMSSelectedPayload) \
    X(35063, INVITE_SEND_RESULT_TYPE, ErrorPayload) \
    X(35065, VALIDATION_FAILED_TYPE, OptionalPayload) \
    X(35067, DISPLAY_FAQ_TYPE, OptionalPayload) \
    X(35069, AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE, MediaSessionPayload) \
    X(35071, AUDIO_IN_INITIALIZATION_TYPE, MediaSessionPayload) \
    X(35073, MISSED_CALL_TYPE, MediaSessionPayload) \
    X(35075, UPDATE_REQUIRED_TYPE, UpdateRequiredPayload) \
    X(35077, NETWORK_LOW_BANDWIDTH_TYPE, BandwidthPayload) \
    X(35079, NETWORK_HIGH_BANDWIDTH_TYPE, BandwidthPayload) \
    X(35080, IN_CALL_ALERT_TYPE, InCallAlertPayload) \
    X(35081, IGNORED_CALL_TYPE, MediaSessionPayload) \
    X(35083, AUDIO_MODE_CHANGED_TYPE, AudioModePayload) \
    X(35085, CALL_DISCONNECTING_TYPE, MediaSessionPayload) \
    X(35087, PHONE_FORMATTED_TYPE, PhoneFormattedPayload) \
    X(35088, VALIDATION_RESULT_TYPE, ValidationResultPayload) \
    X(35089, VIDEO_MODE_CHANGED_TYPE, VideoModePayload) \
    X(35090, REGISTER_USER_NO_NETWORK_TYPE, OptionalPayload) \
    X(35091, DISPLAY_INVITE_CONTACT_TYPE, ContactsPayload) \
    X(35092, DISPLAY_CALL_LOG_TYPE, CallEntriesPayload) \
    X(35093, UPDATE_CALL_LOG_TYPE, CallEntriesPayload) \
    X(35094, SEARCH_AND_ADD_MAIN_TYPE, OptionalPayload) \
    X(35095, VALIDATION_SHAKE_REQUIRED_TYPE, OptionalPayload) \
    X(35096, VALIDATION_SHAKE_REQUIRED_TIMEOUT_TYPE, OptionalPayload) \
    X(35097, VALIDATION_CODE_REQUIRED_TYPE, ValidationCodeRequiredPayload) \
    X(35098, VALIDATION_CODE_INPUT_TYPE, ValidationCodePayload) \
    X(35099, VALIDATION_CODE_REINPUT_TYPE, ValidationCodePayload) \
    X(35100, VALIDATION_QUERY_OTHER_REGISTERED_DEVICE_TYPE, OptionalPayload) \
    X(35101, VALIDATION_VERIFICATION_WITH_OTHER_DEVICE_TYPE, OptionalPayload) \
    X(35102, SHAKE_MODE_CHANGE_TYPE, ShakeModePayload) \
    X(35103, CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE, ContactVembaCustomerSupportPayload) \
    X(35104, EMAIL_CONTACT_SEARCH_TYPE, ContactSearchPayload) \
    X(35105, PHONENUMBER_CONTACT_SEARCH_TYPE, ContactSearchPayload) \
    X(35106, EMAIL_CONTACT_SEARCH_RESULT_TYPE, ContactSearchResultPayload) \
    X(35107, PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE, ContactSearchResultPayload) \
    X(35108, DISPLAY_MESSAGE_NOTIFICATION_TYPE, NotificationMessagePayload) \
    X(35109, VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE, ValidationCodePayload) \
    X(35110, VALIDATION_CODE_REINPUT_WAIT_RESULT_TYPE, ValidationCodePayload) \
    X(35111, VALIDATION_SEND_CODE_RESULT_TYPE, ErrorPayload) \
    X(35112, ENTER_BACKGROUND_TYPE, OptionalPayload) \
    X(35113, CALLEE_MISSED_CALL_TYPE, MediaSessionPayload) \
    X(35114, SMS_RATE_LIMITED_TYPE, OptionalPayload) \
    X(35115, CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE, OptionalPayload) \
    X(35116, DISPLAY_APP_LOG_TYPE, AppLogEntriesPayload) \
    X(35117, DISPLAY_UNREAD_MISSED_CALL_NUMBER_TYPE, UnreadMissedCallNumberPayload) \
    X(35150, DISPLAY_VIDEO_MAIL_TYPE, VideoMailsPayload) \
    X(35151, UPDATE_VIDEO_MAIL_TYPE, VideoMailsPayload) \
    X(35152, EDIT_VIDEO_MAIL_TYPE, VideoMailsPayload) \
    X(35155, VIDEO_MAIL_ERROR_RESULT_TYPE, VideoMailErrorPayload) \
    X(35165, QUERY_LEAVE_VIDEO_MAIL_TYPE, LeaveVideoMailPayload) \
    X(35166, RECORD_VIDEO_MAIL_TYPE, RecordVideoMailPayload) \
    X(35167, START_RECORDING_VIDEO_MAIL_TYPE, OptionalPayload) \
    X(35168, STOP_RECORDING_VIDEO_MAIL_TYPE, StopRecordingVideoMailPayload) \
    X(35170, UPLOAD_VIDEO_MAIL_RESPONSE_TYPE, UploadVideoMailResponsePayload) \
    X(35171, CANCEL_UPLOAD_VIDEO_MAIL_RESPONSE_TYPE, VideoMailIdPayload) \
    X(35172, UPLOAD_VIDEO_MAIL_PROGRESS_TYPE, UploadVideoMailProgressPayload) \
    X(35180, PLAY_VIDEO_MAIL_TYPE, PlayVideoMailPayload) \
    X(35181, START_PLAY_VIDEO_MAIL_TYPE, VideoMailDownloadURLPayload) \
    X(35182, PAUSE_PLAY_VIDEO_MAIL_TYPE, VideoMailIdPayload) \
    X(35183, FINISH_PLAY_VIDEO_MAIL_TYPE, VideoMailIdPayload) \
    X(35200, TEST_TYPE, TestPayload)

#define VEMBA_INTERNAL_TYPES(X) \
    X(10002, TriggerContacts) \
    X(10014, MediaSessionPayload) \
    X(10016, MediaSessionPayload) \
    X(10018, MediaSessionPayload) \
    X(10020, TerminatedMediaPyaload) \
    X(10026, MediaSessionPayload) \
    X(10027, MediaSessionPayload) \
    X(10028, MediaSessionPayload) \
    X(10029, MediaSessionPayload) \
    X(10067, OptionalPayload) \
    X(10069, OptionalPayload) \
    X(10072, BandwidthPayload) \
    X(10074, BandwidthPayload) \
    X(10077, OptionalPayload) \
    X(10079, FilteredContactsUpdatePayload) \
    X(10080, OptionalPayload) \
    X(10081, OptionalPayload) \
    X(10082, OptionalPayload) \
    X(10083, OptionalPayload) \
    X(10084, ValidationCodeRequiredPayload) \
    X(10085, OptionalPayload) \
    X(10086, TimeoutPayload) \
    X(10087, OptionalPayload) \
    X(10088, OptionalPayload) \
    X(10089, OptionalPayload) \
    X(10091, OptionalPayload) \
    X(10097, OptionalPayload) \
    X(10100, StateChangedPayload) \
    X(10101, ErrorPayload) \
    X(10104, InCallAlertPayload) \
    X(10105, StanzaTimeoutPayload) \
    X(10109, OptionalPayload) \
    X(10110, OptionalPayload) \
    X(10112, OptionalPayload) \
    X(10113, ControlAnimationPayload) \
    X(10114, OptionalPayload) \
    X(10115, OptionalPayload) \
    X(10117, AddressBookNextSyncRequestPayload) \
    X(10119, ContactSearchResultPayload) \
    X(10120, OptionalPayload) \
    X(10121, ContactSearchResultPayload) \
    X(10122, ReqLinkingStatusPayload) \
    X(10123, ReplyLinkingStatusPayload) \
    X(10124, OptionalPayload)
// clang-format on

namespace zindrok::xmpp {

// The request numbers, as xmpp::message::MAKE_CALL_TYPE.
namespace message {
#define VEMBA_CATALOGUE_CONSTANT(number, name, payload) inline constexpr int32_t name = number;
VEMBA_REQUEST_TYPES(VEMBA_CATALOGUE_CONSTANT)
}  // namespace message

// The event numbers, as xmpp::event::CALL_RECEIVED_TYPE.
namespace event {
VEMBA_EVENT_TYPES(VEMBA_CATALOGUE_CONSTANT)
#undef VEMBA_CATALOGUE_CONSTANT
}  // namespace event

enum class MessageKind { kRequest, kEvent, kInternal };

// CatalogueRow<N>: the payload record and kind of type N; not defined for a
// number without a row, so a wrong number fails to compile.
template <int32_t Number>
struct CatalogueRow;

#define VEMBA_CATALOGUE_ROW(kind, number, payload_record) \
    template <>                                           \
    struct CatalogueRow<number> {                         \
        using Payload = payload_record;                   \
        static constexpr MessageKind kKind = kind;        \
    };
#define VEMBA_CATALOGUE_REQUEST_ROW(number, name, payload) \
    VEMBA_CATALOGUE_ROW(MessageKind::kRequest, number, payload)
#define VEMBA_CATALOGUE_EVENT_ROW(number, name, payload) \
    VEMBA_CATALOGUE_ROW(MessageKind::kEvent, number, payload)
#define VEMBA_CATALOGUE_INTERNAL_ROW(number, payload) \
    VEMBA_CATALOGUE_ROW(MessageKind::kInternal, number, payload)
VEMBA_REQUEST_TYPES(VEMBA_CATALOGUE_REQUEST_ROW)
VEMBA_EVENT_TYPES(VEMBA_CATALOGUE_EVENT_ROW)
VEMBA_INTERNAL_TYPES(VEMBA_CATALOGUE_INTERNAL_ROW)
#undef VEMBA_CATALOGUE_INTERNAL_ROW
#undef VEMBA_CATALOGUE_EVENT_ROW
#undef VEMBA_CATALOGUE_REQUEST_ROW
#undef VEMBA_CATALOGUE_ROW

template <int32_t Number>
using CataloguePayload = typename CatalogueRow<Number>::Payload;

// The message class of type N: CatalogueMessage<message::MAKE_CALL_TYPE>.
template <int32_t Number>
using CatalogueMessage = messaging::SerializableMessage<CataloguePayload<Number>, Number>;

// The payload of a message of type N, or null with a WARN line when its class
// carries another record (see messaging::payloadOf).
template <int32_t Number>
const CataloguePayload<Number>* payloadFor(
    const messaging::Message& message,
    messaging::SourceLocation where = messaging::SourceLocation::current()) {
    return messaging::payloadOf<CataloguePayload<Number>>(message, where);
}

// The numbers of the internal types, ascending.
inline constexpr int32_t kInternalTypes[] = {
#define VEMBA_CATALOGUE_NUMBER(number, payload) number,
    VEMBA_INTERNAL_TYPES(VEMBA_CATALOGUE_NUMBER)
#undef VEMBA_CATALOGUE_NUMBER
};

}  // namespace zindrok::xmpp
