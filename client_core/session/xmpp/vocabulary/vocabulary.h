// The service's XMPP vocabulary: namespaces, element and attribute names and
// the fixed values of its stanzas, each defined once. Names are built when
// the process starts and only read afterwards, from any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "stack/xml/printer.h"
#include "stack/xml/qname.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp::vocab {

using stack::xml::QName;

// Namespaces (the stream and client ones are the XMPP core's).
inline constexpr std::string_view kNsService = "xmpp:iq:vemba:1";
using stack::xmpp::kNsClient;
inline constexpr std::string_view kNsSession = "http://www.google.com/session";
inline constexpr std::string_view kNsPhone = "http://www.google.com/session/phone";
inline constexpr std::string_view kNsVideo = "http://www.vemba.com/video";
inline constexpr std::string_view kNsTransport = "http://www.vemba.com/transport";
inline constexpr std::string_view kNsExtendedConfig = "http://www.vemba.com/extendedcfg";
using stack::xmpp::kNsStream;
inline constexpr std::string_view kNsRoster = "jabber:iq:roster";

// The prefixes outgoing stanzas are written against: the stream engine's
// ("stream" for the stream namespace, "jabber:client" as the default one).
const std::vector<stack::xml::PrefixBinding>& StanzaPrefixes();

// Stanzas of the client namespace.
using stack::xmpp::qn::kError;
using stack::xmpp::qn::kIq;
using stack::xmpp::qn::kMessage;
using stack::xmpp::qn::kPresence;

// Elements of the service namespace.
inline const QName kServiceVembaRegistration{kNsService, "vemba_registration"};
inline const QName kServiceVembaValidation{kNsService, "vemba_validation"};
inline const QName kServiceAccountValidation{kNsService, "account_validation"};
inline const QName kServiceFilterAccount{kNsService, "filter_account"};
inline const QName kServiceIsocc{kNsService, "isocc"};
inline const QName kServiceZippedContactList{kNsService, "zipped_contact_list"};
inline const QName kServiceAddressBookSync{kNsService, "address_book_sync"};
inline const QName kServiceContacts{kNsService, "contacts"};
inline const QName kServiceDeviceToken{kNsService, "device_token"};
inline const QName kServiceVembaLinkingStatus{kNsService, "vemba_linking_status"};
inline const QName kServiceContact{kNsService, "contact"};
inline const QName kServiceEmail{kNsService, "email"};
inline const QName kServicePhoneNumber{kNsService, "phone_number"};
inline const QName kServiceCapabilities{kNsService, "capabilities"};
inline const QName kServiceCapability{kNsService, "capability"};
inline const QName kServiceSignature{kNsService, "signature"};
inline const QName kServiceVersion{kNsService, "version"};
inline const QName kServiceCta{kNsService, "cta"};
inline const QName kServiceContactSearch{kNsService, "contact_search"};
inline const QName kServiceStatus{kNsService, "status"};
inline const QName kServiceMsg{kNsService, "msg"};
inline const QName kServiceAccountInfo{kNsService, "account_info"};
inline const QName kServiceContactAddition{kNsService, "contact_addition"};
inline const QName kServiceFilterContactByAccountId{kNsService, "filter_contact_by_account_id"};
inline const QName kServiceSendValidationCode{kNsService, "send_validation_code"};
inline const QName kServiceValidatedDevice{kNsService, "validated_device"};
inline const QName kServiceDeliveryMethod{kNsService, "delivery_method"};
inline const QName kServiceVembaInvite{kNsService, "vemba_invite"};
inline const QName kServiceCorrelationtoken{kNsService, "correlationtoken"};
inline const QName kServiceInvitee{kNsService, "invitee"};
inline const QName kServiceMessage{kNsService, "message"};
inline const QName kServiceCallLog{kNsService, "call_log"};
inline const QName kServiceCall{kNsService, "call"};
inline const QName kServiceUnreadMissedCallNumber{kNsService, "unread_missed_call_number"};
inline const QName kServiceNumber{kNsService, "number"};
inline const QName kServiceTurnserver{kNsService, "turnserver"};
inline const QName kServiceDynamicCfg{kNsService, "dynamic_cfg"};
inline const QName kServiceAudioConfig{kNsService, "audio_config"};
inline const QName kServiceExtendedconfig{kNsService, "extendedconfig"};
inline const QName kServiceStats{kNsService, "stats"};
inline const QName kServiceItem{kNsService, "item"};
inline const QName kServiceOobNotification{kNsService, "oob_notification"};
inline const QName kServiceRecipient{kNsService, "recipient"};
inline const QName kServiceVembaCallTerminate{kNsService, "vemba_call_terminate"};

// Elements without a namespace (different names from the service ones).
inline const QName kPlainContact{"", "contact"};
inline const QName kPlainEmail{"", "email"};
inline const QName kPlainPhoneNumber{"", "phone_number"};
inline const QName kPlainContactList{"", "contact_list"};
inline const QName kPlainOptions{"", "options"};
inline const QName kPlainVembaDevice{"", "vemba_device"};
inline const QName kPlainPlatform{"", "platform"};
inline const QName kPlainPayload{"", "payload"};
inline const QName kPlainCfSummary{"", "cf_summary"};
inline const QName kPlainTimestamp{"", "timestamp"};

// Unqualified attributes.
inline const QName kAttrFirstName{"", "first_name"};
inline const QName kAttrLastName{"", "last_name"};
inline const QName kAttrCountryCode{"", "country_code"};
inline const QName kAttrSubscriberNumber{"", "subscriber_number"};
inline const QName kAttrPrimarySubscriberNumber{"", "primary_subscriber_number"};
inline const QName kAttrPrimaryEmail{"", "primary_email"};
inline const QName kAttrHash{"", "hash"};
inline const QName kAttrLocale{"", "locale"};
inline const QName kAttrDevice{"", "device"};
inline const QName kAttrDeviceId{"", "device_id"};
inline const QName kAttrDeviceToken{"", "device_token"};
inline const QName kAttrDeviceTokenType{"", "device_token_type"};
inline const QName kAttrDeviceTokenVersion{"", "device_token_version"};
inline const QName kAttrPlatform{"", "platform"};
inline const QName kAttrClientVersion{"", "client_version"};
inline const QName kAttrClientOsVersion{"", "client_os_version"};
inline const QName kAttrValidationCode{"", "validation_code"};
inline const QName kAttrLinkAccounts{"", "link_accounts"};
inline const QName kAttrStoreAddressBook{"", "store_address_book"};
using stack::xmpp::qn::kAttrType;
using stack::xmpp::qn::kAttrVersion;
inline const QName kAttrReason{"", "reason"};
inline const QName kAttrAccountId{"", "account_id"};
inline const QName kAttrAccountStatus{"", "account_status"};
inline const QName kAttrAccountStatusTitle{"", "account_status_title"};
inline const QName kAttrAccountStatusMessage{"", "account_status_message"};
inline const QName kAttrClient{"", "client"};
inline const QName kAttrCallKey{"", "call_key"};
inline const QName kAttrCallUrl{"", "call_url"};
inline const QName kAttrRegistrationState{"", "registration_state"};
inline const QName kAttrTurnauth{"", "turnauth"};
inline const QName kAttrTurnserver{"", "turnserver"};
inline const QName kAttrAction{"", "action"};
inline const QName kAttrMessage{"", "message"};
inline const QName kAttrTimestamp{"", "timestamp"};
using stack::xmpp::qn::kAttrCode;
inline const QName kAttrCountry{"", "country"};
inline const QName kAttrCountryId{"", "country_id"};
inline const QName kAttrEmail{"", "email"};
inline const QName kAttrSessionId{"", "session_id"};
inline const QName kAttrChunkSeqNumber{"", "chunk_seq_number"};
inline const QName kAttrMultiGroup{"", "multi_group"};
inline const QName kAttrMoreGroup{"", "more_group"};
inline const QName kAttrZippedContent{"", "zipped_content"};
inline const QName kAttrTotal{"", "total"};
inline const QName kAttrVemba{"", "vemba"};
inline const QName kAttrOffset{"", "offset"};
inline const QName kAttrRequestId{"", "request_id"};
inline const QName kAttrNextOffset{"", "next_offset"};
inline const QName kAttrStatus{"", "status"};
inline const QName kAttrLang{"", "lang"};
inline const QName kAttrFirstname{"", "firstname"};
inline const QName kAttrLastname{"", "lastname"};
inline const QName kAttrSubject{"", "subject"};
inline const QName kAttrLength{"", "length"};
inline const QName kAttrClearBadge{"", "clear_badge"};
inline const QName kAttrSuccess{"", "success"};
inline const QName kAttrPeerid{"", "peerid"};
inline const QName kAttrAccountid{"", "accountid"};
inline const QName kAttrDisplayName{"", "display_name"};
inline const QName kAttrPhone{"", "phone"};
inline const QName kAttrCallType{"", "call_type"};
inline const QName kAttrStarttime{"", "starttime"};
inline const QName kAttrDuration{"", "duration"};
inline const QName kAttrCallid{"", "callid"};
inline const QName kAttrCaller{"", "caller"};
inline const QName kAttrCallerId{"", "caller_id"};
inline const QName kAttrCalleeId{"", "callee_id"};
inline const QName kAttrCallCfg{"", "call_cfg"};
inline const QName kAttrItems{"", "items"};
inline const QName kAttrEchoAlgo{"", "echo_algo"};
inline const QName kAttrEchoTail{"", "echo_tail"};
inline const QName kAttrVolumeAmp{"", "volume_amp"};
inline const QName kAttrNeedNormalization{"", "need_normalization"};
inline const QName kAttrAudioSource{"", "audio_source"};
inline const QName kAttrBulkDelay{"", "bulk_delay"};
inline const QName kAttrEndpoint{"", "endpoint"};
inline const QName kAttrName{"", "name"};
inline const QName kAttrCallee{"", "callee"};
inline const QName kAttrUniqueid{"", "uniqueid"};
inline const QName kAttrCallFrom{"", "call_from"};
inline const QName kAttrCallTo{"", "call_to"};
inline const QName kAttrCallId{"", "call_id"};
// The longest call id taken from a peer: the programs' own are decimal
// numbers of at most seven digits, and a stranger's longer one would only
// swell the call's statistics lines, logs and call log.
inline constexpr size_t kLongestPeerCallId = 64;
inline const QName kAttrCancelPush{"", "cancel_push"};
inline const QName kAttrVembaVersion{"", "vemba_version"};
inline const QName kAttrNetworktype{"", "networktype"};
inline const QName kAttrInitiator{"", "initiator"};
inline const QName kAttrIdentification{"", "identification"};
using stack::xmpp::qn::kAttrId;
inline const QName kAttrClockrate{"", "clockrate"};
inline const QName kAttrBitrate{"", "bitrate"};
inline const QName kAttrChannels{"", "channels"};

// Session-layer vocabulary.
inline const QName kSessionSession{kNsSession, "session"};
inline const QName kSessionTarget{kNsSession, "target"};
inline const QName kSessionCookie{kNsSession, "cookie"};
inline const QName kSessionRegarding{kNsSession, "regarding"};
inline const QName kPhoneDescription{kNsPhone, "description"};
inline const QName kPhonePayloadType{kNsPhone, "payload-type"};
inline const QName kVideoDescription{kNsVideo, "video-description"};
// The video description's attributes are qualified by the video namespace.
inline const QName kVideoAttrAction{kNsVideo, "action"};
inline const QName kVideoAttrCodecs{kNsVideo, "codecs"};
inline const QName kVideoAttrSender{kNsVideo, "sender"};
inline const QName kTransportTransport{kNsTransport, "transport"};
inline const QName kTransportAttrCandidates{kNsTransport, "candidates"};
inline const QName kExtendedConfig{kNsExtendedConfig, "extendedconfig"};

// Registration states (type of a registration reply).
inline constexpr std::string_view kRegistrationNone = "none";
inline constexpr std::string_view kRegistrationRequired = "required";
inline constexpr std::string_view kRegistrationCodeRequired = "code_required";
inline constexpr std::string_view kRegistrationCodeRequiredDevice = "code_required_device";
inline constexpr std::string_view kRegistrationAccepted = "accepted";
inline constexpr std::string_view kRegistrationFailed = "failed";
inline constexpr std::string_view kRegistrationRateLimited = "rateLimited";

// Validation-code delivery (body of delivery_method), for kinds 0 to 4.
inline constexpr std::string_view kDeliveryMethods[] = {"SMS", "VEMBA_PUSH", "APPLE_PUSH",
                                                        "GOOGLE_PUSH", "ANY"};
// Send-validation-code results.
inline constexpr std::string_view kSendCodeOk = "ok";
inline constexpr std::string_view kSendCodeRateLimited = "rateLimited";
// Invitation delivery (type of vemba_invite), for kinds 0 to 2.
inline constexpr std::string_view kInviteDeliveries[] = {"sms", "email", "server_delivery"};
// Unread missed-call request types.
inline constexpr std::string_view kMissedCallQuery = "query";
inline constexpr std::string_view kMissedCallClear = "clear";
// Call-log delete request types.
inline constexpr std::string_view kCallLogClear = "clear";
inline constexpr std::string_view kCallLogDeleteAndQuery = "delete_and_query";
// Address-book linking (type of a sync reply).
inline constexpr std::string_view kAddressBookLinked = "linked";
inline constexpr std::string_view kAddressBookStandalone = "standalone";
// Client capabilities, in the order they are written.
inline constexpr std::string_view kCapabilities[] = {"modalmessage", "clearbadgemessage"};

// Message-bus endpoint names.
inline constexpr std::string_view kEndpoints[] = {
    "", "all", "jingle", "gui", "unit_test", "ui", "testing_client", "testing_server"};

}  // namespace zindrok::xmpp::vocab
