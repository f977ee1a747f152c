// Every application state class with its name text and number, in one table.
// Abstract bases have no number (-1) and no name: their subclasses pass both.
// No class has the numbers 10, 16, 18, 25, 34, 36, 37, 54 or 56.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zindrok::xmpp {

struct StateClassRow {
    std::string_view className;
    std::string_view name;
    int32_t id;
};

// The numbers the states in this folder use.
namespace state_id {
inline constexpr int32_t kInit = 0;
inline constexpr int32_t kUpdateRequired = 1;
inline constexpr int32_t kLoginNotification = 2;
inline constexpr int32_t kLoginNotificationUserAccepted = 3;
inline constexpr int32_t kLogin = 4;
inline constexpr int32_t kMakePremiumCall = 5;
inline constexpr int32_t kLoginCompleted = 6;
inline constexpr int32_t kSetPersonalInfo = 7;
inline constexpr int32_t kProcessPushNotification = 8;
inline constexpr int32_t kProcessPushNotificationUserAccepted = 9;
inline constexpr int32_t kSendCallInvitation = 11;
inline constexpr int32_t kCallReceived = 12;
inline constexpr int32_t kSendCallAccepted = 13;
inline constexpr int32_t kCallAccepted = 14;
inline constexpr int32_t kAudioInInitialization = 15;
inline constexpr int32_t kAudioInProgress = 17;
inline constexpr int32_t kAudioVideoInProgress = 19;
inline constexpr int32_t kAudio2WayVideoInProgress = 20;
inline constexpr int32_t kCallDisconnecting = 21;
inline constexpr int32_t kMissedCall = 22;
inline constexpr int32_t kCallError = 23;
inline constexpr int32_t kRegisterUser = 24;
inline constexpr int32_t kChannelReady = 26;
inline constexpr int32_t kVSessionEstablished = 27;
inline constexpr int32_t kInviteMain = 28;
inline constexpr int32_t kInviteEmailSelection = 29;
inline constexpr int32_t kSettings = 30;
inline constexpr int32_t kInviteEmailComposer = 31;
inline constexpr int32_t kInviteSMSSelection = 32;
inline constexpr int32_t kInviteSMSInstruction = 33;
inline constexpr int32_t kDisplayFAQ = 35;
inline constexpr int32_t kInviteContact = 38;
inline constexpr int32_t kCallLog = 39;
inline constexpr int32_t kContactSearchMain = 40;
inline constexpr int32_t kContactSearchByPhoneNumber = 41;
inline constexpr int32_t kContactSearchByEmail = 42;
inline constexpr int32_t kContactSearchEmailResult = 43;
inline constexpr int32_t kContactSearchPhoneNumberResult = 44;
inline constexpr int32_t kRegistrationRequired = 45;
inline constexpr int32_t kRegistrationCodeRequired = 46;
inline constexpr int32_t kRegistrationCodeRequiredAccountVerification = 47;
inline constexpr int32_t kRegistrationCodeInput = 48;
inline constexpr int32_t kRegistrationCodeReinput = 49;
inline constexpr int32_t kRegisterUserLinkAccounts = 50;
inline constexpr int32_t kDisplayAppLog = 51;
inline constexpr int32_t kVideoMail = 52;
inline constexpr int32_t kPlayVideoMail = 53;
inline constexpr int32_t kRecordVideoMail = 55;
inline constexpr int32_t kSendVideoMail = 57;
}  // namespace state_id

std::span<const StateClassRow> stateClasses();
// The name text of a state number; "" for a number no class has.
std::string_view stateName(int32_t id);

}  // namespace zindrok::xmpp
