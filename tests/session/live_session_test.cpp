// The session processor against the local XMPP server (prosody or ejabberd):
// a login request posted to "jingle" resolves the server, registers or logs
// in, opens the stream and, after a stand-in of the validation reply,
// releases the held requests oldest first; logout and relogin; a wrong
// password; a registration of a taken name; an IQ that the server answers with a stanza error
// clears its pending entry; and, on prosody with the service module only, the validation and a
// request made by the dispatch with real tasks.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/connection_message_queue.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "stack/xmpp/xmpp_names.h"
#include "tests/service/service_module.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::xmpp_test {
namespace {

using xmpp::XmppConnectionManager;
namespace qn = stack::xmpp::qn;

// An IQ the server does not know, sent with a time-out; keeps the answer's type.
class UnknownIqRequest : public xmpp::VembaXmppTask {
  public:
    explicit UnknownIqRequest(stack::loop::TaskParent* parent)
        : VembaXmppTask(parent, kRequestLevel) {}
    std::string id;
    std::string answer;

  protected:
    int processStart() override {
        auto iq = MakeIq("get", GetClient()->jid().Domain(), "");
        iq->AddElement(stack::xml::QName("urn:vemba:test:unknown", "probe"), true);
        if (SendStanzaWithTimeout(iq.get(), 5000, "", true, &id) != 0) return kError;
        return kBlocked;
    }
    bool HandleStanza(const stack::xml::Element* stanza) override {
        bool mine = stanza->Attr(qn::kAttrId) == id;
        VembaXmppTask::HandleStanza(stanza);
        if (!mine) return false;
        answer = stanza->Attr(qn::kAttrType);
        return true;
    }
};

class LiveSessionTest : public ProcessorTest {
  protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        std::string json = vemba::xmpptest::LiveServerConfig();
        ASSERT_FALSE(json.empty())
            << "the " << vemba::xmpptest::LiveServer() << " fixture wrote no configuration";
        std::random_device random;
        password_ = "Pw-" + std::to_string(random()) + "-secret";
        config_->set("jabber.server", vemba::xmpptest::ConfigValue(json, "xmpp_host"));
        config_->set("jabber.port", vemba::xmpptest::ConfigValue(json, "xmpp_port"));
        config_->set("jabber.domain", vemba::xmpptest::ConfigValue(json, "xmpp_domain"));
        config_->set("jabber.ca_file", vemba::xmpptest::ConfigValue(json, "ca_file"));
        username_ = "s" + std::to_string(random()) + std::to_string(random());
        config_->set("device.username", username_);
        module_ = std::make_unique<vemba::servicetest::ServiceModule>(
            vemba::xmpptest::LiveServerFolder());
        config_->set("device.password", password_);
        startProcessor();
    }
    void TearDown() override {
        if (processor_) processor_->stop_processor();
        for (const std::string& line : log_->lines()) {
            EXPECT_EQ(line.find(password_), std::string::npos) << "password logged: " << line;
        }
        ProcessorTest::TearDown();
    }

    void postLogin() { messaging::postMessage("jingle", xmpp::makeLoginMessage()); }
    // On a miss, says where the sign-in stopped: its state and last log lines.
    bool reaches(int state) {
        if (eventually([&] { return manager()->getState() == state; })) return true;
        const std::vector<std::string> lines = log_->lines();
        std::string tail;
        for (size_t i = lines.size() > 25 ? lines.size() - 25 : 0; i < lines.size(); ++i)
            tail += lines[i] + "\n";
        ADD_FAILURE() << "state " << manager()->getState() << ", not " << state
                      << "; the last log lines:\n"
                      << tail;
        return false;
    }
    int countType(int32_t type) {
        auto types = processor_->types();
        return static_cast<int>(std::count(types.begin(), types.end(), type));
    }

    std::string password_;
    std::string username_;
    std::unique_ptr<vemba::servicetest::ServiceModule> module_;
};

TEST_F(LiveSessionTest, LoginValidatesAndReleasesHeldRequestsOldestFirstThenRelogs) {
    auto search =
        std::make_shared<xmpp::CatalogueMessage<xmpp::message::CONTACT_SEARCH_REQUEST_TYPE>>(0);
    auto unread = std::make_shared<
        xmpp::CatalogueMessage<xmpp::message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE>>(0);
    messaging::postMessage("jingle", search);
    messaging::postMessage("jingle", unread);
    postLogin();

    ASSERT_TRUE(reaches(XmppConnectionManager::kValidated)) << "state " << manager()->getState();
    ASSERT_TRUE(eventually([&] { return processor_->types().size() >= 3; }));
    EXPECT_EQ(processor_->types(),
              (std::vector<int32_t>{XmppConnectionManager::kStartValidationType,
                                    xmpp::message::CONTACT_SEARCH_REQUEST_TYPE,
                                    xmpp::message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE}));
    EXPECT_TRUE(xmpp::UserInfo::getInstance()->isProvisioned()) << "registered in band";
    EXPECT_TRUE(logged("INFO|jingle|starts login user with registration 1"));
    EXPECT_TRUE(logged("INFO|jingle|Jabber server host name resolved"));
    onProcessor([&] {
        EXPECT_NE(processor_->presenceTimerId(), xmpp::ProcessorImpl::kNoTimer) << "presence armed";
    });
    EXPECT_GE(processor_->presences(), 1);
    engine_->inbox.await(2);
    EXPECT_EQ(engine_->inbox.entries()[0], "30005") << "the media engine sees the login";
    EXPECT_EQ(engine_->inbox.entries()[1], "10100:OPEN:");

    onProcessor([&] { processor_->logout(); });
    ASSERT_TRUE(reaches(XmppConnectionManager::kIdle));
    onProcessor([&] {
        EXPECT_EQ(processor_->currentClient(), nullptr);
        EXPECT_TRUE(processor_->iqHandlerManager().empty());
    });

    postLogin();
    ASSERT_TRUE(reaches(XmppConnectionManager::kValidated));
    EXPECT_TRUE(logged("INFO|jingle|starts login user with registration 0"));
    EXPECT_EQ(countType(XmppConnectionManager::kStartValidationType), 2);
    onProcessor([&] { EXPECT_NE(processor_->currentClient(), nullptr); });
}

TEST_F(LiveSessionTest, WrongPasswordGivesTheCredentialError) {
    postLogin();
    ASSERT_TRUE(reaches(XmppConnectionManager::kValidated));
    onProcessor([&] { processor_->logout(); });
    ASSERT_TRUE(reaches(XmppConnectionManager::kIdle));

    config_->set("device.password", "not-" + password_);
    postLogin();
    ASSERT_TRUE(eventually(
        [&] { return manager()->getLastEngineError() == stack::xmpp::kErrorUnauthorized; }));
    ASSERT_TRUE(reaches(XmppConnectionManager::kIdle));
    EXPECT_TRUE(
        logged("Closed out from server due to \"User is not authorized (rejected "
               "credentials)\""));
    EXPECT_EQ(manager()->get_call_error_reason(), "INCORRECT_CREDENTIAL");
    messaging::MsgPtr event = manager()->get_call_error_event();
    EXPECT_EQ(event->type(), xmpp::event::CALL_ERROR_TYPE);
    auto* payload = messaging::payloadOf<xmpp::OptionalPayload>(*event);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->text(), "call_str_incorrect_credential");
    config_->set("device.password", password_);
}

TEST_F(LiveSessionTest, ARegistrationOfATakenNameIsTheConflictError) {
    postLogin();
    ASSERT_TRUE(reaches(XmppConnectionManager::kValidated));
    onProcessor([&] { processor_->logout(); });
    ASSERT_TRUE(reaches(XmppConnectionManager::kIdle));

    // The device forgot that it registered and tries again with a new password.
    xmpp::UserInfo::getInstance()->setProvisioned(false);
    config_->set("device.password", "new-" + password_);
    postLogin();
    ASSERT_TRUE(eventually([&] {
        return manager()->getLastEngineError() == stack::xmpp::kErrorRegistrationConflict;
    }));
    ASSERT_TRUE(reaches(XmppConnectionManager::kIdle));
    EXPECT_TRUE(logged("Closed out from server due to \"User name is already registered\""));
    EXPECT_EQ(manager()->get_call_error_reason(), "INCORRECT_CREDENTIAL");
    config_->set("device.password", password_);
}

TEST_F(LiveSessionTest, ErrorReplyClearsThePendingEntry) {
    postLogin();
    ASSERT_TRUE(reaches(XmppConnectionManager::kValidated));
    UnknownIqRequest* request = nullptr;
    onProcessor([&] {
        request = new UnknownIqRequest(processor_->currentClient());
        request->start();
    });
    std::string id;
    ASSERT_TRUE(eventually([&] {
        bool answered = false;
        onProcessor([&] {
            id = request->id;
            answered = !request->answer.empty();
        });
        return answered;
    }));
    onProcessor([&] { EXPECT_EQ(request->answer, "error"); });
    EXPECT_FALSE(xmpp::VembaXmppTask::isPending(id));
}

// Needs the service module, which only the prosody fixture has.
using ServiceModuleSessionTest = LiveSessionTest;

TEST_F(ServiceModuleSessionTest, ServiceValidatesTheLoginAndAnswersADispatchedRequest) {
    module_->setReply(username_, "vemba_validation",
                      "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' "
                      "account_id='4242' timestamp='1765500000'/>");
    module_->setReply(username_, "send_validation_code",
                      "result\n<send_validation_code xmlns='xmpp:iq:vemba:1' type='ok'/>");
    processor_->realTasks = true;
    postLogin();

    // The validation request goes out from the real dispatch, the module's
    // reply reaches the installed handler, which validates the connection.
    ASSERT_TRUE(reaches(XmppConnectionManager::kValidated)) << "state " << manager()->getState();
    EXPECT_TRUE(logged("VembaValidationHandler: SUCCESS. User logged in."));
    EXPECT_EQ(manager()->getServerTime(), 1765500000);
    EXPECT_EQ(xmpp::UserInfo::getInstance()->getAccountId(), "4242");

    // A send-validation-code request: forwarded to the media engine, made
    // into a task, answered, and its result forwarded too.
    auto send = std::make_shared<
        xmpp::CatalogueMessage<xmpp::message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>>(0);
    send->mutable_payload()->set_delivery(xmpp::ValidationCodeDeliveryPayload::DELIVERY_SMS);
    messaging::postMessage("jingle", send);
    ASSERT_TRUE(eventually([&] {
        auto entries = engine_->inbox.entries();
        return std::find(entries.begin(), entries.end(), "10101") != entries.end();
    }));
    auto entries = engine_->inbox.entries();
    EXPECT_LT(std::find(entries.begin(), entries.end(), "30098"),
              std::find(entries.begin(), entries.end(), "10101"));

    // The module saw both requests from this account.
    const std::string log = module_->requestLog();
    size_t validation = 0;
    size_t delivery = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(username_ + "@") == std::string::npos) continue;
        if (line.find("<vemba_validation") != std::string::npos) ++validation;
        if (line.find("<send_validation_code") != std::string::npos &&
            line.find(">SMS<") != std::string::npos) {
            ++delivery;
        }
    }
    EXPECT_EQ(validation, 1u) << log;
    EXPECT_EQ(delivery, 1u) << log;
    module_->clearReplies(username_);
}

// The statistics of a login go to the service's statistics listener: the
// outcome of the validation sends the login's time marks with the user's id,
// and the logout its own line.
TEST_F(ServiceModuleSessionTest, LoginStatisticsReachTheServiceListener) {
    const std::string folder = vemba::xmpptest::LiveServerFolder() + "/stats";
    const std::string port = vemba::xmpptest::ReadFile(folder + "/port");
    ASSERT_FALSE(port.empty()) << "no statistics listener in " << folder;
    config_->set("stats_collector.server", "127.0.0.1");
    config_->set("stats_collector.port", std::to_string(std::stoi(port)));
    stats_collector::initialize_singleton();
    module_->setReply(username_, "vemba_validation",
                      "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' "
                      "account_id='4244' timestamp='1765500000'/>");
    processor_->realTasks = true;

    const std::string uid = "uid=" + username_ + "&";
    auto line_with = [&](const std::string& text) {
        std::istringstream lines(vemba::xmpptest::ReadFile(folder + "/stats.log"));
        for (std::string line; std::getline(lines, line);) {
            if (line.find(uid) != std::string::npos && line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    postLogin();
    ASSERT_TRUE(reaches(XmppConnectionManager::kValidated));
    EXPECT_TRUE(eventually([&] { return line_with("&login=finished"); }));
    EXPECT_TRUE(eventually([&] { return line_with("&time_login_start="); }));
    EXPECT_TRUE(line_with("&time_login_finished="));
    EXPECT_FALSE(line_with("&logout=1"));
    onProcessor([&] { processor_->logout(); });
    ASSERT_TRUE(reaches(XmppConnectionManager::kIdle));
    EXPECT_TRUE(eventually([&] { return line_with("&logout=1"); }));
    module_->clearReplies(username_);
}

TEST_F(ServiceModuleSessionTest, AStreamOpenedBeforeAnyRegistrationWentOutSendsOneAfterValidation) {
    module_->setReply(username_, "vemba_validation",
                      "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' "
                      "account_id='4243' timestamp='1765500000'/>");
    module_->setReply(username_, "send_validation_code",
                      "result\n<send_validation_code xmlns='xmpp:iq:vemba:1' type='ok'/>");
    config_->set("device.registered", "true");
    processor_->realTasks = true;
    auto requestsOf = [&](const std::string& element) {
        int count = 0;
        std::istringstream lines(module_->requestLog());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(username_ + "@") != std::string::npos &&
                line.find("<" + element) != std::string::npos)
                ++count;
        }
        return count;
    };
    auto caching = [&] {
        auto lines = log_->lines();
        return std::count(lines.begin(), lines.end(),
                          "INFO|jingle|caching pending register user request");
    };
    // Logs in and waits until the requests held for the validation are
    // posted (the presence follows them); then a send-validation-code request
    // goes out behind them and the module records it.
    auto loginAndSendCode = [&](int presences, int codes) {
        postLogin();
        ASSERT_TRUE(reaches(XmppConnectionManager::kValidated)) << manager()->getState();
        ASSERT_TRUE(eventually([&] { return processor_->presences() >= presences; }));
        auto send = std::make_shared<
            xmpp::CatalogueMessage<xmpp::message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>>(0);
        send->mutable_payload()->set_delivery(xmpp::ValidationCodeDeliveryPayload::DELIVERY_SMS);
        messaging::postMessage("jingle", send);
        ASSERT_TRUE(eventually([&] { return requestsOf("send_validation_code") == codes; }))
            << module_->requestLog();
    };

    ASSERT_FALSE(xmpp::UserInfo::getInstance()->isRegistrationSent());
    loginAndSendCode(1, 1);
    EXPECT_EQ(caching(), 1);
    EXPECT_EQ(requestsOf("vemba_registration"), 1) << module_->requestLog();
    EXPECT_TRUE(xmpp::UserInfo::getInstance()->isRegistrationSent());

    onProcessor([&] { processor_->logout(); });
    ASSERT_TRUE(reaches(XmppConnectionManager::kIdle));
    loginAndSendCode(2, 2);
    EXPECT_EQ(caching(), 1) << "the registration went out: nothing is held";
    EXPECT_EQ(requestsOf("vemba_registration"), 1) << module_->requestLog();
    module_->clearReplies(username_);
}

}  // namespace
}  // namespace zindrok::xmpp_test
