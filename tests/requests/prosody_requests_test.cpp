// The service's requests against the local prosody with its service module:
// a validation request reaches the module, which records it, and the reply
// the test configured comes back to a handler at the reply handlers' level.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/registration_tasks.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xml/xmllint_test_support.h"
#include "stack/xmpp/stanza_task.h"
#include "stack/xmpp/xmpp_names.h"
#include "tests/service/service_module.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::xmpp {
namespace {

using vemba::xmpptest::ConfigValue;
using vemba::xmpptest::LoginHarness;
using vemba::xmpptest::ReadFile;
namespace xml = stack::xml;

// Stands at the level of the long-lived reply handlers and takes the first
// stanza that carries `vemba_validation`, as the validation handler does.
class ValidationReplyCatcher : public stack::xmpp::StanzaTask {
  public:
    ValidationReplyCatcher(stack::loop::TaskParent* parent, std::promise<std::string>* reply)
        : StanzaTask(parent, VembaXmppTask::kHandlerLevel), reply_(reply) {}
    bool HandleStanza(const xml::Element* stanza) override {
        if (stanza->FirstNamed(vocab::kServiceVembaValidation) == nullptr) return false;
        if (!done_) reply_->set_value(stanza->Str());
        done_ = true;
        return true;
    }

  protected:
    int processStart() override { return kBlocked; }

  private:
    std::promise<std::string>* reply_;
    bool done_ = false;
};

// Keeps the stanzas the client logs, to show what came back when a reply is missing.
class StanzaLog : public zindrok::log::Writer {
  public:
    StanzaLog() : Writer("stanzas") {}
    bool write(const zindrok::log::Record& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        const std::string text = record.text;
        if (text.find(" stanza: ") != std::string::npos) lines_ += text + "\n";
        return true;
    }
    std::string lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

  private:
    std::mutex lock_;
    std::string lines_;
};

struct ReplyCase {
    const char* name;
    std::string configured;      // the module's reply file
    std::string expectType;      // type of the reply the handler sees
    std::string expectFragment;  // a piece of it
};

TEST(ProsodyRequestsTest, ValidationReachesTheModuleAndItsReplyTheHandler) {
    const char* binary = std::getenv("VEMBA_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const std::string fixture = std::string(binary) + "/service/fixture";
    const std::string json = ReadFile(fixture + "/client-config.json");
    ASSERT_FALSE(json.empty()) << "the prosody fixture wrote no configuration";
    const std::string vembaDir = fixture + "/prosody/vemba";
    ASSERT_TRUE(std::filesystem::is_directory(vembaDir + "/replies"));
    const vemba::servicetest::ServiceModule module(fixture);

    buzz::XmppClientSettings settings = vemba::xmpptest::FreshAccount(json, "r");
    const std::string ca = ConfigValue(json, "ca_file");

    auto* stanzas = new StanzaLog();
    zindrok::log::initialize([](const std::string& key) {
        return key == "log.config" ? std::string("jingle=info,writer=/dev/null") : "";
    });
    zindrok::log::addWriter_(stanzas, "stanzas");

    const std::vector<ReplyCase> cases = {
        {"result",
         "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' "
         "account_id='4242' timestamp='1765500000'/>",
         "result", "account_id=\"4242\""},
        {"service unavailable",
         "error\n<vemba_validation xmlns='xmpp:iq:vemba:1'/><error type='cancel' code='503'>"
         "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "error", "code=\"503\""},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // This account's own reply: other tests use the same module at once.
        module.setReply(settings.user, "vemba_validation", c.configured);
        const size_t logBefore = module.requestLog().size();

        LoginHarness harness;
        auto outcome = harness.Login(settings, ca);
        ASSERT_EQ(outcome.state, stack::xmpp::kStateOpen) << outcome.error_text;
        settings.login_with_registration = false;

        std::promise<std::string> reply;
        std::future<std::string> replied = reply.get_future();
        harness.OnLoop([&](buzz::XmppClient* client) {
            (new ValidationReplyCatcher(client, &reply))->start();
            VembaValidationData data;
            data.sequence = 3;
            data.locale = "en_GB";
            (new VembaValidationTask(nullptr, client, data))->start();
        });
        ASSERT_EQ(replied.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << stanzas->lines();
        const std::string text = replied.get();
        std::unique_ptr<xml::Element> parsed = xml::ParseElement(text);
        ASSERT_NE(parsed, nullptr) << text;
        EXPECT_EQ(parsed->Attr(xml::QName("", "type")), c.expectType) << text;
        EXPECT_NE(text.find(c.expectFragment), std::string::npos) << text;
        harness.Disconnect();

        // The module recorded the request as the client wrote it.
        const std::string recorded = module.requestLog().substr(logBefore);
        EXPECT_NE(recorded.find("vemba_validation"), std::string::npos) << recorded;
        EXPECT_NE(recorded.find("locale='en_GB'"), std::string::npos) << recorded;
        EXPECT_NE(recorded.find("registration_state='0'"), std::string::npos) << recorded;
        EXPECT_TRUE(xml::testing::XmllintAccepts(recorded.substr(0, recorded.find('\n'))))
            << recorded;
    }
    module.clearReplies(settings.user);
    zindrok::log::uninit();
}

}  // namespace
}  // namespace zindrok::xmpp
