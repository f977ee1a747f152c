// Sign-in as the user interface sees it, against the local prosody: a login
// request posted to "jingle" reaches the processor through the media-engine
// manager's gate, the media engine announces "logging", and the stream
// opening brings "success"; with a wrong password only "logging" comes and
// the sign-up form follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_base/testing/eventually.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "stack/xmpp/stream_engine.h"
#include "tests/app_state/app_state_live_support.h"

namespace zindrok::app_state_test {
namespace {

using vemba_testing::eventually;

// The store knows the account as signed up, so the service must too: else its
// "required" answer to the registration request every sign-in queues sends
// the engine to the registration form, sooner or later as the threads run.
class SignInLiveTest : public ServiceLiveTest {
  protected:
    void SetUp() override {
        ServiceLiveTest::SetUp();
        answer("vemba_registration", "type='none' account_id='" + user_ + "'");
    }
};

TEST_F(SignInLiveTest, LoginAnnouncesLoggingThenSuccess) {
    startCore();
    messaging::postMessage("jingle", xmpp::makeLoginMessage());
    ASSERT_TRUE(eventually([&] { return loginStatuses().size() >= 2; })) << "no success";
    EXPECT_EQ(loginStatuses(), (std::vector<std::string>{"logging", "success"}));
    // Other events may follow the success; the last login event is it.
    decltype(xmpp::payloadFor<xmpp::event::LOGIN_COMPLETED_TYPE>(*ui_->messages().back())) success =
        nullptr;
    for (const auto& message : ui_->messages()) {
        if (auto* payload = xmpp::payloadFor<xmpp::event::LOGIN_COMPLETED_TYPE>(*message)) {
            success = payload;
        }
    }
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->version(), util::getClientVersionString());
    EXPECT_TRUE(success->registered());
    EXPECT_EQ(engineState(), "LoginCompletedState");
}

// A server that refuses the stored credentials (a wrong password, or an
// account it forgot) signs the device out: never "success", and the
// sign-up form comes back saying why.
TEST_F(SignInLiveTest, WrongPasswordSignsOutToTheSignUpForm) {
    // The account is made by a first sign-in with the right password.
    startCore();
    messaging::postMessage("jingle", xmpp::makeLoginMessage());
    ASSERT_TRUE(eventually([&] { return loginStatuses().size() >= 2; }));
    stopCore();
    ui_->clear();

    config_->set("device.password", "not-" + password_);
    startCore();
    messaging::postMessage("jingle", xmpp::makeLoginMessage());
    ASSERT_TRUE(eventually(
        [&] { return connection()->getLastEngineError() == stack::xmpp::kErrorUnauthorized; }));
    // Everything the engine had to say about it has reached "ui".
    messaging::testing::drain(*MediaEngineManager::getInstance()->getMediaEngine());
    ui_->sync();
    EXPECT_EQ(loginStatuses(), std::vector<std::string>{"logging"});
    ASSERT_TRUE(eventually([&] { return engineState() == "RegisterUserState"; })) << engineState();
    ui_->sync();
    std::vector<std::string> notices;
    for (const auto& message : ui_->messages()) {
        if (auto* form = xmpp::payloadFor<xmpp::event::DISPLAY_REGISTER_USER_TYPE>(*message)) {
            notices.push_back(form->text_7());
        }
    }
    EXPECT_EQ(notices, std::vector<std::string>{"signed_out"});
    // The next login registers the credentials anew instead of retrying them.
    EXPECT_FALSE(xmpp::UserInfo::getInstance()->isProvisioned());
}

}  // namespace
}  // namespace zindrok::app_state_test
