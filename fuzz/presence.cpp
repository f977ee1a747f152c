// Presences and roster stanzas from other users and the server: the status a
// presence stands for, the peer's version read from it, and the roster
// handler's answers. Properties:
//   - a status text read is at most the limit, a prefix of the sent text, and
//     whole UTF-8 characters;
//   - a version read is digits.digits.(digits or DEV) and reads back the
//     same from its text; comparisons are consistent both ways; a version
//     without major and minor numbers is never compatible with this client's;
//   - the roster handler answers a subscription request with one approval to
//     the requester and asks back at most once per requester, and sends
//     nothing for any other stanza.
//
// Input: stanzas separated by 0xFF bytes; "@SELF@" stands for the client's
// full JID.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_core/session/account/config/version.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/config_handlers/xmpp_roster_handler.h"
#include "fuzz/fuzz_support.h"
#include "stack/loop/task.h"
#include "stack/xml/stanza_parser.h"
#include "stack/xmpp/xmpp_names.h"

namespace {

using namespace zindrok::xmpp;
using stack::xml::Element;
using zindrok::util::Version;

const stack::xmpp::Jid kSelf("alice@vemba.example/desk");

class Runner : public stack::loop::TaskRunner {
  public:
    void wakeTasks() override {}
    void wakeTasksAt(int64_t) override {}
    int64_t currentTimeMs() override { return 1000; }
};

// Records what it would send.
class Roster : public XmppRosterHandler {
  public:
    using XmppRosterHandler::XmppRosterHandler;
    std::vector<std::pair<std::string, std::string>> sent;  // (to, type)

  protected:
    stack::xmpp::Jid ownJid() const override { return kSelf; }
    int sendPresence(const Element& presence) override {
        sent.emplace_back(presence.Attr(stack::xmpp::qn::kAttrTo),
                          presence.Attr(stack::xmpp::qn::kAttrType));
        return 0;
    }
};

std::string Expand(std::string_view piece) {
    std::string text(piece);
    for (size_t at = text.find("@SELF@"); at != std::string::npos; at = text.find("@SELF@", at))
        text.replace(at, 6, kSelf.Str());
    return text;
}

bool WholeUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80       ? 1
                              : lead >> 5 == 6  ? 2
                              : lead >> 4 == 14 ? 3
                              : lead >> 3 == 30 ? 4
                                                : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (size_t i = 1; i < length; ++i)
            if (static_cast<unsigned char>(text[at + i]) >> 6 != 2) return false;
        at += length;
    }
    return true;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

void CheckVersion(const std::string& text) {
    const Version version(text);
    // Read once: each reading asks the configuration (and logs) again.
    static const Version client = zindrok::util::getClientVersion();
    if (!version.isValid()) {
        // One that does not read is judged by its major and minor numbers
        // alone: without them there is nothing to be compatible by.
        if (version.getMajor().empty() || version.getMinor().empty())
            FUZZ_CHECK(!zindrok::util::isCompatibleVersion(client, version),
                       "a version without numbers is compatible: \"" + text + "\"");
        return;
    }
    FUZZ_CHECK(AllDigits(version.getMajor()) && AllDigits(version.getMinor()) &&
                   (AllDigits(version.getBuild()) || version.getBuild() == "DEV"),
               "version parts of \"" + text + "\"");
    const Version again(version.toString());
    FUZZ_CHECK(again.isValid() && again.toString() == version.toString(),
               "\"" + version.toString() + "\" does not read back");
    const int32_t there = client.compare(version);
    const int32_t back = version.compare(client);
    FUZZ_CHECK((there == Version::kLess) == (back == Version::kGreater) &&
                   (there == Version::kEqual) == (back == Version::kEqual) &&
                   (there == Version::kDev) == (back == Version::kDev),
               "comparisons disagree for \"" + text + "\"");
}

void CheckPresence(const Element& stanza) {
    Status status;
    if (!PresenceReceiver::readStatus(stanza, status)) return;
    if (!status.available) {
        FUZZ_CHECK(status.status_text.empty() && status.version.empty(),
                   "an unavailable presence with a status");
        return;
    }
    const Element* child = stanza.FirstNamed({stack::xmpp::kNsClient, "status"});
    const std::string sent = child ? child->BodyText() : std::string();
    FUZZ_CHECK(status.status_text.size() <= kMaxStatusBytes, "a status text beyond the limit");
    FUZZ_CHECK(sent.compare(0, status.status_text.size(), status.status_text) == 0,
               "a status text that is not the sent one");
    FUZZ_CHECK(WholeUtf8(status.status_text) || !WholeUtf8(sent), "a character cut");
    if (!status.version.empty()) CheckVersion(status.version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Runner runner;
    auto* roster = new Roster(&runner);  // the runner deletes it
    std::map<std::string, int> asked;    // requester: "subscribe" presences sent
    for (std::string_view piece : fuzz::SplitPieces(fuzz::AsText(data, size))) {
        std::unique_ptr<Element> stanza = stack::xml::ParseElement(Expand(piece));
        if (!stanza) {
            CheckVersion(std::string(piece));
            continue;
        }
        CheckPresence(*stanza);
        roster->sent.clear();
        roster->HandleStanza(stanza.get());
        const bool request = stanza->Name() == stack::xmpp::qn::kPresence &&
                             stanza->Attr(stack::xmpp::qn::kAttrType) == "subscribe";
        if (!request) {
            FUZZ_CHECK(roster->sent.empty(), "a presence sent for no request");
            continue;
        }
        if (roster->sent.empty()) continue;  // not addressed to this client
        const std::string requester = stanza->Attr(stack::xmpp::qn::kAttrFrom);
        FUZZ_CHECK(roster->sent[0] == std::make_pair(requester, std::string("subscribed")),
                   "the approval is not the requester's");
        FUZZ_CHECK(roster->sent.size() <= 2, "more than two presences for one request");
        if (roster->sent.size() == 2) {
            FUZZ_CHECK(roster->sent[1] == std::make_pair(requester, std::string("subscribe")),
                       "the request back is not the requester's");
            FUZZ_CHECK(++asked[requester] == 1, "asked back twice: " + requester);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
