#include "client_core/session/xmpp/handlers/registration_handler.h"

#include <gtest/gtest.h>

#include "client_core/session/xmpp/handlers/reply_test_support.h"

namespace zindrok::xmpp {
namespace {

using testing::iq;
using testing::Lines;

std::string reg(const std::string& attrs, const std::string& body = "") {
    return "<vemba_registration xmlns='xmpp:iq:vemba:1' " + attrs + ">" + body +
           "</vemba_registration>";
}

struct Case {
    const char* name;
    std::string xml;
    int32_t deviceClass;
    std::string token;
    bool taken;
    Lines lines;
    std::vector<int32_t> alertSeverities = {};  // stored alerts afterwards
};

TEST(RegistrationHandler, EachReplyGivesItsMessagesAndStoreChangesInOrder) {
    const int32_t other = 2;
    const std::vector<Case> cases = {
        {"none on the desktop",
         iq("type='result'", reg("type='none' account_id='acc-9'")),
         3,
         "tok",
         true,
         {"clear 10115", "store registered", "jingle 10085", "jingle 30088 token=tok/1",
          "contacts reset", "jingle 30081", "ui 35038 alerts=0", "jingle 10114",
          "store account_id=acc-9", "ui 35088 result=0 text=acc-9"}},
        {"none without a device token",
         iq("type='result'", reg("type='none' account_id='a'")),
         3,
         "",
         true,
         {"clear 10115", "store registered", "jingle 10085", "contacts reset", "jingle 30081",
          "ui 35038 alerts=0", "jingle 10114", "store account_id=a", "ui 35088 result=0 text=a"}},
        {"none on another device class: 10114 first, once",
         iq("type='result'", reg("type='none' account_id='acc-9'")),
         other,
         "",
         true,
         {"clear 10115", "jingle 10114", "store registered", "jingle 10085", "ui 35038 alerts=0",
          "store account_id=acc-9", "ui 35088 result=0 text=acc-9"}},
        {"accepted keeps the account id",
         iq("type='result'", reg("type='accepted' account_id='x'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10082", "store registered", "contacts reset", "jingle 30081",
          "ui 35038 alerts=0", "ui 35088 result=4 text=old-id"}},
        {"required",
         iq("type='result'", reg("type='required'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10083", "ui 35088 result=1 text=old-id"}},
        {"code_required",
         iq("type='result'", reg("type='code_required'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10084 number=0", "ui 35088 result=2 text=old-id"}},
        {"code_required_device",
         iq("type='result'", reg("type='code_required_device'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10084 number=1", "ui 35088 result=3 text=old-id"}},
        {"failed with a reason",
         iq("type='result'", reg("type='failed' reason='taken'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10087 text=taken", "ui 35088 result=5 text=old-id"}},
        {"failed with an empty reason",
         iq("type='result'", reg("type='failed' reason=''")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10087", "ui 35088 result=5 text=old-id"}},
        {"failed without a reason",
         iq("type='result'", reg("type='failed'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10087", "ui 35088 result=5 text=old-id"}},
        {"rateLimited on the desktop",
         iq("type='result'", reg("type='rateLimited'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10080", "ui 35088 result=0 text=old-id"}},
        // Only success states tell another device class that registration is complete.
        {"rateLimited on another device class",
         iq("type='result'", reg("type='rateLimited'")),
         other,
         "",
         true,
         {"clear 10115", "ui 35088 result=0 text=old-id"}},
        {"failed on another device class",
         iq("type='result'", reg("type='failed'")),
         other,
         "",
         true,
         {"clear 10115", "jingle 10087", "ui 35088 result=5 text=old-id"}},
        {"an unknown state",
         iq("type='result'", reg("type='Accepted'")),
         3,
         "",
         true,
         {"clear 10115", "ui 35088 result=0 text=old-id"}},
        {"an IQ error",
         iq("type='error'", reg("type='none' account_id='z'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10087"}},
        {"an IQ error on another device class",
         iq("type='error'", reg("type='none'")),
         other,
         "",
         true,
         {"clear 10115", "jingle 10087"}},
        {"no type attribute", iq("", reg("type='none'")), 3, "", false, {}},
        {"no registration child",
         iq("type='result'", "<other xmlns='xmpp:iq:vemba:1'/>"),
         3,
         "",
         false,
         {}},
        {"the child in another namespace",
         iq("type='result'", "<vemba_registration type='none'/>"),
         3,
         "",
         false,
         {}},
        {"addressed to another account",
         iq("type='result' to='bob@vemba.example'", reg("type='none'")),
         3,
         "",
         false,
         {}},
        {"addressed to our other resource",
         iq("type='result' to='alice@vemba.example/x'", reg("type='required'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10083", "ui 35088 result=1 text=old-id"}},
        {"from the server",
         iq("type='result' from='vemba.example'", reg("type='required'")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10083", "ui 35088 result=1 text=old-id"}},
        {"forged by another user",
         iq("type='result' from='mallory@vemba.example/r'",
            reg("type='none' account_id='evil'",
                "<cta xmlns='xmpp:iq:vemba:1' account_status='16'/>")),
         3,
         "tok",
         false,
         {}},
        {"forged from another server",
         iq("type='error' from='evil.example'", reg("type='failed'")),
         3,
         "",
         false,
         {}},
        {"two cta children: the first only, severity as atoi reads it",
         iq("type='result'", reg("type='required'",
                                 "<cta xmlns='xmpp:iq:vemba:1' account_status='32x' "
                                 "account_status_title='T1' account_status_message='M1'/>"
                                 "<cta xmlns='xmpp:iq:vemba:1' account_status='64'/>")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10083", "ui 35088 result=1 text=old-id"},
         {32}},
        {"a cta with a non-numeric status",
         iq("type='result'",
            reg("type='required'", "<cta xmlns='xmpp:iq:vemba:1' account_status='abc'/>")),
         3,
         "",
         true,
         {"clear 10115", "jingle 10083", "ui 35088 result=1 text=old-id"},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = std::make_shared<testing::RecordingEnvironment>();
        env->device_class = c.deviceClass;
        env->token = c.token;
        env->token_type = 1;
        EXPECT_EQ(testing::offer<VembaRegistrationHandler>(env, c.xml), c.taken);
        EXPECT_EQ(env->lines, c.lines);
        AlertList stored;
        env->alert_manager.fill(0, &stored);
        std::vector<int32_t> severities;
        for (const auto& a : stored) severities.push_back(a.alert_type());
        EXPECT_EQ(severities, c.alertSeverities);
    }
}

TEST(RegistrationHandler, SuccessClearsSignUpAlertsAndOffersTheRest) {
    auto env = std::make_shared<testing::RecordingEnvironment>();
    env->alert_manager.addAlert(std::make_shared<VembaAlert>(2, "sign-up", "m", 4));
    env->alert_manager.addAlert(std::make_shared<VembaAlert>(2, "refused", "m", 16));
    ASSERT_TRUE(testing::offer<VembaRegistrationHandler>(
        env, iq("type='result'", reg("type='accepted'",
                                     "<cta xmlns='xmpp:iq:vemba:1' account_status='8' "
                                     "account_status_title='new'/>"))));
    // The event lists what was left before the reply's own alert came in.
    EXPECT_NE(std::find(env->lines.begin(), env->lines.end(), "ui 35038 alerts=1"),
              env->lines.end());
    AlertList stored;
    env->alert_manager.fill(0, &stored);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].text_4(), "refused");
    EXPECT_EQ(stored[1].text_4(), "new");
}

}  // namespace
}  // namespace zindrok::xmpp
