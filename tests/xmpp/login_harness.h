// Runs one XMPP client login on a "WorkingThread" loop, as the session
// processor does, and reports how it ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/network/xmpp_socket.h"
#include "stack/loop/closure_runner.h"
#include "stack/loop/handler.h"
#include "stack/loop/loop.h"
#include "stack/loop/loop_task_runner.h"

namespace vemba::xmpptest {

struct LoginOutcome {
    int state = 0;
    int error = 0;
    int subcode = 0;
    std::string error_text;
};

class LoginHarness {
  public:
    LoginHarness() {
        loop_.start();
        runner_.Run(loop_, [&] { tasks_ = std::make_unique<stack::loop::LoopTaskRunner>(loop_); });
    }
    ~LoginHarness() {
        runner_.Run(loop_, [&] {
            client_ = nullptr;
            tasks_.reset();
        });
        loop_.stop();
    }

    // Logs in and waits until the engine is open or closed. `on_opening`
    // runs on the loop when the login starts.
    LoginOutcome Login(const buzz::XmppClientSettings& settings, const std::string& ca_file,
                       std::function<void(buzz::XmppClient*)> on_opening = {},
                       bool with_stream = true) {
        return StartLogin(settings, ca_file, std::move(on_opening), with_stream).get();
    }

    // Makes the client's socket, given the harness's loop (the client's).
    using SocketMaker = std::function<std::unique_ptr<stack::xmpp::ClientSocket>(
        stack::loop::Loop& loop, stack::loop::ClosureRunner& runner)>;

    // The same without waiting; `make_socket` replaces the XmppSocket on the
    // client's loop.
    std::future<LoginOutcome> StartLogin(const buzz::XmppClientSettings& settings,
                                         const std::string& ca_file,
                                         std::function<void(buzz::XmppClient*)> on_opening = {},
                                         bool with_stream = true, SocketMaker make_socket = {}) {
        struct Report {
            std::promise<LoginOutcome> done;
            bool reported = false;
            std::function<void(buzz::XmppClient*)> on_opening;
        };
        auto report = std::make_shared<Report>();
        report->on_opening = std::move(on_opening);
        std::future<LoginOutcome> outcome_future = report->done.get_future();
        runner_.Run(loop_, [&] {
            client_ = new buzz::XmppClient(tasks_.get());
            std::unique_ptr<stack::xmpp::ClientSocket> socket;
            if (make_socket) {
                socket = make_socket(loop_, runner_);
            } else {
                socket = std::make_unique<zindrok::xmpp::XmppSocket>(with_stream ? &loop_ : nullptr,
                                                                     settings.use_tls, ca_file);
            }
            client_->SignalStateChange.connect([report, client = client_](int state) {
                if (state == stack::xmpp::kStateOpening && report->on_opening) {
                    report->on_opening(client);
                }
                if ((state == stack::xmpp::kStateOpen || state == stack::xmpp::kStateClosed) &&
                    !report->reported) {
                    report->reported = true;
                    LoginOutcome outcome;
                    outcome.state = state;
                    outcome.error = client->GetError(&outcome.subcode);
                    outcome.error_text =
                        buzz::EngineErrorText(outcome.error, client->engine()->GetStreamError());
                    report->done.set_value(outcome);
                }
            });
            client_->Connect(settings, "", std::move(socket));
            client_->start();
        });
        return outcome_future;
    }

    // Runs on the loop with the current client.
    void OnLoop(std::function<void(buzz::XmppClient*)> fn) {
        runner_.Run(loop_, [&] { fn(client_); });
    }
    void Disconnect() {
        runner_.Run(loop_, [&] {
            if (client_) client_->Disconnect();
        });
    }

  private:
    stack::loop::Loop loop_{"WorkingThread"};
    stack::loop::ClosureRunner runner_;
    std::unique_ptr<stack::loop::LoopTaskRunner> tasks_;
    buzz::XmppClient* client_ = nullptr;  // owned by tasks_
};

// The local service's XMPP server this run of a live test talks to: the
// value of VEMBA_XMPP_SERVER, which vemba_test(... SERVERS ...) sets per test
// case ("prosody" or "ejabberd"); prosody when it is unset.
inline std::string LiveServer() {
    const char* server = std::getenv("VEMBA_XMPP_SERVER");
    return server && *server ? server : "prosody";
}

// The folder service/start.sh ran on for that server's fixture.
inline std::string LiveServerFolder() {
    const char* binary = std::getenv("VEMBA_BINARY_DIR");
    if (!binary) return {};
    const std::string server = LiveServer();
    return std::string(binary) + "/service/fixture" + (server == "prosody" ? "" : "-" + server);
}

// A value of the fixture's flat JSON file (numbers and strings).
inline std::string ConfigValue(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    at = json.find(':', at) + 1;
    while (json[at] == ' ') ++at;
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    size_t end = json.find_first_of(",}\n", at);
    return json.substr(at, end - at);
}

// Settings for a new account on the local server of the fixture's `json`: a
// random user name after `prefix`, a random password, resource "desk", and
// in-band registration on the first login.
inline buzz::XmppClientSettings FreshAccount(const std::string& json, const std::string& prefix) {
    buzz::XmppClientSettings settings;
    settings.host = ConfigValue(json, "xmpp_domain");
    settings.server.host = ConfigValue(json, "xmpp_host");
    settings.server.port = static_cast<uint16_t>(std::stoi(ConfigValue(json, "xmpp_port")));
    settings.resource = "desk";
    std::random_device random;
    settings.user = prefix + std::to_string(random()) + std::to_string(random());
    settings.password = "Pw-" + std::to_string(random());
    settings.login_with_registration = true;
    return settings;
}

// The folder of the TLS test certificates, made on first use.
inline std::string CertDir() {
    std::string dir = std::getenv("VEMBA_XMPP_CERT_DIR");
    std::string script = std::string(std::getenv("VEMBA_XMPP_TEST_DIR")) + "/make_test_certs.sh";
    EXPECT_EQ(std::system((script + " " + dir).c_str()), 0);
    return dir;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The client configuration the live server's fixture wrote; empty when the
// fixture did not run.
inline std::string LiveServerConfig() {
    const std::string folder = LiveServerFolder();
    return folder.empty() ? std::string() : ReadFile(folder + "/client-config.json");
}

// Points a client configuration (anything with set(key, value)) at the live
// server; false when the fixture did not run.
template <typename Config>
bool PointAtLiveServer(Config& config) {
    const std::string json = LiveServerConfig();
    if (json.empty()) return false;
    for (const auto& [key, field] : {std::pair{"jabber.server", "xmpp_host"},
                                     {"jabber.port", "xmpp_port"},
                                     {"jabber.domain", "xmpp_domain"},
                                     {"jabber.ca_file", "ca_file"}}) {
        config.set(key, ConfigValue(json, field));
    }
    return true;
}

}  // namespace vemba::xmpptest
