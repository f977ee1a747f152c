#include "client_core/session/xmpp/handlers/send_validation_code_handler.h"

#include <gtest/gtest.h>

#include "client_core/session/xmpp/handlers/reply_test_support.h"

namespace zindrok::xmpp {
namespace {

using testing::iq;

std::string code(const std::string& attrs) {
    return "<send_validation_code xmlns='xmpp:iq:vemba:1' " + attrs + "/>";
}

TEST(SendValidationCodeHandler, EachReplyPostsOneResult) {
    struct Case {
        std::string xml;
        bool taken;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {iq("type='result'", code("type='ok' reason='ignored'")), true, {"jingle 10101 code=0"}},
        {iq("type='result'", code("type='rateLimited' reason='x'")),
         true,
         {"jingle 10101 code=-3"}},
        {iq("type='result'", code("reason='no phone'")),
         true,
         {"jingle 10101 code=-1 text=no phone"}},
        {iq("type='result'", code("")), true, {"jingle 10101 code=-1 text="}},
        {iq("type='result'", code("type='OK'")), true, {"jingle 10101 code=-1 text="}},
        {iq("type='error'", code("type='ok' reason='r'")), true, {"jingle 10101 code=-1 text="}},
        // Taken on its "type" even when addressed elsewhere.
        {iq("type='result' to='bob@vemba.example'", code("type='ok'")),
         true,
         {"jingle 10101 code=0"}},
        {iq("to='bob@vemba.example'", code("type='ok'")), false, {}},
        {iq("type='result'", "<vemba_registration xmlns='xmpp:iq:vemba:1'/>"), false, {}},
        {iq("type='result' from='alice@vemba.example'", code("type='ok'")),
         true,
         {"jingle 10101 code=0"}},
        {iq("type='result' from='mallory@vemba.example/x'", code("type='ok'")), false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testing::run<XmppSendValidationCodeHandler>(c.xml, c.taken), c.lines) << c.xml;
}

}  // namespace
}  // namespace zindrok::xmpp
