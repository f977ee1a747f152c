// The exact stanzas of the service's requests, one table row per case, each
// also checked by xmllint.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client_core/session/account/config/version.h"
#include "client_core/session/xmpp/tasks/contact_filtering_tasks.h"
#include "client_core/session/xmpp/tasks/device_token_tasks.h"
#include "client_core/session/xmpp/tasks/invite_tasks.h"
#include "client_core/session/xmpp/tasks/registration_tasks.h"
#include "stack/xml/xmllint_test_support.h"

namespace zindrok::xmpp {
namespace {

struct GoldenCase {
    const char* name;
    std::function<std::unique_ptr<stack::xml::Element>()> build;
    std::string expected;  // "{V}" stands for the client version
};

std::string withVersion(std::string text) {
    const std::string version = util::getClientVersionString();
    for (size_t at = text.find("{V}"); at != std::string::npos; at = text.find("{V}", at)) {
        text.replace(at, 3, version);
    }
    return text;
}

VembaRegistrationData registrationData(bool full) {
    VembaRegistrationData data;
    data.sequence = 7;
    data.firstName = "Ada";
    data.lastName = "Lovelace";
    data.email = "ada@example.org";
    data.locale = "en_GB";
    data.deviceType = "PC-Linux";
    data.deviceId = "dev-1";
    if (full) {
        data.phoneNumber = "5551234";
        data.validationCode = "4711";
        data.storeAddressBook = true;
        data.linkAccounts = true;
    }
    return data;
}

StoredAccount account(int32_t tokenType, bool signature) {
    StoredAccount stored;
    stored.countryId = "44";
    if (tokenType >= 0) stored.deviceToken = "tok";
    stored.deviceTokenType = tokenType;
    if (signature) {
        stored.signature = "sig";
        stored.signatureVersion = "3";
    }
    return stored;
}

const char* const kCaps =
    "<capabilities xmlns=\"xmpp:iq:vemba:1\"><capability "
    "xmlns=\"xmpp:iq:vemba:1\">modalmessage</capability><capability "
    "xmlns=\"xmpp:iq:vemba:1\">clearbadgemessage</capability></capabilities>";

std::vector<GoldenCase> goldenCases() {
    const std::string caps = kCaps;
    std::vector<GoldenCase> cases;
    cases.push_back(
        {"registration without code, phone, token or signature",
         [] { return buildRegistrationIq(registrationData(false), account(-1, false), "t1#1"); },
         "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t1#1\"><vemba_registration "
         "xmlns=\"xmpp:iq:vemba:1\"><contact xmlns=\"xmpp:iq:vemba:1\" first_name=\"Ada\" "
         "last_name=\"Lovelace\" country_code=\"44\" primary_subscriber_number=\"\" "
         "primary_email=\"ada@example.org\" locale=\"en_GB\" device=\"PC-Linux\" "
         "device_id=\"dev-1\"><email>ada@example.org</email></contact><vemba_device xmlns=\"\" "
         "device_id=\"dev-1\" client_os_version=\"PC\" client_version=\"{V}\" "
         "platform=\"2\"/><options xmlns=\"\" store_address_book=\"0\"/>" +
             caps + "</vemba_registration></iq>"});
    cases.push_back(
        {"registration with everything and a type-0 token",
         [] { return buildRegistrationIq(registrationData(true), account(0, true), "t1#2"); },
         "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t1#2\"><vemba_registration "
         "xmlns=\"xmpp:iq:vemba:1\"><signature xmlns=\"xmpp:iq:vemba:1\" "
         "version=\"3\">sig</signature><contact xmlns=\"xmpp:iq:vemba:1\" first_name=\"Ada\" "
         "last_name=\"Lovelace\" country_code=\"44\" primary_subscriber_number=\"5551234\" "
         "primary_email=\"ada@example.org\" locale=\"en_GB\" device=\"PC-Linux\" "
         "device_id=\"dev-1\" validation_code=\"4711\" "
         "link_accounts=\"true\"><email>ada@example.org</email><phone_number "
         "country_code=\"44\" subscriber_number=\"5551234\"/></contact><vemba_device xmlns=\"\" "
         "device_id=\"dev-1\" client_os_version=\"PC\" client_version=\"{V}\" "
         "device_token=\"tok\" platform=\"2\" device_token_type=\"0\" "
         "device_token_version=\"1.0\"/><options xmlns=\"\" store_address_book=\"1\"/>" +
             caps + "</vemba_registration></iq>"});
    cases.push_back(
        {"registration with another push service's token",
         [] { return buildRegistrationIq(registrationData(false), account(3, false), "t1#3"); },
         "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t1#3\"><vemba_registration "
         "xmlns=\"xmpp:iq:vemba:1\"><contact xmlns=\"xmpp:iq:vemba:1\" first_name=\"Ada\" "
         "last_name=\"Lovelace\" country_code=\"44\" primary_subscriber_number=\"\" "
         "primary_email=\"ada@example.org\" locale=\"en_GB\" device=\"PC-Linux\" "
         "device_id=\"dev-1\"><email>ada@example.org</email></contact><vemba_device xmlns=\"\" "
         "device_id=\"dev-1\" client_os_version=\"PC\" client_version=\"{V}\" "
         "device_token=\"tok\" platform=\"2\"/><options xmlns=\"\" store_address_book=\"0\"/>" +
             caps + "</vemba_registration></iq>"});
    cases.push_back({"validation, unregistered, no token",
                     [] {
                         return buildValidationIq({1, "de_DE"}, account(-1, false), "t2#1");
                     },
                     "<iq xmlns=\"jabber:client\" type=\"get\" id=\"t2#1\"><vemba_validation "
                     "xmlns=\"xmpp:iq:vemba:1\" country_code=\"44\" locale=\"de_DE\"><version "
                     "xmlns=\"xmpp:iq:vemba:1\" client=\"{V}\" client_os_version=\"PC\" "
                     "platform=\"2\" registration_state=\"0\"/>" +
                         caps + "</vemba_validation></iq>"});
    cases.push_back({"validation, registered, type-0 token, premium key, signature",
                     [] {
                         StoredAccount stored = account(0, true);
                         stored.registered = true;
                         stored.premiumKey = "pk";
                         stored.premiumData = "http://p";
                         return buildValidationIq({1, "de_DE"}, stored, "t2#2");
                     },
                     "<iq xmlns=\"jabber:client\" type=\"get\" id=\"t2#2\"><vemba_validation "
                     "xmlns=\"xmpp:iq:vemba:1\" country_code=\"44\" locale=\"de_DE\"><version "
                     "xmlns=\"xmpp:iq:vemba:1\" client=\"{V}\" client_os_version=\"PC\" "
                     "platform=\"2\" device_token=\"tok\" device_token_type=\"0\" "
                     "device_token_version=\"1.0\" call_key=\"pk\" call_url=\"http://p\" "
                     "registration_state=\"1\"/><signature xmlns=\"xmpp:iq:vemba:1\" "
                     "version=\"3\">sig</signature>" +
                         caps + "</vemba_validation></iq>"});
    cases.push_back({"account validation",
                     [] {
                         return buildRegistrationValidationIq({1, "PC-Linux"}, "t3#1");
                     },
                     "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t3#1\"><account_validation "
                     "xmlns=\"xmpp:iq:vemba:1\" device=\"PC-Linux\"/></iq>"});
    for (int32_t type : {-1, 0, 7}) {
        std::string attrs =
            type == 0 ? " device_token_type=\"0\" device_token_version=\"1.0\"" : "";
        cases.push_back({"device token",
                         [type] {
                             return buildDeviceTokenIq({1, "abc"}, type, "t4#1");
                         },
                         "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t4#1\"><device_token "
                         "xmlns=\"xmpp:iq:vemba:1\"" +
                             attrs + ">abc<platform xmlns=\"\">2</platform></device_token></iq>"});
    }
    cases.push_back({"device token, empty",
                     [] {
                         return buildDeviceTokenIq({1, ""}, -1, "t4#2");
                     },
                     "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t4#2\"><device_token "
                     "xmlns=\"xmpp:iq:vemba:1\"><platform xmlns=\"\">2</platform></device_token>"
                     "</iq>"});
    cases.push_back({"first address-book page",
                     [] {
                         return buildAddressBookSyncIq({9, 0, 0, 0}, "t5#1");
                     },
                     "<iq xmlns=\"jabber:client\" type=\"get\" id=\"t5#1\"><address_book_sync "
                     "xmlns=\"xmpp:iq:vemba:1\" type=\"request\" offset=\"0\" account_id=\"0\" "
                     "request_id=\"0\"/></iq>"});
    cases.push_back({"next address-book page",
                     [] {
                         return buildAddressBookSyncIq({9, 5, 12, 4294967295u}, "t5#2");
                     },
                     "<iq xmlns=\"jabber:client\" type=\"get\" id=\"t5#2\"><address_book_sync "
                     "xmlns=\"xmpp:iq:vemba:1\" type=\"request\" offset=\"5\" account_id=\"12\" "
                     "request_id=\"4294967295\"/></iq>"});
    for (auto [kind, body] : std::vector<std::pair<int32_t, std::string>>{
             {4, ">ANY</delivery_method>"}, {0, ">SMS</delivery_method>"}, {9, "/>"}}) {
        cases.push_back(
            {"send validation code", [kind] { return buildSendValidationCodeIq(kind, "t6#1"); },
             "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t6#1\"><send_validation_code "
             "xmlns=\"xmpp:iq:vemba:1\"><validated_device platform=\"2\"/><delivery_method" +
                 body + "</send_validation_code></iq>"});
    }
    auto invitation = [](int32_t kind, bool body) {
        SendInviteData data(5, 0, kind, "corr");
        data.addInvitee("Ann", "", "ann@example.org", "111");
        data.addInvitee("", "", "bob@example.org", "222");
        data.setSubject("Hi");
        if (body) data.setBody("Join me");
        return buildSendInviteIq(data, "t7#1");
    };
    cases.push_back(
        {"SMS invitation", [=] { return invitation(0, true); },
         "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t7#1\"><vemba_invite "
         "xmlns=\"xmpp:iq:vemba:1\" type=\"sms\"><invitee xmlns=\"xmpp:iq:vemba:1\" "
         "firstname=\"Ann\" subscriber_number=\"111\"/><invitee "
         "xmlns=\"xmpp:iq:vemba:1\" subscriber_number=\"222\"/><message "
         "xmlns=\"xmpp:iq:vemba:1\" subject=\"Hi\">Join me</message></vemba_invite></iq>"});
    cases.push_back(
        {"e-mail invitation", [=] { return invitation(1, true); },
         "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t7#1\"><vemba_invite "
         "xmlns=\"xmpp:iq:vemba:1\" type=\"email\"><correlationtoken "
         "xmlns=\"xmpp:iq:vemba:1\">corr</correlationtoken><invitee "
         "xmlns=\"xmpp:iq:vemba:1\" firstname=\"Ann\" email=\"ann@example.org\" "
         "subscriber_number=\"111\"/><invitee xmlns=\"xmpp:iq:vemba:1\" "
         "email=\"bob@example.org\" subscriber_number=\"222\"/><message "
         "xmlns=\"xmpp:iq:vemba:1\" subject=\"Hi\">Join me</message></vemba_invite></iq>"});
    cases.push_back({"server-delivery invitation with a subject but no body",
                     [=] { return invitation(2, false); },
                     "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t7#1\"><vemba_invite "
                     "xmlns=\"xmpp:iq:vemba:1\" type=\"server_delivery\"><correlationtoken "
                     "xmlns=\"xmpp:iq:vemba:1\">corr</correlationtoken><invitee "
                     "xmlns=\"xmpp:iq:vemba:1\" firstname=\"Ann\" email=\"ann@example.org\" "
                     "subscriber_number=\"111\"/><invitee xmlns=\"xmpp:iq:vemba:1\" "
                     "email=\"bob@example.org\" subscriber_number=\"222\"/></vemba_invite></iq>"});
    cases.push_back({"invitation of an unknown kind", [=] { return invitation(7, false); },
                     "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t7#1\"><vemba_invite "
                     "xmlns=\"xmpp:iq:vemba:1\"><correlationtoken "
                     "xmlns=\"xmpp:iq:vemba:1\">corr</correlationtoken><invitee "
                     "xmlns=\"xmpp:iq:vemba:1\" firstname=\"Ann\" email=\"ann@example.org\" "
                     "subscriber_number=\"111\"/><invitee xmlns=\"xmpp:iq:vemba:1\" "
                     "email=\"bob@example.org\" subscriber_number=\"222\"/></vemba_invite></iq>"});
    return cases;
}

TEST(RequestStanzasTest, EveryRequestIsWrittenExactlyAndParses) {
    for (const GoldenCase& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        const std::string text = c.build()->Str();
        EXPECT_EQ(text, withVersion(c.expected));
        EXPECT_TRUE(stack::xml::testing::XmllintAccepts(text)) << text;
        EXPECT_TRUE(stack::xml::testing::XmllintAccepts(stack::xml::testing::InStream(text)));
    }
}

TEST(RequestStanzasTest, InvitationDataIsCopiedWithItsInviteesInOrder) {
    SendInviteData data(0xFFFFFFFFu, 1, SendInviteData::kEmail, "c");
    data.addInvitee("a", "b", "c", "d");
    data.addInvitee("e", "f", "g", "h");
    SendInviteData copy(data);
    data.addInvitee("x", "y", "z", "w");
    EXPECT_EQ(copy.sequence(), 0x1FFFFFFFFll);
    ASSERT_EQ(copy.invitees().size(), 2u);
    EXPECT_EQ(copy.invitees()[1].subscriberNumber, "h");
}

}  // namespace
}  // namespace zindrok::xmpp
