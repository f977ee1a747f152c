// The call-session manager of a session processor logged in to the local
// prosody, with slixmpp as the far end. A call request posted to "jingle"
// makes the manager ask the service for its dynamic configuration and the
// callee's devices; the service module answers from its reply files, the
// processor's handlers hand the answers to the manager, and a leg is made for
// the device. The device's presence, carrying its version, reaches the leg
// and the version map; the manager's own presence reaches the device with
// this client's version; a call from a third device is turned down; the relay
// request is answered too, consecutive requests carry consecutive ids, and
// the hang-up reaches the leg. A call request is believed only from the
// device its account id names: another account's id, device or address
// rings nobody, and a caller is shown by the address book's name or else by
// the name it gives itself. The network manager and the
// pipelines are the recording stand-ins.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "tests/service/service_module.h"
#include "tests/standins/call_standins.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::xmpp_test {
namespace {

using call_test::CallStandIns;
using vemba::xmpptest::ConfigValue;
namespace msg = xmpp::message;

const std::string kFarVersion = "1.6.20001";

// One run of tests/call/far_end.py; its output lines are read as they come.
class FarEnd {
  public:
    explicit FarEnd(const std::string& arguments) {
        const std::string script = std::string(std::getenv("VEMBA_CALL_TEST_DIR")) + "/far_end.py";
        pipe_ = popen(("/usr/bin/python3 " + script + " " + arguments + " 2>&1").c_str(), "r");
    }
    ~FarEnd() {
        if (pipe_ != nullptr) pclose(pipe_);
    }
    // The next line that starts with `prefix` (others are the library's
    // notes), without its end; "" when the script ended first.
    std::string line(const std::string& prefix) {
        char buffer[4096];
        while (pipe_ != nullptr && std::fgets(buffer, sizeof buffer, pipe_) != nullptr) {
            std::string text(buffer);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            seen_ += text + "\n";
            if (text.rfind(prefix, 0) == 0) return text;
        }
        return {};
    }
    // The script's exit status.
    int finish() {
        int status = pclose(pipe_);
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& seen() const { return seen_; }

  private:
    FILE* pipe_ = nullptr;
    std::string seen_;
};

class CallLiveTest : public ProcessorTest {
  protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        // The sessions' machines tell which events reached them.
        log::configFromString("jingle=trace,messaging=warn,state_machine=debug,call_state=info");
        const char* binary = std::getenv("VEMBA_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        const std::string fixture = std::string(binary) + "/service/fixture";
        json_ = vemba::xmpptest::ReadFile(fixture + "/client-config.json");
        ASSERT_FALSE(json_.empty()) << "the prosody fixture wrote no configuration";
        module_ = std::make_unique<vemba::servicetest::ServiceModule>(fixture);
        CallStandIns::reset();

        // The far end's account, registered once by our own engine.
        far_ = vemba::xmpptest::FreshAccount(json_, "cf");
        {
            vemba::xmpptest::LoginHarness harness;
            auto outcome = harness.Login(far_, ConfigValue(json_, "ca_file"));
            harness.Disconnect();
            ASSERT_EQ(outcome.state, stack::xmpp::kStateOpen) << outcome.error_text;
        }

        domain_ = ConfigValue(json_, "xmpp_domain");
        config_->set("jabber.server", ConfigValue(json_, "xmpp_host"));
        config_->set("jabber.port", ConfigValue(json_, "xmpp_port"));
        config_->set("jabber.domain", domain_);
        config_->set("jabber.ca_file", ConfigValue(json_, "ca_file"));
        username_ = vemba::xmpptest::FreshAccount(json_, "cl").user;
        password_ = "Pw-" + username_ + "-secret";
        config_->set("device.username", username_);
        config_->set("device.password", password_);
    }
    void TearDown() override {
        if (processor_) processor_->stop_processor();
        for (const std::string& line : log_->lines()) {
            for (const char* secret : {"secret-1", "secret-2"}) {
                EXPECT_EQ(line.find(secret), std::string::npos)
                    << "relay credential logged: " << line;
            }
        }
        ProcessorTest::TearDown();
        if (module_) module_->clearReplies(username_);
        CallStandIns::reset();
    }

    void setReply(const std::string& child, const std::string& text) {
        module_->setReply(username_, child, text);
    }
    // The request lines this account sent after `from` bytes of the log.
    std::vector<std::string> requests(size_t from, const std::string& child) {
        const std::string log = module_->requestLog();
        std::vector<std::string> found;
        if (log.size() < from) return found;
        std::istringstream lines(log.substr(from));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("from='" + username_ + "@") != std::string::npos &&
                line.find("<" + child + " ") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    bool recorded(const std::string& line) {
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        return std::find(CallStandIns::lines.begin(), CallStandIns::lines.end(), line) !=
               CallStandIns::lines.end();
    }
    bool recordedWith(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(CallStandIns::lock);
        for (const std::string& line : CallStandIns::lines) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    std::string farArguments(const std::string& resource, const std::string& target,
                             const std::string& mode) {
        return far_.user + "@" + far_.host + "/" + resource + " " + far_.password + " " +
               far_.server.host + " " + std::to_string(far_.server.port) + " " +
               ConfigValue(json_, "ca_file") + " " + target + " 30 " + mode;
    }
    // Logs in and waits for the Jingle objects; the client's full address.
    std::string startLoggedIn() {
        startProcessor();
        messaging::postMessage("jingle", xmpp::makeLoginMessage());
        EXPECT_TRUE(eventually([&] { return manager()->isValidated(); }));
        std::string own;
        EXPECT_TRUE(eventually([&] {
            bool ready = false;
            onProcessor([&] {
                auto manager = processor_->sessionManager();
                ready = manager && manager->phone_session_client() != nullptr;
                if (processor_->currentClient()) own = processor_->currentClient()->jid().Str();
            });
            return ready;
        })) << "the manager built no Jingle objects at the connected notice";
        return own;
    }
    std::shared_ptr<vemba::vemba_session_manager> callManager() {
        std::shared_ptr<vemba::vemba_session_manager> manager;
        onProcessor([&] { manager = processor_->sessionManager(); });
        return manager;
    }

    std::string json_;
    std::string domain_;
    std::string username_;
    std::string password_;
    buzz::XmppClientSettings far_;
    std::unique_ptr<vemba::servicetest::ServiceModule> module_;
};

// The id's number after "#".
long idNumber(const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, std::regex("id='[^'#]*#([0-9]+)'"))) return -1;
    return std::stol(match[1]);
}

TEST_F(CallLiveTest, AnOutgoingCallAsksTheServiceHearsTheDeviceAndTurnsAThirdCallerDown) {
    setReply("dynamic_cfg",
             "result\n<dynamic_cfg xmlns='xmpp:iq:vemba:1'><turnserver "
             "turnserver='turn.vemba.test:3478' turnauth='u1:secret-1' port='3478'/>"
             "</dynamic_cfg>");
    setReply("filter_contact_by_account_id",
             "result\n<filter_contact_by_account_id xmlns='xmpp:iq:vemba:1'><device>" + far_.user +
                 "</device></filter_contact_by_account_id>");
    setReply("turnserver",
             "result\n<turnserver xmlns='xmpp:iq:vemba:1' turnserver='relay.vemba.test:3478' "
             "turnauth='u2:secret-2'/>");
    const std::string own = startLoggedIn();
    const std::string device = far_.user + "@" + domain_ + "/mobile";
    ASSERT_EQ(own, username_ + "@" + domain_ + "/mobile");
    const size_t logBefore = module_->requestLog().size();

    // The call request: configuration and devices asked, both answered.
    auto call = std::make_shared<xmpp::CatalogueMessage<msg::MAKE_CALL_TYPE>>(0);
    call->mutable_payload()->set_account_id("acct-far");
    call->mutable_payload()->set_display_name("Far End");
    messaging::postMessage("jingle", call);
    ASSERT_TRUE(eventually([&] { return recorded("network 1 candidates udp"); }))
        << "the dynamic configuration did not reach the manager";
    EXPECT_TRUE(recorded("network 1 made turn.vemba.test:3478"));
    ASSERT_TRUE(eventually([&] {
        return logged("Added " + far_.user + "@" + domain_ + " into audio pipelines");
    })) << "the resolver's answer made no leg for the device";
    {
        std::function<void(const std::string&)> deliver;
        {
            std::lock_guard<std::mutex> guard(CallStandIns::lock);
            deliver = CallStandIns::candidates;
        }
        ASSERT_TRUE(deliver);
        deliver("local-candidates");  // ready: no time-out runs any more
    }
    const auto configs = requests(logBefore, "dynamic_cfg");
    ASSERT_EQ(configs.size(), 1u) << module_->requestLog().substr(logBefore);
    for (const char* piece : {"type='set'", "caller='1'", "xmlns='xmpp:iq:vemba:1'"}) {
        EXPECT_NE(configs[0].find(piece), std::string::npos) << piece << " in " << configs[0];
    }
    EXPECT_NE(configs[0].find("callee_id='" + username_ + "'"), std::string::npos) << configs[0];
    EXPECT_NE(configs[0].find("client_version='" + util::getClientVersionString() + "'"),
              std::string::npos)
        << configs[0];
    const auto resolves = requests(logBefore, "filter_contact_by_account_id");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_NE(resolves[0].find("account_id='acct-far'"), std::string::npos) << resolves[0];

    // The device's presence reaches its leg and the version map unchanged;
    // ours reaches the device with this client's version.
    {
        FarEnd far(farArguments("mobile", own, "presence " + kFarVersion));
        ASSERT_EQ(far.line("sent"), "sent") << far.seen();
        auto manager = callManager();
        ASSERT_TRUE(eventually([&] {
            std::string version;
            onProcessor([&] { version = manager->get_peer_version(device); });
            return version == kFarVersion;
        }));
        EXPECT_TRUE(eventually([&] { return logged("::event_xmpp_stanza_presence_received"); }));
        onProcessor([&] {
            zindrok::xmpp::PresenceSender* sender = manager->send_presence(device);
            ASSERT_NE(sender, nullptr);
            sender->start();
        });
        EXPECT_EQ(far.line("got"), "got " + util::getClientVersionString()) << far.seen();
        EXPECT_EQ(far.finish(), 0) << far.seen();
    }
    EXPECT_TRUE(eventually([&] { return logged("::event_xmpp_stanza_presence_unavail_received"); }))
        << "the device's going away reached its leg";

    // The same user on another device calls in while this call goes out.
    {
        FarEnd far(farArguments("other", own, "initiate reject"));
        EXPECT_EQ(far.line("rejected"), "rejected") << far.seen();
        EXPECT_EQ(far.finish(), 0) << far.seen();
    }
    onProcessor([&] {
        EXPECT_FALSE(processor_->sessionManager()->get_call_session())
            << "no callee session for that call";
    });

    // The relay request (its id is always "0"), then two configuration
    // requests in a row, whose ids differ by one.
    auto manager = callManager();
    const size_t relayBefore = module_->requestLog().size();
    onProcessor([&] { manager->action_xmpp_stanza_send_get_turn_server_request(); });
    ASSERT_TRUE(eventually([&] {
        std::string relay;
        onProcessor([&] { relay = manager->p2p().relay_server(); });
        return relay == "relay.vemba.test:3478";
    })) << "the relay reply did not reach the manager";
    const auto relays = requests(relayBefore, "turnserver");
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_NE(relays[0].find("id='0'"), std::string::npos) << relays[0];
    onProcessor([&] {
        manager->action_xmpp_stanza_send_dynamic_conf_request();
        manager->action_xmpp_stanza_send_dynamic_conf_request();
    });
    ASSERT_TRUE(eventually([&] { return requests(relayBefore, "dynamic_cfg").size() == 2; }));
    const auto pair = requests(relayBefore, "dynamic_cfg");
    EXPECT_GE(idNumber(pair[0]), 0) << pair[0];
    EXPECT_EQ(idNumber(pair[1]), idNumber(pair[0]) + 1) << pair[0] << "\n" << pair[1];

    // The hang-up reaches the leg, and the clean-up forgets the versions.
    messaging::postMessage("jingle",
                           std::make_shared<xmpp::CatalogueMessage<msg::TERMINATE_CALL_TYPE>>(0));
    EXPECT_TRUE(eventually([&] { return logged("::event_user_end_call"); }));
}

TEST_F(CallLiveTest, APushedCallLogsInAndTheCallersInitiateReachesTheCalleeSession) {
    startProcessor();
    // The push that woke the application, handed over with the login request.
    auto pushed = std::make_shared<xmpp::CatalogueMessage<msg::LOGIN_NOTIFICATION_TYPE>>(0);
    pushed->mutable_payload()->set_peer_id(far_.user + "@elsewhere.example");
    pushed->mutable_payload()->set_user_name("Far End");
    pushed->mutable_payload()->set_text_8("c-77");
    pushed->mutable_payload()->set_text_9("s-77");
    messaging::postMessage("jingle", pushed);
    ASSERT_TRUE(eventually([&] { return manager()->isValidated(); }));
    const std::string caller = far_.user + "@" + domain_ + "/mobile";
    ASSERT_TRUE(eventually([&] { return logged("::event_jabber_server_connected"); }));
    EXPECT_TRUE(logged("::event_push_notification_received"));
    std::string own;
    onProcessor([&] {
        auto session = processor_->sessionManager()->get_call_session();
        ASSERT_TRUE(session);
        EXPECT_EQ(
            session->peer_jid() + "|" + session->peer_display_name() + "|" + session->session_id(),
            caller + "|Not a contact: " + far_.user + "@" + domain_ + " \u201CFar End\u201D|s-77");
        EXPECT_EQ(processor_->sessionManager()->get_call_id(), "c-77");
        own = processor_->currentClient()->jid().Str();
    });

    // The caller's initiate reaches the waiting callee session.
    FarEnd far(farArguments("mobile", own, "initiate ack"));
    EXPECT_EQ(far.line("acknowledged"), "acknowledged") << far.seen();
    EXPECT_EQ(far.finish(), 0) << far.seen();
    EXPECT_TRUE(eventually([&] { return logged("::event_xmpp_stanza_initiate_received"); }));
}

// The value of a "key=value" pair; empty when the pair has another key.
std::string pairValue(const std::string& pair, const std::string& key) {
    return pair.rfind(key + "=", 0) == 0 ? pair.substr(key.size() + 1) : std::string();
}

// Percent-decoding as a statistics server reads a value.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A stranger's call request whose call id and name hold the report line's
// separators, a per-cent sign, a line break and non-ASCII bytes: the line the
// end of the call sends the statistics server has the pairs of the line and
// no more, and its call id reads back as sent.
TEST_F(CallLiveTest, AStrangersCallIdIsOneValueOfTheStatisticsReport) {
    const std::string stats =
        std::string(std::getenv("VEMBA_BINARY_DIR")) + "/service/fixture/stats";
    const std::string port = vemba::xmpptest::ReadFile(stats + "/port");
    ASSERT_FALSE(port.empty()) << "no statistics listener in " << stats;
    config_->set("stats_collector.server", "127.0.0.1");
    config_->set("stats_collector.port", std::to_string(std::stoi(port)));
    stats_collector::initialize_singleton();
    const std::string own = startLoggedIn();
    ASSERT_FALSE(own.empty());

    const std::string callId = "4242&uid=spoofed_uid&finished=1&evil=1%41\n=\xc3\xa9";
    const std::string callIdArgument =
        "4242%26uid%3Dspoofed_uid%26finished%3D1%26evil%3D1%2541%0A%3D%C3%A9";
    const std::string name = "Eve&uid=x%0A\n\xc3\xa9";
    const std::string nameArgument = "Eve%26uid%3Dx%250A%0A%C3%A9";
    {
        FarEnd far(farArguments("mobile", own, "initiate ack") + " - " + nameArgument + " " +
                   callIdArgument);
        EXPECT_EQ(far.line("acknowledged"), "acknowledged") << far.seen();
        EXPECT_EQ(far.finish(), 0) << far.seen();
    }
    ASSERT_TRUE(eventually([&] { return logged("::action_callee_ui_call_received_and_ring"); }));
    // The server passes the line break on raw, and the parser reads a blank.
    std::string received = callId;
    std::replace(received.begin(), received.end(), '\n', ' ');
    onProcessor([&] { EXPECT_EQ(processor_->sessionManager()->get_call_id(), received); });
    messaging::postMessage("jingle",
                           std::make_shared<xmpp::CatalogueMessage<msg::REJECT_CALL_TYPE>>(0));

    // The call's last line: its pairs, in order, once each.
    std::vector<std::string> pairs;
    ASSERT_TRUE(eventually([&] {
        std::istringstream lines(vemba::xmpptest::ReadFile(stats + "/stats.log"));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("uid=" + username_ + "&") == std::string::npos) continue;
            if (line.find("&dir=calleE&") == std::string::npos) continue;
            if (line.size() < 11 || line.compare(line.size() - 11, 11, "&finished=1") != 0)
                continue;
            pairs.clear();
            std::istringstream split(line);
            for (std::string pair; std::getline(split, pair, '&');) pairs.push_back(pair);
            return true;
        }
        return false;
    })) << vemba::xmpptest::ReadFile(stats + "/stats.log");
    std::vector<std::string> keys;
    for (const std::string& pair : pairs) keys.push_back(pair.substr(0, pair.find('=')));
    const std::vector<std::string> common = {"type", "uid",   "ver",      "fbver", "dbg",   "net",
                                             "dev",  "relay", "push_enb", "nat",   "proto", "name",
                                             "pn",   "email", "callid",   "dir",   "peerid"};
    ASSERT_GE(keys.size(), common.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + common.size()), common);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "uid"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "finished"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "evil"), 0);
    EXPECT_EQ(pairValue(pairs[1], "uid"), username_);
    EXPECT_EQ(pairValue(pairs[14], "callid"),
              "4242%26uid%3Dspoofed_uid%26finished%3D1%26evil%3D1%2541%20%3D%C3%A9");
    EXPECT_EQ(percentDecoded(pairValue(pairs[14], "callid")), received);
    EXPECT_EQ(pairValue(pairs[16], "peerid"), far_.user);
    for (const std::string& pair : pairs) {
        EXPECT_EQ(pair.find_first_of("\n\r\\"), std::string::npos) << pair;
        EXPECT_EQ(pair.find("Eve"), std::string::npos) << "the caller's name reached the report";
    }
}

// A stranger's call request whose call id is 25,000 "&": the request is
// refused, nothing rings, and the statistics listener still gets this
// client's lines, each one datagram, with the user's own values as the user
// gave them; no send fails.
TEST_F(CallLiveTest, AStrangersOverlongCallIdIsRefusedAndTheReportsStillArrive) {
    const std::string stats =
        std::string(std::getenv("VEMBA_BINARY_DIR")) + "/service/fixture/stats";
    const std::string port = vemba::xmpptest::ReadFile(stats + "/port");
    ASSERT_FALSE(port.empty()) << "no statistics listener in " << stats;
    config_->set("stats_collector.server", "127.0.0.1");
    config_->set("stats_collector.port", std::to_string(std::stoi(port)));
    stats_collector::initialize_singleton();
    xmpp::UserInfo::getInstance()->setFirstName("First");
    xmpp::UserInfo::getInstance()->setLastName("Last");
    xmpp::UserInfo::getInstance()->setCountryCode("1");
    xmpp::UserInfo::getInstance()->setPhoneNumber("6505550100");
    xmpp::UserInfo::getInstance()->setEmail("ann.lee+calls@example.org");
    const std::string own = startLoggedIn();
    ASSERT_FALSE(own.empty());

    std::string callIdArgument;
    for (int i = 0; i < 25000; ++i) callIdArgument += "%26";
    {
        FarEnd far(farArguments("mobile", own, "initiate refused") + " - - " + callIdArgument);
        EXPECT_EQ(far.line("answered"), "answered error") << far.seen().substr(0, 2000);
        EXPECT_EQ(far.finish(), 0) << far.seen().substr(0, 2000);
    }
    EXPECT_TRUE(logged("with a call id of 25000 bytes refused"));
    onProcessor([&] { EXPECT_EQ(processor_->sessionManager()->get_call_id(), ""); });

    // The login's time marks, flushed as the end of a call would, reach the
    // listener with the user's values unencoded; no line carries any piece
    // of the refused id.
    stats_collector::get_instance()->flush();
    const std::string mine = "uid=" + username_ + "&";
    std::string line;
    ASSERT_TRUE(eventually([&] {
        std::istringstream lines(vemba::xmpptest::ReadFile(stats + "/stats.log"));
        for (std::string one; std::getline(lines, one);) {
            if (one.find(mine) != std::string::npos) line = one;
        }
        return !line.empty();
    })) << "no line of "
        << username_;
    EXPECT_NE(line.find("&name=First Last&pn=+16505550100&email=ann.lee+calls@example.org&"),
              std::string::npos)
        << line;
    EXPECT_EQ(vemba::xmpptest::ReadFile(stats + "/stats.log").find("%26%26%26"), std::string::npos);
    for (const std::string& logLine : log_->lines()) {
        EXPECT_EQ(logLine.find("socket send error"), std::string::npos) << logLine;
    }
    EXPECT_FALSE(logged("::action_callee_ui_call_received_and_ring"));
}

// Logs may be mailed: with every module at every level, the push device
// token of a sign-in, its hand-over to the service and a call reaches no
// line, though the stanzas that carry it are logged.
TEST_F(CallLiveTest, TheDeviceTokenReachesNoTraceLineOfASignInAndACall) {
    log::configFromString("all=trace");
    const std::string token = "5a17c0de5a17c0de5a17c0de5a17c0de";
    // A signed-up device, whose sign-in the service validates.
    config_->set("device.registered", "true");
    setReply("vemba_validation",
             "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' "
             "account_id='4245' timestamp='1765500000'/>");
    startProcessor();
    processor_->realTasks = true;
    // As the push service hands its token over: stored, then sent.
    onProcessor([&] { ASSERT_TRUE(xmpp::UserInfo::getInstance()->setDeviceToken(token, 0)); });
    auto update = std::make_shared<xmpp::CatalogueMessage<msg::UPDATE_DEVICE_TOKEN_TYPE>>(0);
    update->mutable_payload()->set_device_token(token);
    update->mutable_payload()->set_device_token_type(static_cast<xmpp::DeviceTokenType>(0));
    messaging::postMessage("jingle", update);
    messaging::postMessage("jingle", xmpp::makeLoginMessage());
    ASSERT_TRUE(eventually([&] { return manager()->isValidated(); }));
    std::string own;
    ASSERT_TRUE(eventually([&] {
        bool ready = false;
        onProcessor([&] {
            auto manager = processor_->sessionManager();
            ready = manager && manager->phone_session_client() != nullptr;
            if (processor_->currentClient()) own = processor_->currentClient()->jid().Str();
        });
        return ready;
    }));
    // The token went to the service with the sign-in and on its own.
    ASSERT_TRUE(eventually([&] { return logged("<device_token"); })) << "no device-token request";
    {
        FarEnd far(farArguments("mobile", own, "initiate ack"));
        EXPECT_EQ(far.line("acknowledged"), "acknowledged") << far.seen();
        EXPECT_EQ(far.finish(), 0) << far.seen();
    }
    ASSERT_TRUE(eventually([&] { return logged("::action_callee_ui_call_received_and_ring"); }));
    messaging::postMessage("jingle",
                           std::make_shared<xmpp::CatalogueMessage<msg::REJECT_CALL_TYPE>>(0));
    EXPECT_TRUE(eventually([&] { return logged("::action_callee_xmpp_stanza_send_reject"); }));
    int masked = 0;
    for (const std::string& line : log_->lines()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        if (line.find("device_token=\"****\"") != std::string::npos ||
            line.find("****</device_token>") != std::string::npos) {
            ++masked;
        }
    }
    EXPECT_GE(masked, 4) << "the stanzas carrying the token went by unlogged";
}

// A call request from the far end's device, with the account id it claims
// and the name it gives itself.
struct CallerCase {
    const char* name;
    const char* claimedAccount;  // "-": none; "far": the far end's user name
    const char* serviceAnswer;   // for "acct-friend": "far" lists the far end's
                                 // device, "other" another, "error" refuses
    bool refused;
    bool asksService;
    const char* shownName;  // "stranger": the far end's address, marked, with its name
    const char* identification = "Chosen";  // percent-encoded
    const char* strangerName = "\u201CChosen\u201D";
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << c.name; }

class CallerCheckLiveTest : public CallLiveTest,
                            public ::testing::WithParamInterface<CallerCase> {};

TEST_P(CallerCheckLiveTest, ACallRequestRingsOnlyAsItsSenderUnderTheContactsNameOrItsAddress) {
    const CallerCase& c = GetParam();
    // "acct-friend" is a contact of the address book.
    contacts::Contact friendly;
    friendly.setFirstName("Friend");
    friendly.setLastName("Contact");
    friendly.setAccountId("acct-friend");
    contacts::ContactManager::getInstance()->addContactFromSearch(friendly);
    const std::string answer = c.serviceAnswer;
    const std::string listed = answer == "far" ? far_.user : "someone-elses-device";
    setReply("filter_contact_by_account_id",
             (answer == "error" ? "error" : "result") +
                 std::string("\n<filter_contact_by_account_id xmlns='xmpp:iq:vemba:1'><device>") +
                 listed + "</device></filter_contact_by_account_id>");
    const std::string own = startLoggedIn();
    ASSERT_FALSE(own.empty());
    const size_t logBefore = module_->requestLog().size();

    const std::string claimed =
        std::string(c.claimedAccount) == "far" ? far_.user : std::string(c.claimedAccount);
    FarEnd far(farArguments("mobile", own, c.refused ? "initiate reject" : "initiate ack") + " " +
               claimed + " " + c.identification);
    if (c.refused) {
        EXPECT_EQ(far.line("rejected"), "rejected") << far.seen();
        EXPECT_EQ(far.finish(), 0) << far.seen();
        EXPECT_TRUE(eventually([&] { return logged("refused"); }));
        // On the service's answer, not for want of one.
        EXPECT_FALSE(logged("not confirmed by the service in time"));
        EXPECT_FALSE(logged("::action_callee_ui_call_received_and_ring"));
        onProcessor([&] {
            auto session = processor_->sessionManager()->get_call_session();
            EXPECT_TRUE(!session || session->peer_jid().empty()) << "the call took a peer";
        });
        // Nothing reached the user interface: no ring, no missed call.
        for (const std::string& entry : engine_->inbox.entries()) {
            for (const char* type : {"10014", "10020", "35081"}) {
                EXPECT_NE(entry, type) << "the refused call reached the user interface";
            }
        }
    } else {
        EXPECT_EQ(far.line("acknowledged"), "acknowledged") << far.seen();
        EXPECT_EQ(far.finish(), 0) << far.seen();
        ASSERT_TRUE(
            eventually([&] { return logged("::action_callee_ui_call_received_and_ring"); }));
        const std::string expected =
            std::string(c.shownName) == "stranger"
                ? "Not a contact: " + far_.user + "@" + domain_ +
                      (*c.strangerName ? std::string(" ") + c.strangerName : "")
                : std::string(c.shownName);
        onProcessor([&] {
            auto session = processor_->sessionManager()->get_call_session();
            ASSERT_TRUE(session);
            EXPECT_EQ(session->peer_display_name(), expected);
        });
    }
    EXPECT_EQ(requests(logBefore, "filter_contact_by_account_id").size(), c.asksService ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, CallerCheckLiveTest,
    ::testing::Values(
        CallerCase{"ContactsAccountFromAStranger", "acct-friend", "other", true, true, ""},
        CallerCase{"ContactsAccountTheServiceRefuses", "acct-friend", "error", true, true, ""},
        CallerCase{"AnotherDevicesName", "0123456789abcdef0123456789abcdef", "other", true, false,
                   ""},
        CallerCase{"AnotherAddress", "someone@elsewhere.example", "other", true, false, ""},
        CallerCase{"StrangerWithoutAccountId", "-", "other", false, false, "stranger"},
        CallerCase{"StrangerByItsOwnName", "far", "other", false, false, "stranger"},
        // A contact's name, turned around or not, is only the stranger's word.
        CallerCase{"StrangerUnderAContactsName", "-", "other", false, false, "stranger",
                   "Friend%20Contact", "\u201CFriend Contact\u201D"},
        CallerCase{"StrangerUnderAReversedName", "-", "other", false, false, "stranger",
                   "%E2%80%AEtcatnoC%20dneirF%E2%80%8B", "\u201CtcatnoC dneirF\u201D"},
        CallerCase{"StrangerWithAnInvisibleName", "-", "other", false, false, "stranger",
                   "%E2%80%8D%E2%80%8D", ""},
        CallerCase{"ContactFromItsOwnDevice", "acct-friend", "far", false, true, "Friend Contact"}),
    [](const ::testing::TestParamInfo<CallerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zindrok::xmpp_test
