// Every concrete state class of the catalogue, built: its name text and
// number are the catalogue's, so every row of the tables leads to a real
// state.
#include "client_core/session/media_engine/state_catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "client_core/session/media_engine/call_ending_states.h"
#include "client_core/session/media_engine/call_progress_states.h"
#include "client_core/session/media_engine/call_setup_states.h"
#include "client_core/session/media_engine/contact_search_states.h"
#include "client_core/session/media_engine/invitation_states.h"
#include "client_core/session/media_engine/login_notification_states.h"
#include "client_core/session/media_engine/push_notification_states.h"
#include "client_core/session/media_engine/registration_states.h"
#include "client_core/session/media_engine/screen_states.h"
#include "client_core/session/media_engine/screen_test_support.h"
#include "client_core/session/media_engine/ui_init_state.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/media_engine/ui_login_state.h"
#include "client_core/session/media_engine/ui_update_required_state.h"
#include "client_core/session/media_engine/video_mail_states.h"

namespace zindrok::media_engine_test {
namespace {

using namespace xmpp;
using Maker = std::function<UIStatePtr()>;

template <class State, class... Args>
Maker maker(Args... args) {
    return [=] { return std::make_shared<State>(args...); };
}

const std::map<std::string, Maker>& makers() {
    static const std::map<std::string, Maker> all = {
        {"UIInitState", maker<UIInitState>()},
        {"UIUpdateRequiredState", maker<UIUpdateRequiredState>()},
        {"UILoginNotificationState", maker<UILoginNotificationState>()},
        {"UILoginNotificationUserAcceptedState", maker<UILoginNotificationUserAcceptedState>()},
        {"UILoginState", maker<UILoginState>()},
        {"UIMakePremiumCallState", maker<UIMakePremiumCallState>()},
        {"UILoginCompletedState", maker<UILoginCompletedState>()},
        {"UISetPersonalInfoState", maker<UISetPersonalInfoState>()},
        {"UIProcessPushNotificationState", maker<UIProcessPushNotificationState>(AnnouncedCall{})},
        {"UIProcessPushNotificationUserAcceptedState",
         maker<UIProcessPushNotificationUserAcceptedState>(AnnouncedCall{})},
        {"UISendCallInvitationState", maker<UISendCallInvitationState>()},
        {"UICallReceivedState", maker<UICallReceivedState>()},
        {"UISendCallAcceptedState", maker<UISendCallAcceptedState>()},
        {"UICallAcceptedState", maker<UICallAcceptedState>()},
        {"UIAudioInInitializationState", maker<UIAudioInInitializationState>()},
        {"UIAudioInProgressState", maker<UIAudioInProgressState>()},
        {"UIAudioVideoInProgressState", maker<UIAudioVideoInProgressState>()},
        {"UIAudio2WayVideoInProgressState", maker<UIAudio2WayVideoInProgressState>()},
        {"UICallDisconnectingState", maker<UICallDisconnectingState>()},
        {"UIMissedCallState", maker<UIMissedCallState>()},
        {"UICallErrorState", maker<UICallErrorState>()},
        {"UIRegisterUserState", maker<UIRegisterUserState>()},
        {"UIChannelReadyState", maker<UIChannelReadyState>()},
        {"UIVSessionEstablishedState", maker<UIVSessionEstablishedState>()},
        {"UIInviteMainState", maker<UIInviteMainState>()},
        {"UIInviteEmailSelectionState",
         maker<UIInviteEmailSelectionState>(contacts::SelectableContactListPtr())},
        {"UISettingsState", maker<UISettingsState>()},
        {"UIInviteEmailComposerState",
         maker<UIInviteEmailComposerState>(contacts::SelectableContactListPtr(), 0)},
        {"UIInviteSMSSelectionState", maker<UIInviteSMSSelectionState>()},
        {"UIInviteSMSInstructionState", maker<UIInviteSMSInstructionState>(0)},
        {"UIDisplayFAQState", maker<UIDisplayFAQState>()},
        {"UIInviteContactState", maker<UIInviteContactState>(Contact())},
        {"UICallLogState", maker<UICallLogState>()},
        {"UIContactSearchMainState", maker<UIContactSearchMainState>()},
        {"UIContactSearchByPhoneNumberState", maker<UIContactSearchByPhoneNumberState>()},
        {"UIContactSearchByEmailState", maker<UIContactSearchByEmailState>()},
        {"UIContactSearchEmailResultState", maker<UIContactSearchEmailResultState>()},
        {"UIContactSearchPhoneNumberResultState", maker<UIContactSearchPhoneNumberResultState>()},
        {"UIRegistrationRequiredState", maker<UIRegistrationRequiredState>(UIStatePtr())},
        {"UIRegistrationCodeRequiredState",
         maker<UIRegistrationCodeRequiredState>(UIStatePtr(), 0)},
        {"UIRegistrationCodeRequiredAccountVerificationState",
         maker<UIRegistrationCodeRequiredAccountVerificationState>(UIStatePtr(), false)},
        {"UIRegistrationCodeInputState", maker<UIRegistrationCodeInputState>(false)},
        {"UIRegistrationCodeReinputState", maker<UIRegistrationCodeReinputState>(false)},
        {"UIRegisterUserLinkAccountsState", maker<UIRegisterUserLinkAccountsState>()},
        {"UIDisplayAppLogState", maker<UIDisplayAppLogState>()},
        {"UIVideoMailState", maker<UIVideoMailState>()},
        {"UIPlayVideoMailState", maker<UIPlayVideoMailState>(std::string("vm"))},
        {"UIRecordVideoMailState", maker<UIRecordVideoMailState>(std::vector<Contact>())},
        {"UISendVideoMailState", maker<UISendVideoMailState>()},
    };
    return all;
}

TEST_F(ScreenStatesTest, EveryConcreteStateClassCarriesItsCatalogueNameAndNumber) {
    size_t built = 0;
    onEngine([&] {
        for (const StateClassRow& row : stateClasses()) {
            if (row.id < 0) continue;  // abstract
            const std::string className(row.className);
            auto maker = makers().find(className);
            if (maker == makers().end()) {
                ADD_FAILURE() << className << " is not built";
                continue;
            }
            UIStatePtr state = maker->second();
            EXPECT_EQ(state->getName(), row.name) << className;
            EXPECT_EQ(state->id(), row.id) << className;
            ++built;
        }
    });
    EXPECT_EQ(built, makers().size());
    EXPECT_EQ(built, 49u);
}

}  // namespace
}  // namespace zindrok::media_engine_test
