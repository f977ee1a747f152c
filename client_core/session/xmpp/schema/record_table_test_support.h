// Test table: the 93 session records in declaration order, each with its
// required fields as the record descriptions give them.
//
// Required fields are written as "<number><kind>": h a complete `Base` header,
// s a string, v a varint 1 (valid for every enum of the schema), b an empty
// sub-record, E a complete `VideoMailEntry`.
#pragma once

#include <google/protobuf/message_lite.h>

#include <memory>

#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::xmpp::testing {

struct RecordInfo {
    const char* name;
    std::unique_ptr<google::protobuf::MessageLite> (*make)();
    const google::protobuf::MessageLite& (*defaultInstance)();
    const char* required;
};

template <class T>
std::unique_ptr<google::protobuf::MessageLite> makeRecord() {
    return std::make_unique<T>();
}

template <class T>
const google::protobuf::MessageLite& defaultRecord() {
    return T::default_instance();
}

#define VEMBA_RECORD(Name, required) \
    { #Name, &makeRecord < Name>, &defaultRecord < Name>, required }

inline const RecordInfo kRecords[] = {
    VEMBA_RECORD(Base, "1v 2v"),
    VEMBA_RECORD(TriggerContacts, "1h"),
    VEMBA_RECORD(ErrorPayload, "1h 2s 3v"),
    VEMBA_RECORD(StateChangedPayload, "1h 2s"),
    VEMBA_RECORD(OptionalPayload, "1h"),
    VEMBA_RECORD(LoginPayload, "1h"),
    VEMBA_RECORD(LogoutPayload, "1h"),
    VEMBA_RECORD(LoginCallPayload, "1h 3s"),
    VEMBA_RECORD(Buddy, "1s 2s 3s 4s"),
    VEMBA_RECORD(BuddiesList, ""),
    VEMBA_RECORD(ReceiveBuddyListPayload, "1h 2b"),
    VEMBA_RECORD(MediaSessionPayload, "1h 2s"),
    VEMBA_RECORD(TerminatedMediaPyaload, "1h 2s 3s 4v 5v"),
    VEMBA_RECORD(VembaDeviceTokenPayload, "1h 2s 3v"),
    VEMBA_RECORD(TestPayload, "1h 2s 3v"),
    VEMBA_RECORD(TimeoutPayload, "1h"),
    VEMBA_RECORD(AudioControlPayload, "1h"),
    VEMBA_RECORD(AudioModePayload, "1h 4v"),
    VEMBA_RECORD(VideoModePayload, "1h"),
    VEMBA_RECORD(Invitee, "3s 4s"),
    VEMBA_RECORD(InvitePayload, "1h 2s"),
    VEMBA_RECORD(InviteOptionsPayload, "1h"),
    VEMBA_RECORD(InviteEmailSelectionPayload, "1h"),
    VEMBA_RECORD(InviteContactsSelectedPayload, "1h"),
    VEMBA_RECORD(InviteEmailComposerPayload, "1h 3s"),
    VEMBA_RECORD(InviteSendPayload, "1h"),
    VEMBA_RECORD(P2PCandidatesPayload, "1h"),
    VEMBA_RECORD(CountryCode, "1s 2s 3s"),
    VEMBA_RECORD(PhoneNumber, ""),
    VEMBA_RECORD(Contact, ""),
    VEMBA_RECORD(OperationalAlert, ""),
    VEMBA_RECORD(RegisterUserPayload, "1h 2v"),
    VEMBA_RECORD(ContactsPayload, "1h"),
    VEMBA_RECORD(LoginCompletedPayload, "1h 2v"),
    VEMBA_RECORD(CountryCodePayload, "1h"),
    VEMBA_RECORD(CountryCodesPayload, "1h"),
    VEMBA_RECORD(PersistentContact, "1s 2s 3s 4s"),
    VEMBA_RECORD(PersistentContactList, ""),
    VEMBA_RECORD(InviteSMSSelectedPayload, "1h"),
    VEMBA_RECORD(SwitchCameraPayload, "1h 2s"),
    VEMBA_RECORD(UpdateRequiredPayload, "1h 2s 3s"),
    VEMBA_RECORD(BandwidthPayload, "1h"),
    VEMBA_RECORD(InCallAlertPayload, "1h"),
    VEMBA_RECORD(RequestPhoneFormattingPayload, "1h 2s"),
    VEMBA_RECORD(PhoneFormattedPayload, "1h 2s"),
    VEMBA_RECORD(StanzaTimeoutPayload, "1h 2s 3s 4s"),
    VEMBA_RECORD(GetDynamicConfigMessagePayload, "1h 3v"),
    VEMBA_RECORD(ValidationResultPayload, "1h 2v 3s"),
    VEMBA_RECORD(DisplaySettingsPayload, "1h"),
    VEMBA_RECORD(UpdateAlertsPayload, "1h"),
    VEMBA_RECORD(ControlAnimationPayload, "1h"),
    VEMBA_RECORD(PutAppInForegroundPayload, "1h 2v"),
    VEMBA_RECORD(FilteredContactsUpdatePayload, "1h"),
    VEMBA_RECORD(BackgroundPayload, "1h"),
    VEMBA_RECORD(CallEntry, ""),
    VEMBA_RECORD(CallEntriesPayload, "1h 2v 3v"),
    VEMBA_RECORD(DeleteCallEntriesPayload, "1h"),
    VEMBA_RECORD(CallEntryList, ""),
    VEMBA_RECORD(PushNotificationPayload, "1h 2s 3s 4s 5v"),
    VEMBA_RECORD(AddressBookNextSyncRequestPayload, "1h 2v 3v 4v"),
    VEMBA_RECORD(ContactItemPhoneNumber, "1s 2s 3v"),
    VEMBA_RECORD(ContactItem, "1s 2s 3s 6v 7v"),
    VEMBA_RECORD(NotificationMessagePayload, "1h"),
    VEMBA_RECORD(ContactStore, ""),
    VEMBA_RECORD(ContactSearchPayload, "1h"),
    VEMBA_RECORD(ContactSearchResultPayload, "1h 2b"),
    VEMBA_RECORD(ContactSearchSwitchTypePayload, "1h 2v"),
    VEMBA_RECORD(ValidationCodeRequiredPayload, "1h 2v"),
    VEMBA_RECORD(ValidationCodePayload, "1h 2s"),
    VEMBA_RECORD(OtherRegisteredDevicePayload, "1h 2v"),
    VEMBA_RECORD(ContactVembaCustomerSupportPayload, "1h 2s"),
    VEMBA_RECORD(ShakeModePayload, "1h 2v"),
    VEMBA_RECORD(ValidationCodeDeliveryPayload, "1h 2v"),
    VEMBA_RECORD(RequestCallLogPayload, "1h"),
    VEMBA_RECORD(AppLogEntry, "1v 2s"),
    VEMBA_RECORD(AppLogEntriesPayload, "1h"),
    VEMBA_RECORD(UnreadMissedCallNumberPayload, "1h 2v 3v"),
    VEMBA_RECORD(ReqLinkingStatusPayload, "1h 2s 3s"),
    VEMBA_RECORD(ReplyLinkingStatusPayload, "1h 2s"),
    VEMBA_RECORD(VideoMailEntry, "1s 3b 4v 5v 6v 7v"),
    VEMBA_RECORD(VideoMailsPayload, "1h 2v 3v 4v 5v"),
    VEMBA_RECORD(DeleteVideoMailPayload, "1h 2v"),
    VEMBA_RECORD(LeaveVideoMailPayload, "1h"),
    VEMBA_RECORD(RecordVideoMailPayload, "1h"),
    VEMBA_RECORD(StopRecordingVideoMailPayload, "1h 2v"),
    VEMBA_RECORD(UploadVideoMailPayload, "1h 2s 3v 4v 5v 7s"),
    VEMBA_RECORD(UploadVideoMailProgressPayload, "1h 2s 3v 4v"),
    VEMBA_RECORD(UploadVideoMailResponsePayload, "1h 2s 3s"),
    VEMBA_RECORD(ForwardVideoMailPayload, "1h 2s"),
    VEMBA_RECORD(VideoMailIdPayload, "1h 2s"),
    VEMBA_RECORD(PlayVideoMailPayload, "1h 2E"),
    VEMBA_RECORD(VideoMailDownloadURLPayload, "1h 2s"),
    VEMBA_RECORD(VideoMailErrorPayload, "1h 2v"),
};

#undef VEMBA_RECORD

}  // namespace zindrok::xmpp::testing
