// The call-signalling session stanzas a peer sends (initiate, accept,
// modify, info, terminate, ...) and the answers to ours, through the session
// manager and the phone session client. Properties: every stanza the layer
// sends prints as XML that parses again to the same text, every error reply
// goes back to the sender with the request's id, and the number of sessions
// stays bounded by the stanzas received.
//
// Input: stanzas separated by 0xFF bytes; each is a whole <iq> (a session
// request, or a result or error that answers the last stanza sent).
#include <memory>
#include <string>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/session/session_manager.h"
#include "fuzz/fuzz_support.h"
#include "stack/loop/closure_runner.h"
#include "stack/loop/loop.h"
#include "stack/xml/printer.h"
#include "stack/xml/stanza_parser.h"

namespace {

using stack::xml::Element;
using stack::xml::QName;

struct Setup {
    zindrok::pr::fake_clock clock;
    stack::loop::Loop loop{"WorkingThread"};
    stack::loop::ClosureRunner runner;
    Setup() {
        fuzz::QuietLogging();
        clock.install();
        loop.start();
    }
};

class Recorder : public stack::loop::SlotOwner {
  public:
    std::vector<std::unique_ptr<Element>> sent;
    int sessions = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const std::vector<std::string_view> pieces = fuzz::SplitPieces(fuzz::AsText(data, size));
    setup.runner.Run(setup.loop, [&] {
        Recorder recorder;
        auto* manager = new cricket::SessionManager(&setup.loop);
        auto* client = new cricket::PhoneSessionClient("me@vemba.test/desk", manager);
        recorder.listen(manager->SignalOutgoingMessage,
                        [&](const Element* stanza) { recorder.sent.push_back(stanza->Clone()); });
        recorder.listen(manager->SignalSessionCreate,
                        [&](cricket::Session*, bool) { ++recorder.sessions; });
        size_t stanzas = 0;
        for (std::string_view piece : pieces) {
            std::unique_ptr<Element> stanza = stack::xml::ParseElement(piece);
            if (!stanza) continue;
            ++stanzas;
            const size_t before = recorder.sent.size();
            const std::string type = stanza->Attr(QName("", "type"));
            if (cricket::SessionManager::IsSessionMessage(stanza.get())) {
                manager->OnIncomingMessage(stanza.get());
            } else if (!recorder.sent.empty() && (type == "result" || type == "error")) {
                const Element* last = recorder.sent.back().get();
                if (type == "result") {
                    manager->OnIncomingResponse(last, stanza.get());
                } else {
                    manager->OnFailedSend(last, stanza.get());
                }
            }
            for (size_t i = before; i < recorder.sent.size(); ++i) {
                const Element& out = *recorder.sent[i];
                const std::string printed = out.Str();
                std::string error;
                std::unique_ptr<Element> again = stack::xml::ParseElement(printed, {}, &error);
                FUZZ_CHECK(again && again->Str() == printed,
                           "a sent stanza does not print as XML: " + error + "\n" + printed);
                if (out.Attr(QName("", "type")) == "error") {
                    FUZZ_CHECK(out.Attr(QName("", "id")) == stanza->Attr(QName("", "id")),
                               "an error reply with another id:\n" + printed);
                }
            }
            FUZZ_CHECK(recorder.sessions <= static_cast<int>(stanzas),
                       "more sessions than stanzas");
        }
        recorder.stopListening();
        delete client;
        delete manager;
    });
    // The follow-ups the sessions posted run, against no session.
    setup.runner.Run(setup.loop, [] {});
    return 0;
}
