// Test fixture of the session layer: a session manager and phone session
// client on a "WorkingThread" loop with a fake clock, every stanza they send
// and every signal they raise recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/session/session_manager.h"
#include "client_core/libjingle/session/session_names.h"
#include "stack/loop/closure_runner.h"
#include "stack/loop/loop.h"
#include "stack/xml/stanza_parser.h"

namespace cricket::testing {

inline const std::string kMe = "me@vemba.test/desk";
inline const std::string kPeer = "peer@vemba.test/phone";

inline std::unique_ptr<stack::xml::Element> ParseXml(const std::string& text) {
    std::string error;
    auto element = stack::xml::ParseElement(text, {}, &error);
    EXPECT_TRUE(element) << error << ": " << text;
    return element;
}

// The phone description, a video description and a transport element, as a
// peer sends them with initiate, accept and modify.
inline const std::string kPeerDescription =
    "<description xmlns='http://www.google.com/session/phone'>"
    "<payload-type id='1' name='PCMU' clockrate='10'/></description>"
    "<video-description xmlns='http://www.vemba.com/video' "
    "xmlns:v='http://www.vemba.com/video' v:action='start' v:codecs='H264' v:sender='peer'/>"
    "<transport xmlns='http://www.vemba.com/transport' xmlns:t='http://www.vemba.com/transport' "
    "xmlns:c='cfg' c:ip='10.0.0.1' t:candidates='peer-list'/>";

// A session stanza as the peer sends it.
inline std::unique_ptr<stack::xml::Element> PeerStanza(const std::string& type,
                                                       const std::string& body,
                                                       const std::string& sid = "42",
                                                       const std::string& initiator = kPeer,
                                                       const std::string& from = kPeer,
                                                       const std::string& extra_attrs = "") {
    return ParseXml("<iq xmlns='jabber:client' type='set' id='peer-iq' from='" + from + "' to='" +
                    kMe + "'><session xmlns='http://www.google.com/session' type='" + type +
                    "' id='" + sid + "' initiator='" + initiator + "'" + extra_attrs + ">" + body +
                    "</session></iq>");
}

// What a stanza is, in short: "result", "error:<condition>" or
// "set:<session type>".
inline std::string Kind(const stack::xml::Element& stanza) {
    const std::string& type = stanza.Attr(kQnType);
    if (type == "error") {
        const stack::xml::Element* error = stanza.FirstNamed(vocab::kError);
        for (const stack::xml::Element* child : error->Elements()) {
            if (child->Name().LocalPart() != "text") return "error:" + child->Name().LocalPart();
        }
        return "error:";
    }
    if (type == "set") return "set:" + stanza.FirstNamed(vocab::kSessionSession)->Attr(kQnType);
    return type;
}

class SessionLayerTest : public ::testing::Test, public stack::loop::SlotOwner {
  protected:
    void SetUp() override {
        clock_.install();
        loop_.start();
        Run([&] {
            manager_ = new SessionManager(&loop_);
            client_ = new PhoneSessionClient(kMe, manager_);
            client_->SetLocalIdentification("Me Myself");
            listen(manager_->SignalOutgoingMessage,
                   [this](const stack::xml::Element* stanza) { sent_.push_back(stanza->Clone()); });
            listen(manager_->SignalSessionCreate, [this](Session* session, bool incoming) {
                events_.push_back(incoming ? "create:in" : "create:out");
                Watch(session);
            });
            listen(manager_->SignalSessionDestroy,
                   [this](Session*) { events_.push_back("destroy"); });
            listen(client_->SignalCallCreate, [this](Call*) { events_.push_back("call+"); });
            listen(client_->SignalCallDestroy, [this](Call*) { events_.push_back("call-"); });
        });
    }
    void TearDown() override {
        Run([&] {
            stopListening();
            delete client_;
            delete manager_;
        });
        loop_.stop();
    }

    void Watch(Session* session) {
        listen(session->SignalState, [this](Session*, Session::State state) {
            events_.push_back("state:" + std::to_string(state));
        });
        listen(session->SignalError, [this](Session*, Session::Error error) {
            events_.push_back("error:" + std::to_string(error));
        });
        listen(session->SignalFailedMessage,
               [this](const std::string& type) { events_.push_back("failed:" + type); });
        listen(session->SignalInfoMessage, [this](Session*, const XmlElements& elements) {
            events_.push_back("info:" + std::to_string(elements.size()));
        });
        listen(session->SignalReceivedTerminateReason, [this](Session*, const std::string& reason) {
            events_.push_back("reason:" + reason);
        });
    }

    void Run(std::function<void()> fn) { ASSERT_TRUE(runner_.Run(loop_, std::move(fn))); }
    // Lets the follow-ups posted so far run.
    void Settle() {
        Run([] {});
        Run([] {});
    }

    std::string SentKinds() const {
        std::string kinds;
        for (const auto& stanza : sent_) kinds += (kinds.empty() ? "" : ",") + Kind(*stanza);
        return kinds;
    }
    std::string Events() const {
        std::string text;
        for (const auto& event : events_) text += (text.empty() ? "" : ",") + event;
        return text;
    }
    void Clear() {
        sent_.clear();
        events_.clear();
    }

    zindrok::pr::fake_clock clock_;
    stack::loop::Loop loop_{"WorkingThread"};
    stack::loop::ClosureRunner runner_;
    SessionManager* manager_ = nullptr;
    PhoneSessionClient* client_ = nullptr;
    // Touched on the loop only; read by the test between runs.
    std::vector<std::unique_ptr<stack::xml::Element>> sent_;
    std::vector<std::string> events_;
};

}  // namespace cricket::testing
