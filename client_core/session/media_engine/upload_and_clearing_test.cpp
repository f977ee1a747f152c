// The two screens that reach past the media engine: the send state's own
// upload-token request against a loopback server, and the clearing of the
// local data, which renews the XMPP connection on the processor's thread and
// the push token of the own push service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <filesystem>
#include <future>

#include "client_base/sys/clock.h"
#include "client_base/testing/eventually.h"
#include "client_core/common/network/network_service.h"
#include "client_core/session/media_engine/screen_test_support.h"
#include "client_core/session/vemba_push/push_service_test_support.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"

namespace zindrok::media_engine_test {
namespace {

namespace message = xmpp::message;
namespace event = xmpp::event;
namespace pt = boost::property_tree;
using vemba_testing::eventually;

// upload_token_server.py in a child process, for the length of a test.
class TokenServer {
  public:
    TokenServer(const std::string& mode, const std::string& record) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::string script =
                std::string(VEMBA_MEDIA_ENGINE_DIR) + "/upload_token_server.py";
            ::execlp("python3", "python3", script.c_str(), mode.c_str(), record.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        if (in == nullptr || std::fscanf(in, "%d", &port_) != 1) port_ = 0;
        if (in != nullptr) std::fclose(in);
    }
    ~TokenServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class NetworkScreensTest : public ScreenStatesTest {
  protected:
    void SetUp() override {
        ScreenStatesTest::SetUp();
        ASSERT_TRUE(network::initialize());
        record_ = root_ + "/request.json";
    }
    // The engine goes first: a send state still current cancels its request
    // on the running network service.
    void TearDown() override {
        ScreenStatesTest::TearDown();
        network::shutdown();
    }

    // The upload state asks the server of `mode`; the test fails loudly when
    // the server cannot start.
    std::unique_ptr<TokenServer> uploadAgainst(const std::string& mode, int timeoutMs = 60000) {
        auto server = std::make_unique<TokenServer>(mode, record_);
        EXPECT_NE(server->port(), 0) << "the loopback server did not start";
        auto* config = util::GlobalConfig::getInstance()->getConfig();
        config->set(
            "videomail.uploadtoken_url",
            "http://127.0.0.1:" + std::to_string(server->port()) + "/videomail/uploadtoken");
        config->set("videomail.uploadtoken_timeout_ms", std::to_string(timeoutMs));
        reach({30165});
        deliver(request(30170));
        return server;
    }

    bool requestRecorded() {
        return eventually([&] { return std::filesystem::exists(record_); });
    }
    bool eventuallyLogged(const std::string& text) {
        return eventually([&] { return logged(text); });
    }

    std::string record_;
};

TEST_F(NetworkScreensTest, UploadTokenRequestIsEscapedJsonAndItsAnswerReachesTheUi) {
    info().setAccountId("a\"b\\c");
    auto server = uploadAgainst("ok");
    ASSERT_TRUE(requestRecorded());
    ASSERT_TRUE(eventually([&] { return !ui_->messages().empty(); }));
    // The request as the server saw it.
    pt::ptree seen;
    ASSERT_TRUE(eventually([&] {
        try {
            pt::read_json(record_, seen);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    EXPECT_EQ(seen.get<std::string>("line"), "POST /videomail/uploadtoken HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& header : seen.get_child("headers")) {
        names.push_back(header.second.front().second.data());
    }
    const std::vector<std::string> ordered = {"User-Agent", "Accept", "Content-Type", "Connection"};
    auto at = names.begin();
    for (const std::string& name : ordered) {
        at = std::find(at, names.end(), name);
        EXPECT_NE(at, names.end()) << name << " missing or out of order";
    }
    // Python's json reads the body back with the account id as it is stored.
    const std::string body = seen.get<std::string>("body");
    const std::string check =
        "python3 -c 'import json,sys; b=json.loads(sys.argv[1]); "
        "assert list(b)==[\"account_id\",\"mime\",\"size\",\"duration\",\"callees\"]; "
        "assert b[\"account_id\"]==\"a\\\"b\\\\c\"; "
        "assert b[\"size\"]==1000 and b[\"duration\"]==12 and b[\"callees\"]==[]' ";
    std::string quoted;
    for (char c : body) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    EXPECT_EQ(std::system((check + "'" + quoted + "'").c_str()), 0) << body;

    ASSERT_TRUE(eventually([&] { return firstOf(ui_->messages(), 35170) != nullptr; }));
    const auto* token = xmpp::payloadFor<event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE>(
        *firstOf(ui_->messages(), event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE));
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->video_mail_id(), "vm-7");
    EXPECT_EQ(token->video_mail_url(), "http://store/vm-7");
}

TEST_F(NetworkScreensTest, FailedUploadTokenAnswersPostNothing) {
    struct Case {
        const char* mode;
        const char* line;
        int timeoutMs;
    };
    const Case cases[] = {{"error", "status 500, no upload token passed on", 60000},
                          {"garbage", "is not JSON", 60000},
                          {"stall", "Request timed out!", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(record_);
        auto server = uploadAgainst(c.mode, c.timeoutMs);
        ASSERT_TRUE(requestRecorded());
        EXPECT_TRUE(eventuallyLogged(c.line));
        EXPECT_EQ(firstOf(ui_->messages(), event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE), nullptr);
        deliver(request(30175));
    }
}

// Returns after two turns of the network thread's loop: the second posted
// task runs after a timer check that followed the first.
void twoTurnsOfTheNetworkThread() {
    for (int turn = 0; turn < 2; ++turn) {
        std::promise<void> done;
        network::network_service::get_instance()->post([&done] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
}

TEST_F(NetworkScreensTest, StateThatGoesMidRequestTakesItsRequestAlong) {
    pr::fake_clock clock;
    clock.install();
    log::configFromString("network=warn");
    auto server = uploadAgainst("stall", 2000);
    ASSERT_TRUE(requestRecorded());
    deliver(request(30171));
    EXPECT_EQ(currentName(), "LoginCompletedState");
    // The request's time-out passes with the state gone: nothing times out
    // and nothing is handled.
    clock.advance(2500);
    twoTurnsOfTheNetworkThread();
    vemba::testing::scoped_push_service::flush();
    EXPECT_FALSE(logged("Request timed out"));
    EXPECT_EQ(firstOf(ui_->messages(), event::UPLOAD_VIDEO_MAIL_RESPONSE_TYPE), nullptr);
}

// The session processor's thread, without a processor behind it.
class ProcessorThread : public messaging::MessageJingleThread {
  public:
    using MessageJingleThread::MessageJingleThread;
    void receiveJingleMessage(messaging::MsgPtr) override {}
};

class ClearingTest : public NetworkScreensTest {
  protected:
    void SetUp() override {
        NetworkScreensTest::SetUp();
        Singleton<xmpp::XmppConnectionManager>::createLock();
        processor_ = messaging::MessageJingleThread::create<ProcessorThread>("WorkingThread");
        processor_->startThread();
        account_test::StandIns::processor = processor_;
        // An idle connection runs the disconnected callback; it marks the
        // connection validated, so that connect runs the connected callback.
        auto* connection = xmpp::XmppConnectionManager::getInstance();
        session::setXmppConnection(connection);
        connection->set_disconnected_callback([this, connection] {
            note("disconnect");
            connection->setState(xmpp::XmppConnectionManager::kValidated);
        });
        connection->set_connected_callback([this] { note("connect"); });
    }
    void TearDown() override {
        account_test::StandIns::processor.reset();
        processor_->stopThread();
        processor_.reset();
        session::setXmppConnection(nullptr);
        Singleton<xmpp::XmppConnectionManager>::destroyInstanceAndLock();
        NetworkScreensTest::TearDown();
    }
    void note(const std::string& what) {
        const bool onProcessor = processor_->isCurrentThread();
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(what + (onProcessor ? " on WorkingThread" : " elsewhere"));
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

    std::shared_ptr<messaging::MessageJingleThread> processor_;
    std::mutex lock_;
    std::vector<std::string> calls_;  // guarded by lock_
};

struct ClearingCase {
    int32_t tokenType;
    bool pushRestarted;
};

class ClearingCases : public ClearingTest, public ::testing::WithParamInterface<ClearingCase> {};

// The push service starts again only for a token of its own (type 0).
TEST_P(ClearingCases, EverythingGoesAndTheConnectionIsRenewedInOrder) {
    const ClearingCase c = GetParam();
    log::setModuleLevel(log::mod::vemba_push, log::kMaskInfo);
    vemba::testing::scoped_push_service push;
    push->start();
    ASSERT_TRUE(vemba::testing::scoped_push_service::flush());
    ASSERT_TRUE(push->start_requested());
    contacts::Contact known;
    known.setFirstName("Kay");
    known.setAccountId("kay");
    contacts::ContactManager::getInstance()->addContactFromSearch(known);
    callstore::CallRecord record;
    record.callId = "call-1";
    callstore::CallStore::getInstance()->replaceRecords({record});
    info().setFirstName("Dana");
    if (c.tokenType >= 0) info().setDeviceToken("token-1", c.tokenType);
    reach({30057});
    ASSERT_EQ(currentName(), "SettingsState");
    deliver(request(30111));
    EXPECT_EQ(currentName(), "RegisterUserState");
    messaging::testing::drain(*processor_);
    EXPECT_EQ(calls(), (std::vector<std::string>{"disconnect on WorkingThread",
                                                 "connect on WorkingThread"}));
    contacts::Contact gone;
    EXPECT_FALSE(contacts::ContactManager::getInstance()->getContactByAccountId(gone, "kay"));
    EXPECT_TRUE(callstore::CallStore::getInstance()->records().empty());
    EXPECT_EQ(info().getFirstName(), "");
    // Stopped, then waiting for the token of the own push service again.
    ASSERT_TRUE(vemba::testing::scoped_push_service::flush());
    EXPECT_EQ(logged("Start vemba push service since there is no native device token found"),
              c.pushRestarted);
}

INSTANTIATE_TEST_SUITE_P(TokenTypes, ClearingCases,
                         ::testing::Values(ClearingCase{-1, false}, ClearingCase{0, true},
                                           ClearingCase{2, false}),
                         [](const auto& info) {
                             return "type" + std::to_string(info.param.tokenType + 1);
                         });

TEST_F(ClearingTest, WithoutAProcessorTheConnectionIsLeftAlone) {
    account_test::StandIns::processor.reset();
    reach({30057});
    deliver(request(30111));
    EXPECT_EQ(currentName(), "RegisterUserState");
    EXPECT_TRUE(logged("no session processor, the connection is not renewed"));
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace zindrok::media_engine_test
