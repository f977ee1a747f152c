// The invitation screens and the invitee adapters: invitation ids against
// openssl and base64, the composer and the selection it returns to, the SMS
// road, the invitation of one contact, and the address-book conversions.
#include "client_core/session/media_engine/invitation_states.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "client_core/session/account/config/device_type.h"
#include "client_core/session/media_engine/invite.h"
#include "client_core/session/media_engine/screen_test_support.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::media_engine_test {
namespace {

namespace message = xmpp::message;
namespace event = xmpp::event;

// Base64 of the SHA-1 of `bytes`, as openssl and base64 compute it.
std::string oracleId(const std::string& bytes) {
    const std::string path = "/tmp/vemba_invite_oracle_" + std::to_string(::getpid());
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    FILE* in = ::popen(("openssl dgst -sha1 -binary < " + path + " | base64").c_str(), "r");
    EXPECT_NE(in, nullptr) << "openssl and base64 are needed";
    if (in == nullptr) return {};
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    EXPECT_EQ(::pclose(in), 0);
    std::remove(path.c_str());
    EXPECT_TRUE(read);
    std::string id(line);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

class InvitationTest : public ScreenStatesTest {
  protected:
    void SetUp() override {
        ScreenStatesTest::SetUp();
        util::GlobalConfig::getInstance()->getConfig()->set("invite_email.domain",
                                                            "invite.vemba.test");
    }
    // An address-book contact who does not use the service.
    contacts::Contact addToBook(const std::string& first, const std::string& last, int32_t id,
                                const std::vector<std::string>& emails,
                                const std::vector<contacts::PhoneNumber>& phones) {
        contacts::Contact contact;
        contact.setFirstName(first);
        contact.setLastName(last);
        contact.setContactId(id);
        for (const auto& email : emails) contact.addEmail(email);
        for (const auto& phone : phones) contact.addPhoneNumber(phone);
        contacts::ContactManager::getInstance()->addContactFromSearch(contact);
        return contact;
    }
    messaging::MsgPtr composerRequest(const std::vector<std::pair<std::string, std::string>>& who) {
        auto m = make<message::INVITE_EMAIL_COMPOSER_TYPE>();
        for (const auto& [address, number] : who) {
            xmpp::Invitee* invitee = m->mutable_payload()->add_invitees();
            invitee->set_text_1("first");
            invitee->set_text_2("last");
            invitee->set_text_3(address);
            invitee->set_text_4(number);
        }
        m->mutable_payload()->set_text_4("Join me");
        return m;
    }
};

TEST_F(InvitationTest, InvitationIdsAreTheBase64OfTheSha1OfSenderAddressesAndNumbers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> invitees;
        std::string digested;
    };
    const Case cases[] = {
        {"two",
         {{"e1@example.org", ""}, {"e2@example.org", "5550102"}},
         "sender-1e1@example.orge2@example.org5550102"},
        {"none", {}, "sender-1"},
    };
    util::GlobalConfig::getInstance()->getConfig()->set("device.username", "sender-1");
    reach({30049, 30051});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jingle_->clear();
        ui_->clear();
        deliver(composerRequest(c.invitees));
        const std::string expected = oracleId(c.digested);
        ASSERT_EQ(expected.size(), 28u);
        const auto list = firstOf(jingle_->messages(), message::SEND_INVITE_LIST_TYPE);
        ASSERT_NE(list, nullptr);
        const auto* sent = xmpp::payloadFor<message::SEND_INVITE_LIST_TYPE>(*list);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->invite_token(), expected);
        ASSERT_EQ(static_cast<size_t>(sent->invitees_size()), c.invitees.size());
        for (size_t i = 0; i < c.invitees.size(); ++i) {
            const auto& invitee = sent->invitees(static_cast<int>(i));
            EXPECT_EQ(invitee.text_3(), c.invitees[i].first);
            EXPECT_EQ(invitee.text_4(), c.invitees[i].second);
            EXPECT_FALSE(invitee.has_text_1() || invitee.has_text_2());
        }
        const auto& composed = payloadAt<event::INVITE_EMAIL_COMPOSER_TYPE>(ui_->messages(), 0);
        EXPECT_EQ(composed.text_3(), expected + "@invite.vemba.test");
        deliver(request(300530));
    }
    // Equal requests, equal ids.
    messages::Invite first("s"), second("s");
    for (messages::Invite* invite : {&first, &second}) {
        invite->addInvitee(messages::Invitee("a", "b", "x@example.org", "1"));
    }
    EXPECT_EQ(first.id(), second.id());
    EXPECT_EQ(first.id(), oracleId("sx@example.org1"));
}

TEST_F(InvitationTest, ComposerMarksTheFirstEntryOfEachInviteeForTheSelection) {
    info().setFirstName("Dana");
    info().setLastName("Fox");
    addToBook("Bob", "Roe", 1, {"bob@example.org", "bob@home.example"}, {});
    addToBook("Bobby", "Roe", 2, {"bob@example.org"}, {});
    addToBook("Cy", "Day", 3, {"cy@example.org"}, {contacts::PhoneNumber("44", "7700 900123", 2)});
    reach({30049, 30051});
    ui_->clear();
    deliver(composerRequest({{"bob@example.org", ""}, {"stranger@example.org", ""}}));
    const auto& composed = payloadAt<event::INVITE_EMAIL_COMPOSER_TYPE>(ui_->messages(), 0);
    EXPECT_EQ(composed.text_4(), "Dana Fox");
    EXPECT_EQ(composed.text_5(), "Join me");
    ASSERT_EQ(composed.invitees_size(), 2);
    EXPECT_EQ(composed.invitees(1).text_3(), "stranger@example.org");
    ui_->clear();
    deliver(request(300530));
    ASSERT_EQ(currentName(), "InviteEmailSelectionState");
    const auto& selection = payloadAt<event::INVITE_EMAIL_SELECTION_TYPE>(ui_->messages(), 0);
    ASSERT_EQ(selection.contacts_size(), 4);
    ASSERT_EQ(selection.selected_size(), 4);
    int marked = 0;
    bool seenBob = false;
    for (int i = 0; i < selection.contacts_size(); ++i) {
        const auto& contact = selection.contacts(i);
        const bool bob = contact.email() == "bob@example.org";
        EXPECT_EQ(selection.selected(i), bob && !seenBob) << contact.first_name();
        seenBob = seenBob || bob;
        marked += selection.selected(i) ? 1 : 0;
        if (contact.first_name() == "Cy") {
            EXPECT_EQ(contact.phone_number().subscriber_number(), "7700900123");
            EXPECT_EQ(contact.phone_number().country_code().country_id(), "44");
            EXPECT_EQ(contact.device_contact_id(), 3);
        }
    }
    EXPECT_EQ(marked, 1);
}

TEST_F(InvitationTest, SingleContactOffersEachAddressAndNumberWithThePickedNames) {
    addToBook(
        "Book", "Name", 42, {"a@example.org", "b@example.org"},
        {contacts::PhoneNumber("1", "555 0100", 3), contacts::PhoneNumber("1", "555 0199", 7)});
    reach({});
    auto pick = make<message::INVITE_CONTACT_TYPE>();
    xmpp::Contact* picked = pick->mutable_payload()->add_contacts();
    picked->set_first_name("Picked");
    picked->set_last_name("Person");
    picked->set_device_contact_id(42);
    deliver(pick);
    ASSERT_EQ(currentName(), "InviteContactState");
    const auto& shown = payloadAt<event::DISPLAY_INVITE_CONTACT_TYPE>(ui_->messages(), 0);
    ASSERT_EQ(shown.contacts_size(), 4);
    EXPECT_EQ(shown.contacts(0).email(), "a@example.org");
    EXPECT_EQ(shown.contacts(1).email(), "b@example.org");
    EXPECT_EQ(shown.contacts(2).phone_number().subscriber_number(), "5550100");
    EXPECT_EQ(shown.contacts(2).phone_number().type(), 3);
    EXPECT_EQ(shown.contacts(3).phone_number().type(), 0);
    for (const auto& contact : shown.contacts()) {
        EXPECT_EQ(contact.first_name(), "Picked");
        EXPECT_EQ(contact.last_name(), "Person");
        EXPECT_FALSE(contact.has_account_id() || contact.has_device_contact_id());
    }

    // A device that registers with mode 1 and is not a PC: e-mail entries only.
    const std::string typeName = xmpp::getDeviceTypeName();
    xmpp::setRegistrationMode(1);
    xmpp::setDeviceTypeName("Android");
    deliver(request(30027));
    ui_->clear();
    deliver(pick);
    xmpp::setDeviceTypeName(typeName);
    xmpp::setRegistrationMode(0);
    EXPECT_EQ(payloadAt<event::DISPLAY_INVITE_CONTACT_TYPE>(ui_->messages(), 0).contacts_size(), 2);
}

TEST_F(InvitationTest, UnknownOrMissingPickedContact) {
    reach({});
    deliver(request(30090));
    EXPECT_EQ(currentName(), "InviteContactState");
    EXPECT_TRUE(logged("Contact not found by device-contact-id = 999"));
    EXPECT_EQ(payloadAt<event::DISPLAY_INVITE_CONTACT_TYPE>(ui_->messages(), 0).contacts_size(), 0);
    deliver(request(30027));
    ui_->clear();
    deliver(make<message::INVITE_CONTACT_TYPE>());
    EXPECT_EQ(currentName(), "LoginCompletedState");
    EXPECT_TRUE(ui_->types().empty());
    EXPECT_TRUE(logged("invite-contact request without a contact"));
}

TEST_F(InvitationTest, SmsRoadShowsThePhoneInviteesAndTheInstruction) {
    info().setFirstName("Dana");
    info().setLastName("Fox");
    addToBook("Bob", "Roe", 1, {}, {contacts::PhoneNumber("1", "555 0100", 1)});
    reach({30049});
    deliver(request(30065));
    const auto& invitees = payloadAt<event::INVITE_SMS_SELECTION_TYPE>(ui_->messages(), 0);
    ASSERT_EQ(invitees.contacts_size(), 1);
    EXPECT_EQ(invitees.contacts(0).phone_number().subscriber_number(), "5550100");
    ui_->clear();
    auto chosen = make<message::INVITE_SMS_SELECTED_TYPE>();
    xmpp::Contact* contact = chosen->mutable_payload()->add_contacts();
    contact->set_first_name("Bob");
    contact->set_account_id("not-copied");
    contact->mutable_phone_number()->set_subscriber_number("5550100");
    contact->mutable_phone_number()->mutable_country_code()->set_country_id("US");
    contact->mutable_phone_number()->mutable_country_code()->set_country_code("1");
    contact->mutable_phone_number()->mutable_country_code()->set_country_name("United States");
    chosen->mutable_payload()->set_text_4("Hi");
    deliver(chosen);
    const auto& instruction = payloadAt<event::INVITE_SMS_INSTRUCTION_TYPE>(ui_->messages(), 0);
    ASSERT_EQ(instruction.contacts_size(), 1);
    EXPECT_EQ(instruction.contacts(0).first_name(), "Bob");
    EXPECT_FALSE(instruction.contacts(0).has_last_name() ||
                 instruction.contacts(0).has_account_id());
    EXPECT_EQ(instruction.contacts(0).phone_number().subscriber_number(), "5550100");
    EXPECT_FALSE(instruction.contacts(0).phone_number().has_country_code());
    EXPECT_EQ(instruction.text_3(), "Dana Fox");
    EXPECT_EQ(instruction.text_4(), "Hi");
}

// --- The adapters, on their own.

class AdapterTest : public InvitationTest {
  protected:
    contacts::ContactMap book(const std::vector<contacts::Contact>& contacts) {
        contacts::ContactMap map;
        int n = 0;
        for (const auto& c : contacts) map.emplace(std::to_string(n++), c);
        return map;
    }
    contacts::Contact make(const std::string& first, const std::string& last,
                           const std::vector<std::string>& emails,
                           const std::vector<contacts::PhoneNumber>& phones) {
        contacts::Contact c;
        c.setFirstName(first);
        c.setLastName(last);
        c.setContactId(-5);
        for (const auto& e : emails) c.addEmail(e);
        for (const auto& p : phones) c.addPhoneNumber(p);
        return c;
    }
};

TEST_F(AdapterTest, PhoneEntriesOnePerNumberOwnNumberComparedAsStored) {
    info().setPhoneNumber("+1 (555) 010-0");
    contacts::ContactMap contacts = book({
        make("  ", " ", {}, {contacts::PhoneNumber("1", "5559999", 1)}),
        make(" Ann ", " Lee ", {"ann@example.org", "a2@example.org"},
             {contacts::PhoneNumber("1", "15550100", 2),
              contacts::PhoneNumber("1", "+1 555 0100", 9),
              contacts::PhoneNumber("1", "555 0101", 4)}),
        make("Nob", "Numbers", {"nob@example.org"}, {}),
    });
    xmpp::ContactsPayload out;
    xmpp::PhoneInviteeContactListAdapter adapter(&out, nullptr);
    adapter.adapt(contacts);
    EXPECT_EQ(adapter.added(), 3);
    ASSERT_EQ(out.contacts_size(), 3);
    // Blank names: the number stands in for the first name.
    EXPECT_EQ(out.contacts(0).first_name(), "5559999");
    EXPECT_EQ(out.contacts(0).last_name(), "");
    EXPECT_FALSE(out.contacts(0).has_email());
    // "15550100" is the own number's digits: skipped; "+15550100" is not.
    EXPECT_EQ(out.contacts(1).phone_number().subscriber_number(), "+15550100");
    EXPECT_EQ(out.contacts(1).first_name(), "Ann");
    EXPECT_EQ(out.contacts(1).last_name(), "Lee");
    EXPECT_EQ(out.contacts(1).email(), "ann@example.org");
    EXPECT_EQ(out.contacts(1).phone_number().type(), 0);
    EXPECT_EQ(out.contacts(1).phone_number().country_code().country_name(), "1");
    EXPECT_EQ(out.contacts(1).device_contact_id(), -5);
    EXPECT_EQ(out.contacts(2).phone_number().type(), 4);
    contacts::ContactMap empty;
    adapter.adapt(empty);
    EXPECT_EQ(adapter.added(), 0);
    EXPECT_TRUE(logged("PhoneInvite: convert myNumber: +1 (555) 010-0 => 15550100"));
}

TEST_F(AdapterTest, EmailEntriesOnePerValidAddressOtherThanTheOwn) {
    info().setEmail("me@example.org");
    contacts::ContactMap contacts = book({
        make("Ann", "Lee", {"ann@example.org", "me@example.org", "not an address"},
             {contacts::PhoneNumber("1", "5550100", 1), contacts::PhoneNumber("1", "5550101", 1)}),
        make(" ", "", {" x@example.org", "y@example.org"}, {}),
    });
    contacts::SelectableContactList out;
    xmpp::EmailInviteeContactListAdapter adapter(&out, nullptr);
    adapter.adapt(contacts);
    ASSERT_EQ(adapter.added(), static_cast<int>(out.size()));
    ASSERT_EQ(out.size(), 2u);
    const contacts::Contact& ann = out[0]->contact();
    EXPECT_FALSE(out[0]->isSelected());
    EXPECT_EQ(ann.getEmails(), std::vector<std::string>{"ann@example.org"});
    ASSERT_EQ(ann.getPhoneNumbers().size(), 1u);
    EXPECT_EQ(ann.getPhoneNumbers()[0].getSubscriberNumber(), "5550100");
    EXPECT_EQ(ann.getContactId(), -5);
    // Nameless: the address stands in for the first name; no phone.
    const contacts::Contact& nameless = out[1]->contact();
    EXPECT_EQ(nameless.getFirstName(), "y@example.org");
    EXPECT_TRUE(nameless.getPhoneNumbers().empty());
}

}  // namespace
}  // namespace zindrok::media_engine_test
