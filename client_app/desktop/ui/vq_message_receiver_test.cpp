// Events posted to "ui" from another thread cross into the GUI thread through
// the receiver and reach the page callbacks of the engine parts, in posting
// order and with their arguments; and the parts' state rules.
#include "client_app/desktop/ui/vq_message_receiver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client_app/desktop/engine/engine_test_support.h"
#include "client_core/session/xmpp/catalogue/media_engine_message_factory.h"

namespace zindrok::vemba_pc {
namespace {

namespace ev = xmpp::event;
using testing::Bus;

// Short text forms of callback arguments.
std::string describe(const std::string& s) { return s; }
std::string describe(bool b) { return b ? "1" : "0"; }
std::string describe(int i) { return std::to_string(i); }
template <class Enum, class = std::enable_if_t<std::is_enum_v<Enum>>>
std::string describe(Enum e) {
    return std::to_string(static_cast<int>(e));
}
std::string describe(const xmpp::Contact& c) { return c.first_name(); }
std::string describe(const xmpp::CountryCode* c) { return c ? c->country_name() : "null"; }
template <class T>
std::string describe(const Repeated<T>& list) {
    return std::to_string(list.size());
}
std::string describe(const Repeated<xmpp::CountryCode>& list) {
    std::string out = std::to_string(list.size());
    for (const auto& c : list) out += ":" + c.country_name();
    return out;
}
std::string describe(const google::protobuf::RepeatedField<bool>& bits) {
    std::string out;
    for (bool b : bits) out += b ? "1" : "0";
    return out;
}

// Every callback of the three parts records "name(arg,arg...)" and answers
// `result`; each call checks that it runs on the GUI thread.
class CallbackJournal {
  private:
    auto record(std::string name) {
        return [this, name](const auto&... args) {
            if (QCoreApplication::instance() != nullptr &&
                QThread::currentThread() != QCoreApplication::instance()->thread())
                off_gui_thread = true;
            std::string text = name + "(";
            const char* separator = "";
            ((text += separator + describe(args), separator = ","), ...);
            (void)separator;  // no arguments
            entries.push_back(text + ")");
            return result_;
        };
    }

  public:
    explicit CallbackJournal(VembaEngine& engine, int result = 1) : result_(result) {
        VembaEngineUser& u = engine.user;
        u.on_login_completed = record("login_completed");
        u.on_login_error = record("login_error");
        u.on_display_register_user = record("display_register_user");
        u.on_send_personal_info = record("send_personal_info");
        u.on_display_settings = record("display_settings");
        u.on_update_vemba_alerts = record("update_vemba_alerts");
        u.on_display_faq = record("display_faq");
        u.on_register_user_no_network = record("register_user_no_network");
        u.on_phone_formatted = record("phone_formatted");
        u.on_validation_code_required = record("validation_code_required");
        u.on_validation_required = record("validation_required");
        u.on_validation_code_input = record("validation_code_input");
        u.on_validation_code_wait_result = record("validation_code_wait_result");
        u.on_validation_code_reinput = record("validation_code_reinput");
        u.on_sms_rate_limited = record("sms_rate_limited");
        u.on_update_required = record("update_required");
        u.on_validation_send_code_result = record("validation_send_code_result");
        u.on_validation_failed = record("validation_failed");
        VembaEngineCall& c = engine.call;
        c.on_call_received = record("call_received");
        c.on_send_call_invitation = record("send_call_invitation");
        c.on_missed_call = record("missed_call");
        c.on_callee_missed_call = record("callee_missed_call");
        c.on_call_error = record("call_error");
        c.on_send_call_accepted = record("send_call_accepted");
        c.on_call_disconnecting = record("call_disconnecting");
        c.on_audio_in_progress = record("audio_in_progress");
        c.on_audio_in_initialization = record("audio_in_initialization");
        c.on_audio_video_in_progress = record("audio_video_in_progress");
        c.on_audio_2way_video_in_progress = record("audio_2way_video_in_progress");
        c.on_audio_mode_changed = record("audio_mode_changed");
        c.on_in_call_alert = record("in_call_alert");
        c.on_network_low_bandwidth = record("network_low_bandwidth");
        c.on_network_high_bandwidth = record("network_high_bandwidth");
        VembaEngineContacts& k = engine.contacts;
        k.on_update_vemba_users = record("update_vemba_users");
        k.on_display_call_log = record("display_call_log");
        k.on_update_call_log = record("update_call_log");
        k.on_invite_display_main = record("invite_display_main");
        k.on_invite_email_selection = record("invite_email_selection");
        k.on_invite_sms_selection = record("invite_sms_selection");
        k.on_invite_email_composer = record("invite_email_composer");
        k.on_invite_sms_instruction = record("invite_sms_instruction");
        k.on_display_invite_contact = record("display_invite_contact");
        k.on_search_and_add_main = record("search_and_add_main");
        k.on_phonenumber_contact_search = record("phonenumber_contact_search");
        k.on_email_contact_search = record("email_contact_search");
        k.on_email_contact_search_result = record("email_contact_search_result");
        k.on_phonenumber_contact_search_result = record("phonenumber_contact_search_result");
        k.on_contact_search_result_found_self = record("contact_search_result_found_self");
    }

    std::vector<std::string> entries;
    bool off_gui_thread = false;

  private:
    int result_;
};

// A catalogue event of type N built by the factory, its payload filled.
struct EventRow {
    int32_t type;
    std::function<void(messaging::Message&)> fill;
    const char* expected;  // the journal entry, "" for none
};

template <int32_t N, class Fill>
EventRow event(Fill fill, const char* expected) {
    return {N,
            [fill](messaging::Message& m) {
                using Payload = xmpp::CataloguePayload<N>;
                fill(*dynamic_cast<messaging::PayloadMessage<Payload>&>(m).mutable_payload());
            },
            expected};
}

template <int32_t N>
EventRow event(const char* expected) {
    return event<N>([](auto&) {}, expected);
}

xmpp::CountryCode country(const char* name) {
    xmpp::CountryCode c;
    c.set_country_name(name);
    c.set_country_code("0");
    c.set_country_id("0");
    return c;
}

std::vector<EventRow> event_rows() {
    return {
        // Account part.
        event<ev::LOGIN_ERROR_TYPE>("login_error()"),
        event<ev::LOGIN_COMPLETED_TYPE>([](auto& p) { p.set_address_book_access_allowed(true); },
                                        "login_completed(0)"),
        event<ev::SEND_PERSONAL_INFO_TYPE>(
            [](auto& p) {
                p.mutable_contact()->set_first_name("Ann");
                *p.add_country_codes() = country("Germany");
            },
            "send_personal_info(Ann,1:Germany)"),
        event<ev::DISPLAY_REGISTER_USER_TYPE>(
            [](auto& p) {
                *p.add_country_codes() = country("Chad");
                *p.add_country_codes() = country("Peru");
            },
            "display_register_user(,2:Chad:Peru)"),
        event<ev::UPDATE_VEMBA_ALERTS_TYPE>(
            [](auto& p) {
                p.add_alerts()->set_text_2("a");
                p.add_alerts()->set_text_2("b");
            },
            "update_vemba_alerts(2,0)"),
        event<ev::DISPLAY_SETTINGS_TYPE>([](auto& p) { p.mutable_contact()->set_first_name("Bo"); },
                                         "display_settings(Bo)"),
        event<ev::VALIDATION_REQUIRED_TYPE>([](auto& p) { p.set_text("verify"); },
                                            "validation_required(verify)"),
        event<ev::VALIDATION_FAILED_TYPE>("validation_failed()"),
        event<ev::DISPLAY_FAQ_TYPE>("display_faq()"),
        event<ev::UPDATE_REQUIRED_TYPE>(
            [](auto& p) {
                p.set_text_2("v2");
                p.set_text_3("https://u");
            },
            "update_required(v2,https://u)"),
        event<ev::PHONE_FORMATTED_TYPE>([](auto& p) { p.set_formatted_number("+49 151"); },
                                        "phone_formatted(+49 151)"),
        event<ev::REGISTER_USER_NO_NETWORK_TYPE>([](auto& p) { p.set_text("offline"); },
                                                 "register_user_no_network(offline)"),
        event<ev::VALIDATION_CODE_REQUIRED_TYPE>([](auto& p) { p.set_required_number(4); },
                                                 "validation_code_required(4)"),
        // The part's own flag, not the payload.
        event<ev::VALIDATION_CODE_INPUT_TYPE>([](auto& p) { p.set_validation_code("0"); },
                                              "validation_code_input(1)"),
        event<ev::VALIDATION_CODE_REINPUT_TYPE>("validation_code_reinput(1)"),
        event<ev::VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE>("validation_code_wait_result()"),
        event<ev::VALIDATION_CODE_REINPUT_WAIT_RESULT_TYPE>("validation_code_wait_result()"),
        event<ev::VALIDATION_SEND_CODE_RESULT_TYPE>(
            [](auto& p) {
                p.set_error_message("busy");
                p.set_error_code(17);
            },
            "validation_send_code_result(busy,17)"),
        event<ev::SMS_RATE_LIMITED_TYPE>("sms_rate_limited()"),

        // Call part.
        event<ev::SEND_CALL_INVITATION_TYPE>(
            [](auto& p) {
                p.set_display_name("Bob");
                p.set_account_id("bob.k");
            },
            "send_call_invitation(Bob,bob.k)"),
        event<ev::CALL_RECEIVED_TYPE>(
            [](auto& p) {
                p.set_display_name("Cy");
                p.set_account_id("cy.z");
            },
            "call_received(Cy,cy.z)"),
        event<ev::CALL_ERROR_TYPE>([](auto& p) { p.set_text("busy"); }, "call_error(busy)"),
        event<ev::SEND_CALL_ACCEPTED_TYPE>("send_call_accepted()"),
        event<ev::AUDIO_IN_PROGRESS_TYPE>(
            [](auto& p) {
                p.set_display_name("Bob");
                p.set_account_id("bob.k");
                p.set_muted(true);
            },
            "audio_in_progress(Bob,bob.k,1)"),
        event<ev::AUDIO_VIDEO_IN_PROGRESS_TYPE>(
            [](auto& p) {
                p.set_display_name("Bob");
                p.set_account_id("bob.k");
                p.set_animation_available(true);
                p.set_direction(xmpp::MediaSessionPayload::DIRECTION_SEND);
            },
            "audio_video_in_progress(Bob,bob.k,1,1)"),
        // An absent direction reads as the record's default, both ways.
        event<ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE>([](auto& p) { p.set_display_name("Bob"); },
                                                     "audio_2way_video_in_progress(Bob,3)"),
        event<ev::AUDIO_IN_INITIALIZATION_TYPE>("audio_in_initialization()"),
        event<ev::MISSED_CALL_TYPE>("missed_call()"),
        event<ev::NETWORK_LOW_BANDWIDTH_TYPE>("network_low_bandwidth()"),
        event<ev::NETWORK_HIGH_BANDWIDTH_TYPE>("network_high_bandwidth()"),
        event<ev::IN_CALL_ALERT_TYPE>(
            [](auto& p) {
                p.set_type(xmpp::InCallAlertPayload::IN_CALL_ALERT_TEXT);
                p.set_text("weak signal");
                p.set_hide(5);
                p.set_level("warn");
            },
            "in_call_alert(1,weak signal,5,warn)"),
        event<ev::AUDIO_MODE_CHANGED_TYPE>(
            [](auto& p) {
                p.set_muted(true);
                p.set_mode_flag(false);
            },
            "audio_mode_changed(1)"),
        event<ev::CALL_DISCONNECTING_TYPE>("call_disconnecting()"),
        event<ev::CALLEE_MISSED_CALL_TYPE>("callee_missed_call()"),

        // Contacts part.
        event<ev::UPDATE_VEMBA_USERS_TYPE>(
            [](auto& p) {
                p.set_source(xmpp::CONTACTS_SOURCE_FILTERED);
                p.add_contacts()->set_first_name("A");
                p.add_contacts()->set_first_name("B");
            },
            "update_vemba_users(2,2)"),
        event<ev::INVITE_DISPLAY_MAIN_TYPE>("invite_display_main()"),
        event<ev::INVITE_EMAIL_SELECTION_TYPE>(
            [](auto& p) {
                p.add_contacts();
                p.add_selected(true);
                p.add_selected(false);
            },
            "invite_email_selection(1,10)"),
        event<ev::INVITE_EMAIL_COMPOSER_TYPE>(
            [](auto& p) {
                p.set_text_3("subject");
                p.set_text_4("first");
                p.set_text_5("second");
                p.add_invitees();
            },
            "invite_email_composer(first,1,second)"),
        event<ev::INVITE_SMS_SELECTION_TYPE>(
            [](auto& p) {
                for (int i = 0; i < 3; ++i) p.add_contacts();
            },
            "invite_sms_selection(3)"),
        event<ev::INVITE_SMS_INSTRUCTION_TYPE>(
            [](auto& p) {
                p.set_text_3("a");
                p.set_text_4("b");
                p.add_contacts();
            },
            "invite_sms_instruction(a,1,b)"),
        event<ev::DISPLAY_INVITE_CONTACT_TYPE>([](auto& p) { p.add_contacts(); },
                                               "display_invite_contact(1)"),
        event<ev::DISPLAY_CALL_LOG_TYPE>("display_call_log()"),
        event<ev::UPDATE_CALL_LOG_TYPE>(
            [](auto& p) {
                p.add_entries();
                p.add_entries();
            },
            "update_call_log(2)"),
        event<ev::SEARCH_AND_ADD_MAIN_TYPE>("search_and_add_main()"),
        event<ev::EMAIL_CONTACT_SEARCH_TYPE>("email_contact_search()"),
        event<ev::PHONENUMBER_CONTACT_SEARCH_TYPE>(
            [](auto& p) {
                *p.add_country_codes() = country("Chad");
                *p.add_country_codes() = country("Peru");
                *p.mutable_selected_country_code() = country("Peru");
            },
            "phonenumber_contact_search(2:Chad:Peru,Peru)"),
        event<ev::PHONENUMBER_CONTACT_SEARCH_TYPE>("phonenumber_contact_search(0,null)"),
        event<ev::EMAIL_CONTACT_SEARCH_RESULT_TYPE>(
            [](auto& p) { p.mutable_contact()->set_first_name("Dee"); },
            "email_contact_search_result(Dee)"),
        event<ev::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE>("phonenumber_contact_search_result()"),
        event<ev::CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE>("contact_search_result_found_self()"),

        // Events no part handles.
        event<ev::LOGIN_NOTIFICATION_TYPE>(""),
        event<ev::IGNORED_CALL_TYPE>(""),
        event<ev::DISPLAY_VIDEO_MAIL_TYPE>(""),
    };
}

messaging::MsgPtr build(const EventRow& row) {
    messaging::MsgPtr message = xmpp::MediaEngineMessageFactory().createShared(row.type);
    row.fill(*message);
    return message;
}

class ReceiverTest : public ::testing::Test {
  protected:
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    Bus bus_;
    VembaEngine engine_;
};

TEST_F(ReceiverTest, EventsPostedFromAnotherThreadReachTheCallbacksOnTheGuiThreadInOrder) {
    VQMessageReceiver receiver(&engine_);
    uint32_t handle = Bus::attach(receiver, messaging::endpoint::kUi);
    CallbackJournal journal(engine_);
    std::vector<EventRow> rows = event_rows();
    std::vector<std::string> expected;
    for (const EventRow& row : rows)
        if (*row.expected != '\0') expected.push_back(row.expected);
    ASSERT_EQ(expected.size(), 50u);  // the 49 handled types, one of them twice

    // Everything is posted before the GUI thread's loop runs: it waits in the
    // queue until then.
    std::thread poster([&] {
        for (const EventRow& row : rows)
            messaging::postMessage(messaging::endpoint::kUi, build(row));
    });
    poster.join();
    while (journal.entries.size() < expected.size())
        app_.processEvents(QEventLoop::WaitForMoreEvents);
    app_.processEvents();  // anything wrongly left over would show up now

    EXPECT_EQ(journal.entries, expected);
    EXPECT_FALSE(journal.off_gui_thread);
    Bus::detach(handle);
}

TEST_F(ReceiverTest, EveryPartAnswersTheCallbacksResultForItsTypesAndZeroForAllOthers) {
    CallbackJournal journal(engine_, 42);
    std::vector<int32_t> handled;
    for (const EventRow& row : event_rows())
        if (*row.expected != '\0') handled.push_back(row.type);
    xmpp::MediaEngineMessageFactory factory;
    int event_types = 0;
    for (int32_t type = 35001; type <= 35200; ++type) {
        messaging::MsgPtr message = factory.createShared(type);
        if (!message) continue;
        ++event_types;
        int answers = engine_.user.handle_message(message) + engine_.call.handle_message(message) +
                      engine_.contacts.handle_message(message);
        bool known = std::find(handled.begin(), handled.end(), type) != handled.end();
        // The parts handle disjoint sets of types.
        EXPECT_EQ(answers, known ? 42 : 0) << type;
        EXPECT_EQ(engine_.handle_message(message), 0) << type;
    }
    EXPECT_EQ(event_types, 89);
    EXPECT_EQ(journal.entries.size(), 2u * 49u);
}

TEST_F(ReceiverTest, InCallFollowsTheCallEventsAndMutedTheAudioModeEvent) {
    VembaEngineCall& call = engine_.call;
    struct Step {
        int32_t type;
        bool in_call_after;
    } steps[] = {
        {ev::AUDIO_IN_PROGRESS_TYPE, true},  // without an invitation or a ring before
        {ev::AUDIO_VIDEO_IN_PROGRESS_TYPE, true},
        {ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE, true},
        {ev::SEND_CALL_ACCEPTED_TYPE, true},
        {ev::AUDIO_IN_INITIALIZATION_TYPE, true},
        {ev::CALL_DISCONNECTING_TYPE, false},
        {ev::SEND_CALL_INVITATION_TYPE, true},
        {ev::CALL_ERROR_TYPE, false},
        {ev::CALL_RECEIVED_TYPE, true},
        {ev::MISSED_CALL_TYPE, false},
        {ev::SEND_CALL_INVITATION_TYPE, true},
        {ev::CALLEE_MISSED_CALL_TYPE, false},
        {ev::AUDIO_VIDEO_IN_PROGRESS_TYPE, false},
    };
    // No callbacks assigned: the state still changes, nothing is called.
    xmpp::MediaEngineMessageFactory factory;
    for (const Step& step : steps) {
        EXPECT_EQ(call.handle_message(factory.createShared(step.type)), 0);
        EXPECT_EQ(call.in_call, step.in_call_after) << step.type;
    }

    auto mode = [](bool muted) {
        auto m = std::make_shared<xmpp::CatalogueMessage<ev::AUDIO_MODE_CHANGED_TYPE>>(1);
        m->mutable_payload()->set_muted(muted);
        return m;
    };
    call.handle_message(mode(true));  // no call going on
    EXPECT_TRUE(call.muted);
    call.handle_message(mode(false));
    EXPECT_FALSE(call.muted);

    call.in_call = true;
    call.muted = true;
    call.video_sending = true;
    int called = 0;
    call.on_call_disconnecting = [&] { return ++called; };
    call.reset();
    EXPECT_FALSE(call.in_call || call.muted || call.video_sending);
    EXPECT_EQ(call.handle_message(factory.createShared(ev::CALL_DISCONNECTING_TYPE)), 1);
}

// Answering from the pop-up brings the window to the front, and the core
// answers that by sending its current state again: the ringing of the call
// just answered. That repeat must not ring again; a later call must.
TEST_F(ReceiverTest, TheRingingRepeatedAfterAnAnswerIsNotANewCall) {
    CallbackJournal journal(engine_);
    VembaEngineCall& call = engine_.call;
    auto ring = [](const char* account) {
        auto m = std::make_shared<xmpp::CatalogueMessage<ev::CALL_RECEIVED_TYPE>>(1);
        m->mutable_payload()->set_display_name("Cy");
        m->mutable_payload()->set_account_id(account);
        return m;
    };
    xmpp::MediaEngineMessageFactory factory;
    auto event = [&](int32_t type) { return factory.createShared(type); };

    EXPECT_EQ(call.handle_message(ring("cy.z")), 1);
    call.accept_call("cy.z");
    call.handle_message(event(ev::AUDIO_MODE_CHANGED_TYPE));
    call.handle_message(event(ev::UPDATE_VEMBA_USERS_TYPE));  // another part's event
    EXPECT_EQ(call.handle_message(ring("cy.z")), 0);
    EXPECT_EQ(call.handle_message(ring("dee.q")), 1);  // someone else does ring
    call.handle_message(event(ev::SEND_CALL_ACCEPTED_TYPE));
    call.handle_message(event(ev::CALL_DISCONNECTING_TYPE));
    EXPECT_EQ(call.handle_message(ring("cy.z")), 1);  // the next call

    call.accept_call("cy.z");
    call.reset();  // signed out and in again
    EXPECT_EQ(call.handle_message(ring("cy.z")), 1);
    std::vector<std::string> rings;
    for (const std::string& entry : journal.entries)
        if (entry.rfind("call_received", 0) == 0) rings.push_back(entry);
    EXPECT_EQ(rings,
              std::vector<std::string>({"call_received(Cy,cy.z)", "call_received(Cy,dee.q)",
                                        "call_received(Cy,cy.z)", "call_received(Cy,cy.z)"}));
}

TEST_F(ReceiverTest, LoginCompletedSetsLoggedInForGoodAndLoginErrorKeepsIt) {
    VembaEngineUser& user = engine_.user;
    xmpp::MediaEngineMessageFactory factory;
    user.handle_message(factory.createShared(ev::LOGIN_COMPLETED_TYPE));
    EXPECT_TRUE(user.logged_in);
    user.handle_message(factory.createShared(ev::LOGIN_ERROR_TYPE));
    EXPECT_TRUE(user.logged_in);
    int completed = 0;
    user.on_login_completed = [&](int zero) { return completed += 1 + zero; };
    EXPECT_EQ(user.handle_message(factory.createShared(ev::LOGIN_COMPLETED_TYPE)), 1);
    EXPECT_TRUE(user.logged_in);
}

TEST_F(ReceiverTest, AnEventWhoseClassDoesNotMatchItsNumberChangesNothing) {
    CallbackJournal journal(engine_);
    // A call-error message (no payload fields of a media session) renumbered
    // as an incoming call.
    auto odd = std::make_shared<xmpp::CatalogueMessage<ev::CALL_ERROR_TYPE>>(1);
    odd->setType(ev::CALL_RECEIVED_TYPE);
    EXPECT_EQ(engine_.call.handle_message(odd), 0);
    EXPECT_FALSE(engine_.call.in_call);
    auto odd_user = std::make_shared<xmpp::CatalogueMessage<ev::CALL_ERROR_TYPE>>(1);
    odd_user->setType(ev::LOGIN_COMPLETED_TYPE);
    EXPECT_EQ(engine_.user.handle_message(odd_user), 0);
    EXPECT_FALSE(engine_.user.logged_in);
    EXPECT_TRUE(journal.entries.empty());
}

}  // namespace
}  // namespace zindrok::vemba_pc
