// One client of the two-client call tests: a session processor with its call
// layer, signed in to the local prosody, with stand-in network managers and
// video pipelines; the audio pipeline is the real one, on a real
// quality-control front end that stands for the negotiated channel. Each client is its own process
// because the core's stores are process-wide.
//
// It reads commands, one a line, from the file named by VEMBA_PEER_COMMANDS
// (the test appends to it) and prints one line per event on standard output:
//   "ready <own full address>"     signed in
//   "ui <type> <fields>"           what the call layer posted to the media engine
//   "standin <line>"               a call of a stand-in (network manager, video pipelines)
//   "audio started|none"           whether the last channel carries audio streams, on "audio"
//   "log <type>|<duration>"        the call log, on "calllog"
// Commands: "call ACCOUNT", "accept", "reject", "hangup", "addvideo",
// "removevideo", "candidates", "negotiate ok|fail", "audio", "calllog", "quit",
// "pushed CALLER NAME CALL_ID SESSION_ID [end]" (the push that signs in a
// client started with VEMBA_PEER_SIGNED_OUT set; "end": its user ends the
// call before the client is signed in), and
// "advance MS" when VEMBA_PEER_FAKE_CLOCK is set (the client then runs its
// time-outs in fake time).
//
// usage: tests_call_peer USER PASSWORD [VERSION]   (VEMBA_BINARY_DIR names the
// build; VERSION is the client version this client announces)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "client_core/common/qos/QCTypes.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "client_core/session/xmpp/call/call_test_support.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "stack/xml/element.h"
#include "stack/xmpp/stream_engine.h"
#include "stack/xmpp/xmpp_names.h"
#include "tests/standins/call_standins.h"
#include "tests/xmpp/login_harness.h"

namespace zindrok::xmpp_test {
namespace {

using call_test::CallStandIns;
namespace msg = xmpp::message;

std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_out);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The media engine: every message the call layer posts becomes a line.
class PeerEngine : public RecordingEngine {
  public:
    void receiveJingleMessage(messaging::MsgPtr message) override {
        say("ui " + vemba::testing::describe_ui_message(message));
    }
};

class Peer : public ProcessorTest {
  public:
    explicit Peer(bool fake_clock) : ProcessorTest(fake_clock) {}
    void TestBody() override {}

    int run(const std::string& user, const std::string& password, const std::string& version) {
        SetUp();
        log::configFromString("all=warn");
        const char* binary = std::getenv("VEMBA_BINARY_DIR");
        const char* commands = std::getenv("VEMBA_PEER_COMMANDS");
        if (binary == nullptr || commands == nullptr) {
            say("error VEMBA_BINARY_DIR and VEMBA_PEER_COMMANDS must be set");
            return 2;
        }
        const std::string json =
            vemba::xmpptest::ReadFile(std::string(binary) + "/service/fixture/client-config.json");
        if (json.empty()) {
            say("error the prosody fixture wrote no configuration");
            return 2;
        }
        using vemba::xmpptest::ConfigValue;
        config_->set("jabber.server", ConfigValue(json, "xmpp_host"));
        config_->set("jabber.port", ConfigValue(json, "xmpp_port"));
        config_->set("jabber.domain", ConfigValue(json, "xmpp_domain"));
        config_->set("jabber.ca_file", ConfigValue(json, "ca_file"));
        config_->set("device.username", user);
        config_->set("device.password", password);
        if (!version.empty()) config_->set("device.version", version);
        CallStandIns::reset();
        engine_ = messaging::MessageJingleThread::create<PeerEngine>();
        startProcessor();
        if (std::getenv("VEMBA_PEER_SIGNED_OUT") != nullptr) {
            // Signed out until a push wakes it ("pushed").
            say("signed out");
        } else {
            messaging::postMessage("jingle", xmpp::makeLoginMessage());
            if (!signed_in()) return 1;
        }
        serve(commands);
        // The stand-ins' callbacks hold the call's objects: they go before
        // the processor, not with the process's statics.
        CallStandIns::reset();
        TearDown();
        channels_.clear();
        return 0;
    }

  private:
    // Waits for the sign-in and this client's presence, then says "ready".
    bool signed_in() {
        if (!eventually([&] { return manager()->isValidated(); })) {
            say("error not signed in");
            return false;
        }
        std::string own;
        eventually([&] {
            onProcessor([&] {
                auto calls = processor_->sessionManager();
                if (calls && calls->jingle_session_manager() && processor_->currentClient()) {
                    own = processor_->currentClient()->jid().Str();
                }
            });
            return !own.empty();
        });
        // Ready once this client's presence is out and the server has read
        // it: a push for this device is answered with it.
        if (!eventually([&] { return processor_->presences() > 0; })) {
            say("error no presence sent");
            return false;
        }
        // The task that sends the presence runs on the next turn of the
        // processor thread; the server handles a stream's stanzas in order,
        // so it has read the presence once it answers a ping sent after it.
        messaging::testing::drain(*processor_);
        if (!server_answered_ping()) {
            say("error no answer to a ping");
            return false;
        }
        say("ready " + own);
        return true;
    }

    // Sends the server a ping and waits for its answer (a result or an error).
    bool server_answered_ping() {
        struct Answer : stack::xmpp::IqHandler {
            void IqResponse(const std::string&, const stack::xml::Element*) override { got = true; }
            std::atomic<bool> got{false};
        } answer;
        std::string id;
        onProcessor([&] {
            auto* client = processor_->currentClient();
            if (client == nullptr) return;
            namespace qn = stack::xmpp::qn;
            stack::xml::Element iq(qn::kIq);
            iq.SetAttr(qn::kAttrType, "get");
            iq.SetAttr(qn::kAttrId, client->NextId());
            iq.SetAttr(qn::kAttrTo, client->jid().Domain());
            iq.AddElement(stack::xml::QName("urn:xmpp:ping", "ping"), true);
            if (client->engine()->SendIq(&iq, &answer) == stack::xmpp::kReturnOk)
                id = iq.Attr(qn::kAttrId);
        });
        if (id.empty()) return false;
        if (eventually([&] { return answer.got.load(); })) return true;
        // The answer may still come: the engine must not reach this handler.
        onProcessor([&] {
            if (auto* client = processor_->currentClient()) client->engine()->RemoveIqHandler(id);
        });
        return false;
    }

    void post(const messaging::MsgPtr& message) { messaging::postMessage("jingle", message); }

    // The negotiated channels' front ends, in order; the far ends are unused.
    std::vector<std::unique_ptr<voip::testing::LinkedFrontEnds>> channels_;

    void serve(const std::string& path) {
        size_t done = 0;
        for (;;) {
            for (const std::string& line : CallStandIns::take()) say("standin " + line);
            std::ifstream in(path);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            while (true) {
                const size_t end = text.find('\n', done);
                if (end == std::string::npos) break;
                const std::string command = text.substr(done, end - done);
                done = end + 1;
                if (command == "quit") return;
                act(command);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void act(const std::string& command) {
        if (command.rfind("call ", 0) == 0) {
            auto call = std::make_shared<xmpp::CatalogueMessage<msg::MAKE_CALL_TYPE>>(0);
            call->mutable_payload()->set_account_id(command.substr(5));
            call->mutable_payload()->set_display_name("Peer");
            post(call);
        } else if (command == "accept") {
            post(std::make_shared<xmpp::CatalogueMessage<msg::ACCEPT_CALL_TYPE>>(0));
        } else if (command == "reject") {
            post(std::make_shared<xmpp::CatalogueMessage<msg::REJECT_CALL_TYPE>>(0));
        } else if (command == "hangup") {
            post(std::make_shared<xmpp::CatalogueMessage<msg::TERMINATE_CALL_TYPE>>(0));
        } else if (command == "addvideo") {
            post(std::make_shared<xmpp::CatalogueMessage<msg::ADD_VIDEO_TYPE>>(0));
        } else if (command == "removevideo") {
            post(std::make_shared<xmpp::CatalogueMessage<msg::REMOVE_VIDEO_TYPE>>(0));
        } else if (command == "candidates") {
            std::function<void(const std::string&)> deliver;
            {
                std::lock_guard<std::mutex> guard(CallStandIns::lock);
                deliver = CallStandIns::candidates;
            }
            if (deliver) deliver("cands-" + std::to_string(::getpid()));
            say(deliver ? "done candidates" : "error no candidates callback");
        } else if (command.rfind("negotiate ", 0) == 0) {
            std::function<void(std::shared_ptr<qos::QOSController>)> deliver;
            {
                std::lock_guard<std::mutex> guard(CallStandIns::lock);
                deliver = CallStandIns::negotiation;
            }
            std::shared_ptr<qos::QOSController> channel;
            if (command == "negotiate ok") {
                channels_.push_back(std::make_unique<voip::testing::LinkedFrontEnds>());
                channel = channels_.back()->near_end();
            }
            if (deliver) deliver(channel);
            say(deliver ? "done negotiate" : "error no negotiation callback");
        } else if (command.rfind("pushed ", 0) == 0) {
            // The push that woke the client, handed over with the login
            // request: "pushed CALLER NAME CALL_ID SESSION_ID [end]"; with
            // "end" the user ends the call at once, queued behind the push,
            // so before the client is signed in and any initiate came.
            std::istringstream fields(command.substr(7));
            std::string caller, name, call_id, session_id, then;
            fields >> caller >> name >> call_id >> session_id >> then;
            auto pushed = std::make_shared<xmpp::CatalogueMessage<msg::LOGIN_NOTIFICATION_TYPE>>(0);
            pushed->mutable_payload()->set_peer_id(caller);
            pushed->mutable_payload()->set_user_name(name);
            pushed->mutable_payload()->set_text_8(call_id);
            pushed->mutable_payload()->set_text_9(session_id);
            post(pushed);
            if (then == "end") {
                post(std::make_shared<xmpp::CatalogueMessage<msg::TERMINATE_CALL_TYPE>>(0));
            }
            signed_in();
        } else if (command == "audio") {
            // The session thread starts the pipeline after the negotiation
            // report: waits for it (bounded).
            const bool streams = !channels_.empty() && eventually([&] {
                bool both = false;
                const auto& links = channels_.back();
                links->run_on_poll([&] {
                    auto rc = links->near_end()->rate_controller();
                    both = rc->stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_SEND) &&
                           rc->stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_RECV);
                });
                return both;
            });
            say(streams ? "audio started" : "audio none");
        } else if (command.rfind("advance ", 0) == 0) {
            advance(std::stoll(command.substr(8)));
            say("done advance");
        } else if (command == "calllog") {
            for (const auto& record : callstore::CallStore::getInstance()->records()) {
                say("log " + std::to_string(record.callType) + "|" + record.callId);
            }
            say("done calllog");
        } else {
            say("error unknown command " + command);
        }
    }
};

}  // namespace
}  // namespace zindrok::xmpp_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s USER PASSWORD [VERSION]\n", argv[0]);
        return 2;
    }
    zindrok::xmpp_test::Peer peer(std::getenv("VEMBA_PEER_FAKE_CLOCK") != nullptr);
    return peer.run(argv[1], argv[2], argc == 4 ? argv[3] : "");
}
