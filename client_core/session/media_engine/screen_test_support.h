// The requests and notices the screen tests hand to the media engine, by
// number. A few numbers carry a variant in an extra last digit: 301130 and
// 301131 (search type 0 and 1), 301671 and 301673 (stop reason 1 and 3),
// 300530 and 300531 (send flag false and true).
#pragma once

#include "client_core/session/call_store/call_store.h"
#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/video_mail/video_mail_store.h"
#include "client_core/session/xmpp/catalogue/media_engine_message_factory.h"

namespace zindrok::media_engine_test {

template <int32_t Type>
const auto& payloadAt(const std::vector<messaging::MsgPtr>& messages, size_t index) {
    const auto* payload = xmpp::payloadFor<Type>(*messages.at(index));
    EXPECT_NE(payload, nullptr);
    return payload != nullptr ? *payload : xmpp::CataloguePayload<Type>::default_instance();
}

// The first message of that type, or null.
inline messaging::MsgPtr firstOf(const std::vector<messaging::MsgPtr>& messages, int32_t type) {
    for (const auto& message : messages) {
        if (message->type() == type) return message;
    }
    return nullptr;
}

// What the contact search finds: Ann, with an e-mail address and a number.
inline void fillFound(xmpp::Contact* contact) {
    contact->set_first_name("Ann");
    contact->set_last_name("Lee");
    contact->set_account_id("ann.lee");
    contact->set_email("ann@example.org");
    xmpp::PhoneNumber* phone = contact->mutable_phone_number();
    phone->set_subscriber_number("5550100");
    phone->mutable_country_code()->set_country_id("US");
    phone->mutable_country_code()->set_country_code("1");
    phone->mutable_country_code()->set_country_name("United States");
}

inline messaging::MsgPtr request(int32_t type) {
    namespace message = xmpp::message;
    switch (type) {
        case 30007: {
            auto m = make<message::MAKE_CALL_TYPE>();
            m->mutable_payload()->set_account_id("ann@vemba.test");
            return m;
        }
        case 30061: {
            auto m = make<message::INVITE_EMAIL_COMPOSER_TYPE>();
            xmpp::Invitee* invitee = m->mutable_payload()->add_invitees();
            invitee->set_text_3("bob@example.org");
            invitee->set_text_4("");
            m->mutable_payload()->set_text_4("Join me");
            return m;
        }
        case 30067: {
            auto m = make<message::INVITE_SMS_SELECTED_TYPE>();
            m->mutable_payload()->add_contacts()->mutable_phone_number()->set_subscriber_number(
                "5550199");
            return m;
        }
        case 30084: {
            auto m = make<message::REQUEST_PHONE_FORMATTING>();
            m->mutable_payload()->set_phone_number("5550100");
            m->mutable_payload()->set_country_code("1");
            return m;
        }
        case 30090: {
            auto m = make<message::INVITE_CONTACT_TYPE>();
            xmpp::Contact* picked = m->mutable_payload()->add_contacts();
            picked->set_first_name("Nobody");
            picked->set_device_contact_id(999);
            return m;
        }
        case 30094: {
            auto m = make<message::ADD_CONTACT_REQUEST_TYPE>();
            fillFound(m->mutable_payload()->mutable_contact());
            return m;
        }
        case 30165: {
            auto m = make<message::LEAVE_VIDEO_MAIL_TYPE>();
            m->mutable_payload()->add_recipients()->set_account_id("ann.lee");
            m->mutable_payload()->add_recipients()->set_account_id("bob.roe");
            return m;
        }
        case 30170: {
            auto m = make<message::UPLOAD_VIDEO_MAIL_TYPE>();
            m->mutable_payload()->set_text_2("video/mp4");
            m->mutable_payload()->set_value_3(1000);
            m->mutable_payload()->set_number_4(12);
            return m;
        }
        case 30180:
        case 30181:
        case 30182: {
            auto m = std::make_shared<xmpp::CatalogueMessage<message::PLAY_VIDEO_MAIL_TYPE>>(0);
            m->mutable_payload()->set_video_mail_id("vm-1");
            if (type == 30180) return m;
            if (type == 30181) {
                auto pause = make<message::PAUSE_PLAY_VIDEO_MAIL_TYPE>();
                pause->mutable_payload()->set_video_mail_id("vm-1");
                return pause;
            }
            auto finish = make<message::FINISH_PLAY_VIDEO_MAIL_TYPE>();
            finish->mutable_payload()->set_video_mail_id("vm-1");
            return finish;
        }
        case 301130:
        case 301131: {
            auto m = make<message::CONTACT_SEARCH_TYPE_SWITCH_TYPE>();
            m->mutable_payload()->set_search_type(type % 10);
            return m;
        }
        case 301671:
        case 301673: {
            auto m = make<message::STOP_RECORDING_VIDEO_MAIL_TYPE>();
            m->mutable_payload()->set_stop_reason(
                static_cast<xmpp::StopRecordingVideoMailPayload::Reason>(type % 10));
            return m;
        }
        case 300530:
        case 300531: {
            auto m = make<message::INVITE_EMAIL_SEND_TYPE>();
            m->mutable_payload()->set_send_flag(type % 10 == 1);
            return m;
        }
        case 30070:
            return make<message::INVITE_SMS_SEND_TYPE>();
        case 10119: {
            auto m = make<10119>();
            fillFound(m->mutable_payload()->mutable_contact());
            return m;
        }
        case 10120: {
            auto m = make<10120>();
            m->mutable_payload()->set_text("That is you.");
            return m;
        }
        case 10121: {
            auto m = make<10121>();
            fillFound(m->mutable_payload()->mutable_contact());
            return m;
        }
        case 10014: {
            auto m = make<10014>();
            m->mutable_payload()->set_account_id("carl@vemba.test");
            return m;
        }
        case 30171:
        case 30175: {
            auto m = make<message::FINISH_UPLOAD_VIDEO_MAIL_TYPE>();
            if (type == 30175) {
                auto cancel = make<message::CANCEL_UPLOAD_VIDEO_MAIL_TYPE>();
                cancel->mutable_payload()->set_video_mail_id("vm-9");
                return cancel;
            }
            m->mutable_payload()->set_video_mail_id("vm-9");
            return m;
        }
        case 10029:
            return make<10029>();
        case 10124:
            return make<10124>();
        default: {
            // Requests without fields of their own.
            messaging::MsgPtr plain = xmpp::MediaEngineMessageFactory().createShared(type);
            if (!plain) ADD_FAILURE() << "no request " << type;
            return plain;
        }
    }
}

class ScreenStatesTest : public MediaEngineTest {
  protected:
    void SetUp() override {
        MediaEngineTest::SetUp();
        contacts::Contact::initialize();
        Singleton<callstore::CallStore>::createLock();
        videomail::VideoMailStore::initialize();
    }
    void TearDown() override {
        // The call log is written by a thread of its own: let it finish before
        // the base removes the folder it writes to.
        if (auto* store = callstore::CallStore::getInstance()) store->waitForSave();
        MediaEngineTest::TearDown();
        videomail::VideoMailStore::shutdown();
        Singleton<callstore::CallStore>::destroyInstanceAndLock();
        contacts::Contact::shutdown();
    }
    // Signs in and walks the road; the address book is not synchronised with
    // the service (sync type 0), so 30049 opens the invitations.
    void reach(const std::vector<int32_t>& road) {
        info().setAddressBookSyncType(0);
        signIn();
        for (int32_t type : road) deliver(request(type));
        ui_->clear();
        jingle_->clear();
    }
};

}  // namespace zindrok::media_engine_test
