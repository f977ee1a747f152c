#include "client_core/session/xmpp/config_handlers/xmpp_roster_handler.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/config_handlers/reply_address.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

namespace {

using stack::xml::Element;
using stack::xml::QName;

const QName kRosterQuery{vocab::kNsRoster, "query"};
const QName kAttrJid{"", "jid"};
const QName kAttrSubscription{"", "subscription"};
const QName kAttrAsk{"", "ask"};

std::unique_ptr<Element> makePresence(const std::string& to, const char* type) {
    auto presence = std::make_unique<Element>(vocab::kPresence);
    presence->SetAttr(stack::xmpp::qn::kAttrTo, to);
    presence->SetAttr(stack::xmpp::qn::kAttrType, type);
    return presence;
}

}  // namespace

XmppRosterHandler::XmppRosterHandler(stack::loop::TaskParent* parent)
    : VembaXmppTask(parent, kHandlerLevel) {}

XmppRosterHandler::~XmppRosterHandler() {
    std::lock_guard<std::mutex> guard(lock_);
    roster_.clear();
}

stack::xmpp::Jid XmppRosterHandler::ownJid() const {
    return GetClient() ? GetClient()->jid() : stack::xmpp::Jid();
}

int XmppRosterHandler::sendPresence(const Element& presence) { return SendStanza(&presence); }

void XmppRosterHandler::store(const std::string& key, std::shared_ptr<Buddy> buddy) {
    std::lock_guard<std::mutex> guard(lock_);
    roster_[key] = std::move(buddy);
}

bool XmppRosterHandler::isInRoster(const std::string& jid) {
    std::lock_guard<std::mutex> guard(lock_);
    return roster_.count(jid) != 0;
}

void XmppRosterHandler::swapRoster(Roster& roster) {
    std::lock_guard<std::mutex> guard(lock_);
    roster_.swap(roster);
}

bool XmppRosterHandler::HandleStanza(const Element* stanza) {
    if (stanza == nullptr || !isAddressedToClient(*stanza, ownJid())) return false;
    ZK_LOG_INFO(jingle, "in XmppRosterHandler::HandleStanza");

    const std::string* type = stanza->FindAttr(stack::xmpp::qn::kAttrType);
    if (type != nullptr && stanza->FirstNamed(kRosterQuery) != nullptr) {
        // Only the server speaks for our roster: another user's "roster" would
        // decide whom we ask back for a subscription.
        if (!isFromService(*stanza, ownJid())) return false;
        ZK_LOG_INFO(jingle, "XmppRosterHandler %s", stanza->Str().c_str());
        if (*type == "result") return handleRoster(stanza);
        return *type == "set";  // roster pushes are taken and ignored
    }
    if (stanza->Name() != vocab::kPresence || type == nullptr) return false;
    if (*type == "subscribe") return handleInvitation(stanza);
    if (*type == "subscribed") return handleAcception(stanza);
    return *type == "remove";
}

bool XmppRosterHandler::handleRoster(const Element* stanza) {
    const Element* query = stanza->FirstNamed(kRosterQuery);
    if (query == nullptr) return false;
    for (const Element* item : query->Elements()) {
        auto buddy = std::make_shared<Buddy>();
        stack::xmpp::Jid jid(item->Attr(kAttrJid));
        if (!jid.IsValid()) {
            ZK_LOG_WARN(jingle, "roster item without a valid address dropped: \"%s\"",
                        item->Attr(kAttrJid).c_str());
            continue;
        }
        buddy->set_text_1(jid.BareStr());
        buddy->set_text_2(item->Attr(vocab::kAttrName));
        buddy->set_text_3(item->Attr(kAttrSubscription));
        buddy->set_text_4(item->Attr(kAttrAsk));
        if (buddy->text_3() != "both") continue;
        const std::string key = buddy->text_1();
        store(key, std::move(buddy));
        ZK_LOG_INFO(jingle, "Roster added %s", key.c_str());
    }
    return true;
}

bool XmppRosterHandler::handleInvitation(const Element* stanza) {
    const std::string requester = stanza->Attr(stack::xmpp::qn::kAttrFrom);
    auto approval = makePresence(requester, "subscribed");
    ZK_LOG_INFO(jingle, "Approve sub %s", requester.c_str());
    if (sendPresence(*approval) != 0) {
        ZK_LOG_INFO(jingle, "failed to send approve");
        return false;
    }
    // Ask back only once: a requester already in the roster is subscribed both ways.
    if (isInRoster(requester)) return true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!asked_.insert(requester).second) return true;
    }
    ZK_LOG_INFO(jingle, "send request to sub %s", requester.c_str());
    auto request = makePresence(requester, "subscribe");
    if (sendPresence(*request) != 0) {
        ZK_LOG_INFO(jingle, "failed to send sub.");
        return false;
    }
    return true;
}

bool XmppRosterHandler::handleAcception(const Element* stanza) {
    const std::string& from = stanza->Attr(stack::xmpp::qn::kAttrFrom);
    const std::string& type = stanza->Attr(stack::xmpp::qn::kAttrType);
    ZK_LOG_INFO(jingle, "add to roster%s", from.c_str());
    if (type == "subscribed") {
        auto buddy = std::make_shared<Buddy>();
        buddy->set_text_1(from);
        buddy->set_text_2("");
        buddy->set_text_3("subscribed");
        buddy->set_text_4("");
        store(from, std::move(buddy));
    }
    return true;
}

}  // namespace zindrok::xmpp
