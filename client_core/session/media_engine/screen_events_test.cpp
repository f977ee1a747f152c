// What the contact-search and video-mail screens show: their events, the
// account added from a search, the prepared invitations, and the lists with
// the callers named as the address book names them.
#include <gtest/gtest.h>

#include "client_core/session/account/country/country_codes.h"
#include "client_core/session/media_engine/screen_test_support.h"

namespace zindrok::media_engine_test {
namespace {

namespace message = xmpp::message;
namespace event = xmpp::event;

TEST_F(ScreenStatesTest, SyncedAddressBookOpensTheSearchWhereTheFaqOpensTheInvitations) {
    struct Case {
        std::vector<int32_t> road;
        const char* next;
    };
    const Case cases[] = {{{}, "ContactSearchMainState"},
                          {{30057}, "ContactSearchMainState"},
                          {{30091}, "ContactSearchMainState"},
                          {{30150}, "ContactSearchMainState"},
                          {{30057, 30071}, "InviteMainState"}};
    for (const Case& c : cases) {
        reach(c.road);
        info().setAddressBookSyncType(1);
        deliver(request(30049));
        EXPECT_EQ(currentName(), c.next) << c.road.size();
        deliver(request(30055));
    }
}

TEST_F(ScreenStatesTest, PhoneFormListsTheCountriesAndTheOwnOnlyWhenStored) {
    reach({30112});
    deliver(request(30105));
    const auto& bare = payloadAt<event::PHONENUMBER_CONTACT_SEARCH_TYPE>(ui_->messages(), 0);
    EXPECT_EQ(static_cast<size_t>(bare.country_codes_size()), countrycodes::getCountryCount());
    EXPECT_FALSE(bare.has_selected_country_code());
    const countrycodes::Country* first = countrycodes::getCountry(0);
    EXPECT_EQ(bare.country_codes(0).country_name(), first->name);
    EXPECT_EQ(bare.country_codes(0).country_code(), first->dial_code);
    EXPECT_EQ(bare.country_codes(0).country_id(), first->id);

    info().setCountryCode("33");
    info().setCountryCodeName("France");
    info().setCountryId("FR");
    ui_->clear();
    deliver(request(30049));
    deliver(request(30105));
    const auto& own = payloadAt<event::PHONENUMBER_CONTACT_SEARCH_TYPE>(ui_->messages(), 1);
    ASSERT_TRUE(own.has_selected_country_code());
    EXPECT_EQ(own.selected_country_code().country_code(), "33");
    EXPECT_EQ(own.selected_country_code().country_name(), "France");
    EXPECT_EQ(own.selected_country_code().country_id(), "FR");
}

TEST_F(ScreenStatesTest, ResultsShowTheFoundAccountAsEachFormNeedsIt) {
    reach({30112, 30104});
    deliver(request(10119));
    const auto& byEmail =
        payloadAt<event::EMAIL_CONTACT_SEARCH_RESULT_TYPE>(ui_->messages(), 0).contact();
    EXPECT_EQ(byEmail.first_name(), "Ann");
    EXPECT_EQ(byEmail.last_name(), "Lee");
    EXPECT_EQ(byEmail.email(), "ann@example.org");
    EXPECT_EQ(byEmail.account_id(), "ann.lee");
    EXPECT_FALSE(byEmail.has_phone_number());

    // Back to the choice, then the phone-number road.
    deliver(request(30110));
    deliver(request(30105));
    ui_->clear();
    deliver(request(10119));
    const auto& byPhone =
        payloadAt<event::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE>(ui_->messages(), 0).contact();
    EXPECT_EQ(byPhone.first_name(), "Ann");
    EXPECT_EQ(byPhone.account_id(), "ann.lee");
    EXPECT_FALSE(byPhone.has_email());
    EXPECT_EQ(byPhone.phone_number().subscriber_number(), "5550100");
    EXPECT_EQ(byPhone.phone_number().country_code().country_id(), "US");
    EXPECT_EQ(byPhone.phone_number().country_code().country_code(), "1");
    EXPECT_TRUE(byPhone.phone_number().country_code().has_country_name());
    EXPECT_EQ(byPhone.phone_number().country_code().country_name(), "");

    // The same account again after a return to the foreground.
    ui_->clear();
    deliver(make<message::PUT_APP_IN_FOREGROUND_TYPE>());
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE});
}

TEST_F(ScreenStatesTest, NobodyFoundPreparesAnInvitationWithWhatWasSearched) {
    util::GlobalConfig::getInstance()->getConfig()->set("invite_email.domain", "invite.vemba.test");
    reach({30112, 30104});
    deliver(request(10121));
    const auto& email = payloadAt<event::INVITE_EMAIL_COMPOSER_TYPE>(ui_->messages(), 0);
    ASSERT_EQ(email.invitees_size(), 1);
    EXPECT_EQ(email.invitees(0).text_3(), "ann@example.org");
    EXPECT_EQ(email.invitees(0).text_4(), "");
    EXPECT_EQ(email.text_5(), "Unable to find Vemba user.");
    // Nothing was sent: the prepared invitation has no id yet.
    EXPECT_EQ(email.text_3(), "@invite.vemba.test");
    EXPECT_EQ(firstOf(jingle_->messages(), message::SEND_INVITE_LIST_TYPE), nullptr);

    deliver(request(300531));
    deliver(request(30105));
    ui_->clear();
    deliver(request(10121));
    const auto& sms = payloadAt<event::INVITE_SMS_INSTRUCTION_TYPE>(ui_->messages(), 0);
    ASSERT_EQ(sms.contacts_size(), 1);
    EXPECT_EQ(sms.contacts(0).phone_number().subscriber_number(), "5550100");
    EXPECT_FALSE(sms.contacts(0).phone_number().has_country_code());
    EXPECT_FALSE(sms.contacts(0).has_email() || sms.contacts(0).has_first_name());
    EXPECT_EQ(sms.text_4(), "Unable to find Vemba user.");
}

TEST_F(ScreenStatesTest, AddingTheFoundAccountPutsItIntoTheContacts) {
    reach({30112, 30104, 10119});
    deliver(request(30094));
    EXPECT_EQ(currentName(), "LoginCompletedState");
    contacts::Contact added;
    ASSERT_TRUE(contacts::ContactManager::getInstance()->getContactByAccountId(added, "ann.lee"));
    EXPECT_EQ(added.getFirstName(), "Ann");
    EXPECT_EQ(added.getLastName(), "Lee");
    // The contact list follows, then the main screen.
    const std::vector<int32_t> types = ui_->types();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), event::UPDATE_VEMBA_USERS_TYPE);
    EXPECT_NE(std::find(types.begin(), types.end(), event::LOGIN_COMPLETED_TYPE), types.end());
}

class VideoMailScreenTest : public ScreenStatesTest {
  protected:
    // Two mails of Ann, whom the address book knows, and one of a stranger.
    void fillStore() {
        contacts::Contact ann;
        ann.setFirstName("Annie");
        ann.setLastName("Lee-Book");
        ann.setAccountId("ann.lee");
        ann.setContactId(-7);
        ann.addPhoneNumber(contacts::PhoneNumber("1", "555 0100", 2));
        ann.addPhoneNumber(contacts::PhoneNumber("1", "555 0101", 1));
        ann.addEmail("ann@example.org");
        ann.addEmail("ann@work.example");
        contacts::ContactManager::getInstance()->addContactFromSearch(ann);
        std::vector<videomail::PlayableVideoMailPtr> mails;
        for (const char* id : {"vm-1", "vm-2", "vm-3"}) {
            auto mail = std::make_shared<videomail::PlayableVideoMail>();
            mail->videoMailId = id;
            mail->url = std::string("http://list/") + id;
            const bool stranger = std::string(id) == "vm-3";
            mail->caller.setFirstName(stranger ? "CallerFN_3" : "CallerFN_1");
            mail->caller.setLastName("CallerLN");
            mail->caller.setAccountId(stranger ? "zed" : "ann.lee");
            if (!stranger) mail->caller.addEmail("caller@example.org");
            mail->duration = 12;
            mail->size = 3400;
            mail->timeCreated = 1765500000;
            mail->timeUploaded = 1765500060;
            mail->read = stranger;
            mail->available = !stranger;
            mails.push_back(mail);
        }
        videomail::VideoMailStore::getInstance()->playable()->ReplaceAll(mails, 9000, 1000);
        // The contact list the addition posted has arrived.
        ui_->sync();
    }
};

TEST_F(VideoMailScreenTest, ListNamesTheCallersTheAddressBookKnows) {
    reach({});
    deliver(request(30150));
    const auto& empty = payloadAt<event::DISPLAY_VIDEO_MAIL_TYPE>(ui_->messages(), 0);
    EXPECT_EQ(empty.entries_size(), 0);
    EXPECT_EQ(empty.mails_kind(), 0);
    EXPECT_EQ(empty.mails_state(), 0);
    fillStore();
    ui_->clear();
    deliver(request(10124));
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::UPDATE_VIDEO_MAIL_TYPE});
    const auto& list = payloadAt<event::UPDATE_VIDEO_MAIL_TYPE>(ui_->messages(), 0);
    EXPECT_EQ(list.value_2(), 9000);
    EXPECT_EQ(list.value_3(), 1000);
    ASSERT_EQ(list.entries_size(), 3);
    for (int i = 0; i < 2; ++i) {
        const auto& entry = list.entries(i);
        EXPECT_EQ(entry.text_2(), "http://list/vm-" + std::to_string(i + 1));
        EXPECT_EQ(entry.number_4(), 12u);
        EXPECT_EQ(entry.number_5(), 3400u);
        EXPECT_EQ(entry.value_6(), 1765500000u);
        EXPECT_EQ(entry.value_7(), 1765500060u);
        EXPECT_FALSE(entry.flag_8());
        EXPECT_TRUE(entry.flag_9());
        EXPECT_EQ(entry.sender().first_name(), "Annie");
        EXPECT_EQ(entry.sender().last_name(), "Lee-Book");
        EXPECT_EQ(entry.sender().account_id(), "ann.lee");
        EXPECT_EQ(entry.sender().device_contact_id(), -7);
        EXPECT_EQ(entry.sender().phone_number().subscriber_number(), "5550100");
        EXPECT_EQ(entry.sender().email(), "ann@example.org");
    }
    const auto& stranger = list.entries(2).sender();
    EXPECT_EQ(stranger.first_name(), "CallerFN_3");
    EXPECT_EQ(stranger.account_id(), "zed");
    EXPECT_FALSE(stranger.has_device_contact_id() || stranger.has_phone_number() ||
                 stranger.has_email());
}

TEST_F(VideoMailScreenTest, PausedPlayComesBackAsTheMailThenThePause) {
    fillStore();
    reach({30150});
    deliver(request(30180));
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::PLAY_VIDEO_MAIL_TYPE});
    const auto& played = payloadAt<event::PLAY_VIDEO_MAIL_TYPE>(ui_->messages(), 0).video_mail();
    EXPECT_EQ(played.video_mail_id(), "vm-1");
    EXPECT_FALSE(played.has_text_2());
    EXPECT_EQ(played.sender().first_name(), "CallerFN_1");
    EXPECT_EQ(played.sender().email(), "caller@example.org");
    EXPECT_FALSE(played.sender().has_device_contact_id());
    // The service stored the download address: the update notice gives it.
    auto mail = std::make_shared<videomail::PlayableVideoMail>();
    mail->videoMailId = "vm-1";
    mail->url = "http://download/vm-1";
    videomail::VideoMailStore::getInstance()->playable()->Replace(mail);
    ui_->clear();
    deliver(request(10124));
    EXPECT_EQ(payloadAt<event::START_PLAY_VIDEO_MAIL_TYPE>(ui_->messages(), 0).url(),
              "http://download/vm-1");
    deliver(request(30181));
    ui_->clear();
    deliver(make<message::PUT_APP_IN_FOREGROUND_TYPE>());
    EXPECT_EQ(ui_->types(), (std::vector<int32_t>{event::PLAY_VIDEO_MAIL_TYPE,
                                                  event::PAUSE_PLAY_VIDEO_MAIL_TYPE}));
    EXPECT_EQ(payloadAt<event::PAUSE_PLAY_VIDEO_MAIL_TYPE>(ui_->messages(), 1).video_mail_id(),
              "vm-1");
}

TEST_F(VideoMailScreenTest, PlayingAMailTheListDoesNotHoldShowsNothing) {
    reach({30150});
    deliver(request(30180));
    deliver(request(10124));
    EXPECT_EQ(currentName(), "PlayVideoMailState");
    EXPECT_TRUE(ui_->types().empty());
    EXPECT_TRUE(logged("video mail vm-1 is not in the list"));
}

TEST_F(VideoMailScreenTest, RecordingShowsItsRecipientsAndTheUploadNoticeTheFirstUpload) {
    reach({});
    deliver(request(30165));
    const auto& recording = payloadAt<event::RECORD_VIDEO_MAIL_TYPE>(ui_->messages(), 0);
    ASSERT_EQ(recording.recipients_size(), 2);
    EXPECT_EQ(recording.recipients(0).account_id(), "ann.lee");
    EXPECT_EQ(recording.recipients(1).account_id(), "bob.roe");
    deliver(request(301673));
    EXPECT_EQ(payloadAt<event::STOP_RECORDING_VIDEO_MAIL_TYPE>(ui_->messages(), 1).stop_reason(),
              3);
    EXPECT_EQ(currentName(), "LoginCompletedState");

    deliver(request(30165));
    deliver(request(30170));
    for (const char* id : {"vm-a", "vm-b"}) {
        auto upload = std::make_shared<videomail::UploadableVideoMail>();
        upload->videoMailId = id;
        upload->url = std::string("http://up/") + id;
        upload->uploadKey = id;
        videomail::VideoMailStore::getInstance()->uploadable()->Add(upload);
    }
    ui_->clear();
    deliver(request(10124));
    ASSERT_EQ(ui_->types(), std::vector<int32_t>{event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE});
    const auto& response = payloadAt<event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE>(ui_->messages(), 0);
    EXPECT_EQ(response.video_mail_id(), "vm-a");
    EXPECT_EQ(response.video_mail_url(), "http://up/vm-a");
    EXPECT_FALSE(response.has_code());
}

}  // namespace
}  // namespace zindrok::media_engine_test
