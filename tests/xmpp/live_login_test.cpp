// Logins against the local XMPP server (prosody or ejabberd): in-band
// registration on the first run, the stored password on the second, a wrong
// password, a registration of a taken name, a stanza queued while the login
// runs, and what the log shows of it all.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "stack/loop/task.h"
#include "stack/xml/xmllint_test_support.h"
#include "stack/xmpp/stanza_task.h"
#include "stack/xmpp/xmpp_names.h"
#include "tests/xmpp/login_harness.h"

namespace vemba::xmpptest {
namespace {

using namespace stack::xmpp;
namespace xml = stack::xml;

class CaptureWriter : public zindrok::log::Writer {
  public:
    CaptureWriter(std::vector<std::string>* lines, std::mutex* lock)
        : Writer("capture"), lines_(lines), lock_(lock) {}
    bool write(const zindrok::log::Record& record) override {
        std::lock_guard<std::mutex> guard(*lock_);
        lines_->push_back(record.text);
        return true;
    }

  private:
    std::vector<std::string>* lines_;
    std::mutex* lock_;
};

// Takes the answer to one IQ id at the single-request level.
class AnswerTask : public StanzaTask {
  public:
    AnswerTask(stack::loop::TaskParent* parent, std::string id, std::promise<std::string>* answer)
        : StanzaTask(parent, kLevelSingle), id_(std::move(id)), answer_(answer) {}
    bool HandleStanza(const xml::Element* stanza) override {
        if (!MatchResponseIq(stanza, "", id_)) return false;
        answer_->set_value(stanza->Attr(qn::kAttrType));
        return true;
    }

  protected:
    int processStart() override { return kBlocked; }

  private:
    std::string id_;
    std::promise<std::string>* answer_;
};

class LiveLoginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string json = LiveServerConfig();
        ASSERT_FALSE(json.empty()) << "the " << LiveServer() << " fixture wrote no configuration";
        settings_ = FreshAccount(json, "t");
        // Registration only where a test asks for it (Register).
        settings_.login_with_registration = false;
        ca_file_ = ConfigValue(json, "ca_file");

        zindrok::log::initialize([](const std::string& key) {
            return key == "log.config" ? std::string("all=all,writer=/dev/null") : "";
        });
        zindrok::log::addWriter_(new CaptureWriter(&log_, &log_lock_), "capture");
    }
    void TearDown() override {
        zindrok::log::uninit();
        std::lock_guard<std::mutex> guard(log_lock_);
        int masked_auth = 0;
        for (const std::string& line : log_) {
            if (line.rfind("Sending stanza: <auth", 0) == 0 &&
                line.find(">****</auth>") != std::string::npos) {
                ++masked_auth;
            }
            EXPECT_EQ(line.find(settings_.password), std::string::npos) << line;
            for (const char* prefix : {"Sending stanza: ", "Received stanza: "}) {
                if (line.rfind(prefix, 0) == 0) {
                    std::string stanza = line.substr(std::string(prefix).size());
                    EXPECT_TRUE(xml::testing::XmllintAccepts(xml::testing::InStream(stanza)))
                        << stanza;
                }
            }
        }
        EXPECT_GT(masked_auth, 0) << "stanzas are logged, with the SASL body masked";
    }

    LoginOutcome Register() {
        buzz::XmppClientSettings first = settings_;
        first.login_with_registration = true;
        LoginHarness harness;
        LoginOutcome outcome = harness.Login(first, ca_file_);
        harness.Disconnect();
        return outcome;
    }

    buzz::XmppClientSettings settings_;
    std::string ca_file_;
    std::vector<std::string> log_;
    std::mutex log_lock_;
};

TEST_F(LiveLoginTest, FirstRunRegistersThenTheStoredPasswordLogsIn) {
    LoginOutcome first = Register();
    ASSERT_EQ(first.state, kStateOpen) << first.error_text;

    LoginHarness harness;
    LoginOutcome second = harness.Login(settings_, ca_file_);
    EXPECT_EQ(second.state, kStateOpen) << second.error_text;
    harness.OnLoop([&](buzz::XmppClient* client) {
        EXPECT_EQ(client->jid().Str(), settings_.user + "@" + settings_.host + "/desk");
        EXPECT_TRUE(client->engine()->IsEncrypted());
    });
    harness.Disconnect();
}

TEST_F(LiveLoginTest, WrongPasswordIsRejectedCredentials) {
    ASSERT_EQ(Register().state, kStateOpen);
    buzz::XmppClientSettings wrong = settings_;
    wrong.password = "not-" + settings_.password;
    LoginHarness harness;
    LoginOutcome outcome = harness.Login(wrong, ca_file_);
    EXPECT_EQ(outcome.state, kStateClosed);
    EXPECT_EQ(outcome.error, kErrorUnauthorized);
    EXPECT_EQ(outcome.error_text, "User is not authorized (rejected credentials)");
}

TEST_F(LiveLoginTest, RegisteringATakenNameIsARegistrationConflict) {
    ASSERT_EQ(Register().state, kStateOpen);
    buzz::XmppClientSettings again = settings_;
    again.login_with_registration = true;
    again.password = "other-" + settings_.password;
    LoginHarness harness;
    LoginOutcome outcome = harness.Login(again, ca_file_);
    EXPECT_EQ(outcome.state, kStateClosed);
    EXPECT_EQ(outcome.error, kErrorRegistrationConflict);
    EXPECT_EQ(outcome.error_text, "User name is already registered");
    // The account keeps its password.
    LoginHarness first;
    EXPECT_EQ(first.Login(settings_, ca_file_).state, kStateOpen);
    first.Disconnect();
}

TEST_F(LiveLoginTest, AStanzaSentDuringTheLoginGoesOutAfterTheSessionReply) {
    ASSERT_EQ(Register().state, kStateOpen);
    LoginHarness harness;
    std::promise<std::string> answer;
    LoginOutcome outcome = harness.Login(settings_, ca_file_, [&](buzz::XmppClient* client) {
        // The server answers a ping only on an authenticated session.
        new AnswerTask(client, "queued-ping", &answer);
        xml::Element ping(qn::kIq);
        ping.SetAttr(qn::kAttrType, "get");
        ping.SetAttr(qn::kAttrId, "queued-ping");
        ping.AddElement(xml::QName("urn:xmpp:ping", "ping"), true);
        EXPECT_EQ(client->SendStanza(&ping), kReturnOk);
    });
    ASSERT_EQ(outcome.state, kStateOpen) << outcome.error_text;
    EXPECT_EQ(answer.get_future().get(), "result");
    harness.Disconnect();
}

}  // namespace
}  // namespace vemba::xmpptest
