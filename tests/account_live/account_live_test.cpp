// The account requests end to end against the local prosody and its service
// module: each request task sends its IQ, the module records it and answers
// with the reply the test configured for this account, and the reply
// handlers the IQ handler manager puts on the client act on the answer; a
// recording environment shows their effects in order. A service that stays
// silent leaves a timed request to the pending table's ticker, which posts
// the stanza time-out message 10105 to "jingle".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_base/testing/eventually.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/handlers/install.h"
#include "client_core/session/xmpp/handlers/reply_test_support.h"
#include "client_core/session/xmpp/task_base/iq_handler_manager.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/device_token_tasks.h"
#include "client_core/session/xmpp/tasks/invite_tasks.h"
#include "client_core/session/xmpp/tasks/registration_tasks.h"
#include "stack/xmpp/stanza_task.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::xmpp {
namespace {

using vemba::xmpptest::ConfigValue;
using vemba::xmpptest::LoginHarness;
using vemba::xmpptest::ReadFile;
using Lines = std::vector<std::string>;

constexpr auto kWait = std::chrono::seconds(20);
const std::string kNs = "xmpp:iq:vemba:1";

// Sees every stanza before the handlers and tells when one carrying the
// awaited child arrives; never takes it, so the handlers act on it in the
// same dispatch.
class ReplyWatch : public stack::xmpp::StanzaTask {
  public:
    ReplyWatch(stack::loop::TaskParent* parent, std::string child, std::promise<void>* seen)
        : StanzaTask(parent, stack::xmpp::kLevelPeek), child_(kNs, child), seen_(seen) {}
    bool HandleStanza(const stack::xml::Element* stanza) override {
        if (seen_ != nullptr && stanza->FirstNamed(child_) != nullptr) {
            seen_->set_value();
            seen_ = nullptr;
        }
        return false;
    }

  protected:
    int processStart() override { return kBlocked; }

  private:
    stack::xml::QName child_;
    std::promise<void>* seen_;
};

// The stanza time-out messages the bus delivers to "jingle": "<child> <id>".
class TimeoutInbox : public messaging::MessageReceiver {
  public:
    void receive(messaging::MsgPtr message) override {
        auto* payload = messaging::payloadOf<StanzaTimeoutPayload>(*message);
        if (message->type() != VembaXmppTask::kStanzaTimeoutType || payload == nullptr) return;
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back(payload->text_3() + " " + payload->text_4());
        changed_.notify_all();
    }
    // Waits (bounded) for the entry; true when it came.
    bool await(const std::string& entry) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kWait, [&] {
            return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
        });
    }
    Lines entries() {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    Lines entries_;
};

// The processor's message thread as far as the ticker needs it.
class TickerThread : public messaging::MessageJingleThread {
  public:
    TickerThread() : MessageJingleThread("Ticker") {}
    void receiveJingleMessage(messaging::MsgPtr) override {}
};

using MakeTask = std::function<stack::loop::Task*(buzz::XmppClient*)>;

struct Case {
    const char* name;
    std::string child;  // the request's (and the reply's) element
    std::string reply;  // the module's reply file for this account
    MakeTask make;      // the request task, on the client
    Lines recorded;     // pieces of the request as the module logged it
    bool timed;         // sent with a pending entry
    Lines effects;      // the handlers' effects, in order
};

class AccountLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("VEMBA_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        const std::string fixture = std::string(binary) + "/service/fixture";
        const std::string json = ReadFile(fixture + "/client-config.json");
        ASSERT_FALSE(json.empty()) << "the prosody fixture wrote no configuration";
        vembaDir_ = fixture + "/prosody/vemba";

        buzz::XmppClientSettings settings = vemba::xmpptest::FreshAccount(json, "acct");
        user_ = settings.user;
        // Replies for this account only, so tests running side by side on
        // the same server never see each other's.
        replies_ = vembaDir_ + "/replies/" + user_;
        ASSERT_TRUE(std::filesystem::create_directories(replies_));

        log::initialize([](const std::string& key) {
            return key == "log.config" ? std::string("jingle=warn,writer=/dev/null") : "";
        });
        messaging::MessageJingleThread::initialize();
        messaging::HandleTable::initialize();
        messaging::MessageRouter::initialize();
        inboxHandle_ = messaging::HandleTable::getInstance()->createHandle(&inbox_);
        messaging::MessageRouter::getInstance()->registerReceiver("jingle", inboxHandle_);
        ticker_ = messaging::MessageJingleThread::create<TickerThread>();
        ASSERT_TRUE(ticker_->startThread());
        VembaXmppTask::startTicker(ticker_);

        env_ = std::make_shared<testing::RecordingEnvironment>();
        env_->self = stack::xmpp::Jid(user_ + "@" + settings.host + "/desk");
        installAccountReplyHandlers(env_);

        harness_ = std::make_unique<LoginHarness>();
        auto outcome = harness_->Login(settings, ConfigValue(json, "ca_file"));
        ASSERT_EQ(outcome.state, stack::xmpp::kStateOpen) << outcome.error_text;
        // As the processor does on every new client.
        harness_->OnLoop([&](buzz::XmppClient* client) { handlers_.createHandlers(client); });
    }

    void TearDown() override {
        if (harness_) {
            harness_->OnLoop([&](buzz::XmppClient*) { handlers_.destroyHandlers(); });
            harness_->Disconnect();
            harness_.reset();
        }
        installAccountReplyHandlers(nullptr);
        VembaXmppTask::stopTicker();
        if (ticker_) ticker_->stopThread();
        ticker_.reset();
        if (auto* router = messaging::MessageRouter::getInstance()) {
            router->unregisterReceiverAll(inboxHandle_);
        }
        if (auto* table = messaging::HandleTable::getInstance()) table->destroyHandle(inboxHandle_);
        messaging::MessageRouter::shutdown();
        messaging::HandleTable::shutdown();
        messaging::MessageJingleThread::shutdown();
        log::uninit();
        std::filesystem::remove_all(replies_);
    }

    void configure(const std::string& child, const std::string& reply) {
        std::ofstream(replies_ + "/" + child) << reply;
    }

    // The first request of this account carrying `child` that the module
    // logged after `from` bytes of its log; empty when there is none yet.
    std::string recorded(size_t from, const std::string& child) {
        const std::string log = ReadFile(vembaDir_ + "/requests.log");
        if (log.size() < from) return {};
        std::istringstream lines(log.substr(from));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("from='" + user_ + "@") != std::string::npos &&
                line.find("<" + child + " ") != std::string::npos) {
                return line;
            }
        }
        return {};
    }
    size_t logSize() { return ReadFile(vembaDir_ + "/requests.log").size(); }

    static std::string idOf(const std::string& line) {
        std::smatch match;
        return std::regex_search(line, match, std::regex(" id='([^']*)'")) ? match[1].str() : "";
    }

    Lines effects() {
        Lines lines;
        harness_->OnLoop([&](buzz::XmppClient*) { lines = env_->lines; });
        return lines;
    }

    std::string vembaDir_;
    std::string user_;
    std::string replies_;
    TimeoutInbox inbox_;
    uint32_t inboxHandle_ = 0;
    std::shared_ptr<TickerThread> ticker_;
    std::shared_ptr<testing::RecordingEnvironment> env_;
    IQHandlerManager handlers_;
    std::unique_ptr<LoginHarness> harness_;
};

std::string reply(const std::string& type, const std::string& child, const std::string& attrs,
                  const std::string& body = "", const std::string& after = "") {
    return type + "\n<" + child + " xmlns='xmpp:iq:vemba:1' " + attrs + ">" + body + "</" + child +
           ">" + after;
}

MakeTask registration() {
    return [](buzz::XmppClient* client) -> stack::loop::Task* {
        VembaRegistrationData data;
        data.firstName = "Ann";
        data.lastName = "Lee";
        data.email = "ann@example.org";
        data.locale = "en_GB";
        data.deviceId = "dev-7";
        data.storeAddressBook = true;
        return new VembaRegistrationTask(nullptr, client, data);
    };
}

MakeTask validationCode(int32_t kind) {
    return [kind](buzz::XmppClient* client) -> stack::loop::Task* {
        return new XmppSendValidationCodeTask(client, 1, kind);
    };
}

MakeTask validation() {
    return [](buzz::XmppClient* client) -> stack::loop::Task* {
        VembaValidationData data;
        data.locale = "en_GB";
        return new VembaValidationTask(nullptr, client, data);
    };
}

const std::string kUnavailable =
    "<error type='cancel' code='503'>"
    "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";

TEST_F(AccountLiveTest, EachRequestReachesTheModuleAndItsReplyTheHandlers) {
    const std::string reg = "vemba_registration";
    const std::string code = "send_validation_code";
    const std::string val = "vemba_validation";
    const Lines regSent = {"first_name='Ann'", "device_id='dev-7'", "locale='en_GB'",
                           "store_address_book='1'"};
    const Lines valSent = {"locale='en_GB'", "registration_state='0'"};
    const std::vector<Case> cases = {
        {"registration done",
         reg,
         reply("result", reg, "type='none' account_id='acc-live'"),
         registration(),
         regSent,
         true,
         {"clear 10115", "store registered", "jingle 10085", "contacts reset", "jingle 30081",
          "ui 35038 alerts=0", "jingle 10114", "store account_id=acc-live",
          "ui 35088 result=0 text=acc-live"}},
        {"registration needs a code",
         reg,
         reply("result", reg, "type='code_required'"),
         registration(),
         regSent,
         true,
         {"clear 10115", "jingle 10084 number=0", "ui 35088 result=2 text=acc-live"}},
        {"registration refused by the server",
         reg,
         reply("error", reg, "", "", kUnavailable),
         registration(),
         regSent,
         true,
         {"clear 10115", "jingle 10087"}},
        {"validation code sent",
         code,
         reply("result", code, "type='ok'"),
         validationCode(0),
         {">SMS</delivery_method>", "<validated_device "},
         false,
         {"jingle 10101 code=0"}},
        {"validation code rate-limited",
         code,
         reply("result", code, "type='rateLimited'"),
         validationCode(4),
         {">ANY</delivery_method>"},
         false,
         {"jingle 10101 code=-3"}},
        {"validation code refused",
         code,
         reply("error", code, "", "", kUnavailable),
         validationCode(0),
         {">SMS</delivery_method>"},
         false,
         {"jingle 10101 code=-1 text="}},
        {"signed in",
         val,
         reply("result", val, "account_status='0' account_id='4242' timestamp='1765500000'"),
         validation(),
         valSent,
         false,
         {"store account_id=4242", "validated 1765500000",
          "stats login=finished time_login_finished", "ui 35038 alerts=0", "contact filter"}},
        {"upgrade required",
         val,
         reply("error", val, "message='Please update' action='https://get.example/'", "",
               "<error type='modify' code='400'>"
               "<bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"),
         validation(),
         valSent,
         false,
         {"store upgrade=Please update/https://get.example/", "jingle 10091", "validation failed",
          "stats login=bad_version time_validation_error"}},
        {"validation service unavailable",
         val,
         reply("error", val, "", "", kUnavailable),
         validation(),
         valSent,
         false,
         {"logout", "stats login=validation_failed"}},
        {"linking status",
         "vemba_linking_status",
         reply("result", "vemba_linking_status", "status='linked'"),
         [](buzz::XmppClient* client) -> stack::loop::Task* {
             return new LinkingStatusTask(client, "044", "+1 555 0100");
         },
         {"to=''", "country_code='044'", "primary_subscriber_number='+1 555 0100'"},
         false,
         {"jingle 10123 status=linked"}},
        {"contact search finds a user",
         "contact_search",
         reply("result", "contact_search", "",
               "<status code='0'/><account_info account_id='a9' first_name='Ann' "
               "last_name='Lee'/><email>ann@example.org</email>"),
         [](buzz::XmppClient* client) -> stack::loop::Task* {
             ContactSearchData data;
             data.email = "ann@example.org";
             return new ContactSearchTask(client, data);
         },
         {"to=''", ">ann@example.org</email>"},
         true,
         {"jingle 10119 contact id=a9 name=Ann/Lee email=ann@example.org"}},
        {"contact addition",
         "contact_addition",
         reply("result", "contact_addition", ""),
         [](buzz::XmppClient* client) -> stack::loop::Task* {
             ContactAdditionData data;
             data.accountId = "a9";
             data.firstName = "Ann";
             data.lastName = "Lee";
             return new ContactAdditionTask(client, data);
         },
         {"to=''", "account_id='a9'", "first_name='Ann'", "last_name='Lee'"},
         true,
         {"jingle 30081"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.child, c.reply);
        const size_t logBefore = logSize();
        std::promise<void> seen;
        std::future<void> arrived = seen.get_future();
        harness_->OnLoop([&](buzz::XmppClient* client) {
            env_->lines.clear();
            (new ReplyWatch(client, c.child, &seen))->start();
            c.make(client)->start();
        });
        ASSERT_EQ(arrived.wait_for(kWait), std::future_status::ready) << "no reply came back";

        // The module logged the request before it answered.
        const std::string request = recorded(logBefore, c.child);
        ASSERT_FALSE(request.empty()) << ReadFile(vembaDir_ + "/requests.log").substr(logBefore);
        for (const std::string& piece : c.recorded) {
            EXPECT_NE(request.find(piece), std::string::npos) << piece << " in " << request;
        }
        const std::string id = idOf(request);
        ASSERT_FALSE(id.empty()) << request;
        if (c.timed) {
            // The timed send's fresh id (no device user name here), which
            // the reply cleared.
            EXPECT_TRUE(std::regex_match(id, std::regex("#[0-9]+"))) << id;
        }
        EXPECT_EQ(effects(), c.effects);
        EXPECT_FALSE(VembaXmppTask::isPending(id)) << id;
    }
}

// The registration's time-out runs in fake time: the clock is installed before
// any thread of the test starts and moved on once the server holds the request.
class AccountLiveFakeTimeTest : public AccountLiveTest {
  protected:
    void SetUp() override {
        clock_.install();
        AccountLiveTest::SetUp();
    }
    pr::fake_clock clock_;
};

TEST_F(AccountLiveFakeTimeTest, SilentServiceLeavesTheRegistrationToTheTimeOutMessage) {
    const std::string reg = "vemba_registration";
    configure(reg, "silent\n");
    const size_t logBefore = logSize();
    harness_->OnLoop([&](buzz::XmppClient* client) { registration()(client)->start(); });

    std::string request;
    ASSERT_TRUE(vemba_testing::eventually([&] {
        return !(request = recorded(logBefore, reg)).empty();
    })) << "the module never saw the request";
    const std::string id = idOf(request);
    ASSERT_FALSE(id.empty()) << request;
    EXPECT_TRUE(VembaXmppTask::isPending(id));
    clock_.advance(VembaRegistrationTask::kTimeoutMs + VembaXmppTask::kTickMs);

    ASSERT_TRUE(inbox_.await(kNs + ":" + reg + " " + id))
        << ::testing::PrintToString(inbox_.entries());
    EXPECT_FALSE(VembaXmppTask::isPending(id));
    EXPECT_EQ(effects(), Lines{}) << "no reply reached the handlers";
}

}  // namespace
}  // namespace zindrok::xmpp
