#include "client_core/session/xmpp/handlers/validation_handler.h"

#include <gtest/gtest.h>

#include "client_core/session/xmpp/handlers/reply_test_support.h"

namespace zindrok::xmpp {
namespace {

using testing::iq;
using testing::Lines;

std::string val(const std::string& attrs, const std::string& body = "") {
    return "<vemba_validation xmlns='xmpp:iq:vemba:1' " + attrs + ">" + body +
           "</vemba_validation>";
}
std::string cta(const std::string& status, const std::string& title) {
    return "<cta xmlns='xmpp:iq:vemba:1' account_status='" + status + "' account_status_title='" +
           title + "' account_status_message='m'/>";
}

// Each case starts with one stored kind-2 alert "old" of severity 32.
TEST(ValidationHandler, EachReplyGivesItsEffectsInOrder) {
    struct Case {
        const char* name;
        std::string xml;
        int32_t deviceClass;
        bool taken;
        Lines lines;
        std::vector<std::string> alerts;  // stored alert titles afterwards
    };
    const std::vector<Case> cases = {
        {"plain result",
         iq("type='result'", val("")),
         3,
         true,
         {"validated 0", "stats login=finished time_login_finished", "ui 35038 alerts=0",
          "contact filter"},
         {}},
        {"account id and timestamp",
         iq("type='result'", val("account_id='a7' timestamp='1700x'")),
         3,
         true,
         {"store account_id=a7", "validated 1700", "stats login=finished time_login_finished",
          "ui 35038 alerts=0", "contact filter"},
         {}},
        {"refused",
         iq("type='result'", val("account_status='16' account_status_message='no'")),
         3,
         true,
         {"jingle 10087 text=no"},
         {"old"}},
        {"refused without a text",
         iq("type='result'", val("account_status='16'")),
         3,
         true,
         {"jingle 10087 text="},
         {"old"}},
        {"two cta children win over the element's own title",
         iq("type='result'",
            val("account_status='5' account_status_title='own'", cta("8", "c1") + cta("z", "c2"))),
         3,
         true,
         {"validated 0", "stats login=finished time_login_finished", "ui 35038 alerts=2",
          "contact filter"},
         {"c1", "c2"}},
        {"the element's own alert",
         iq("type='result'", val("account_status='5' account_status_title='own'")),
         3,
         true,
         {"validated 0", "stats login=finished time_login_finished", "ui 35038 alerts=1",
          "contact filter"},
         {"own"}},
        {"severity 1 on the desktop opens the settings",
         iq("type='result'", val("account_status='1'")),
         3,
         true,
         {"validated 0", "stats login=finished time_login_finished", "contacts reset",
          "contacts to ui 0 4", "ui 35038 alerts=1", "jingle 30057 alerts=0"},
         {""}},
        {"severity 1 elsewhere filters contacts",
         iq("type='result'", val("account_status='1'")),
         2,
         true,
         {"validated 0", "stats login=finished time_login_finished", "ui 35038 alerts=1",
          "contact filter"},
         {""}},
        {"service unavailable",
         iq("type='error'", val("message='up' action='go'") + "<error code='503'/>"),
         3,
         true,
         {"logout", "stats login=validation_failed"},
         {"old"}},
        {"upgrade required",
         iq("type='error'", val("message='up' action='go'") + "<error code='400'/>"),
         3,
         true,
         {"store upgrade=up/go", "jingle 10091", "validation failed",
          "stats login=bad_version time_validation_error"},
         {"old"}},
        {"upgrade required without an error child",
         iq("type='error'", val("")),
         3,
         true,
         {"store upgrade=/", "jingle 10091", "validation failed",
          "stats login=bad_version time_validation_error"},
         {"old"}},
        {"a set is only logged",
         iq("type='set'", val("account_status='16'")),
         3,
         true,
         {},
         {"old"}},
        {"addressed to another account but typed",
         iq("type='result' to='bob@vemba.example'", val("account_status='16'")),
         3,
         true,
         {"jingle 10087 text="},
         {"old"}},
        {"untyped and addressed elsewhere",
         iq("to='bob@vemba.example'", val("")),
         3,
         false,
         {},
         {"old"}},
        {"no validation child",
         iq("type='result'", "<vemba_registration xmlns='xmpp:iq:vemba:1'/>"),
         3,
         false,
         {},
         {"old"}},
        {"forged refusal",
         iq("type='result' from='mallory@vemba.example/x'", val("account_status='16'")),
         3,
         false,
         {},
         {"old"}},
        {"forged upgrade",
         iq("type='error' from='other.example'", val("message='evil'")),
         3,
         false,
         {},
         {"old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = std::make_shared<testing::RecordingEnvironment>();
        env->device_class = c.deviceClass;
        env->alert_manager.addAlert(std::make_shared<VembaAlert>(2, "old", "m", 32));
        EXPECT_EQ(testing::offer<VembaValidationHandler>(env, c.xml), c.taken);
        EXPECT_EQ(env->lines, c.lines);
        AlertList stored;
        env->alert_manager.fill(0, &stored);
        std::vector<std::string> titles;
        for (const auto& a : stored) titles.push_back(a.text_4());
        EXPECT_EQ(titles, c.alerts);
    }
}

}  // namespace
}  // namespace zindrok::xmpp
