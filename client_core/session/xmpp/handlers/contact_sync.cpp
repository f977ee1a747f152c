#include "client_core/session/xmpp/handlers/contact_sync.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

std::unique_ptr<stack::xml::Element> makeContactAdditionRequest(const std::string& id,
                                                                const std::string& accountId,
                                                                const std::string& firstName,
                                                                const std::string& lastName) {
    auto iq = std::make_unique<stack::xml::Element>(vocab::kIq);
    iq->SetAttr(stack::xmpp::qn::kAttrType, "set");
    iq->SetAttr(stack::xmpp::qn::kAttrTo, "");
    iq->SetAttr(stack::xmpp::qn::kAttrId, id);
    stack::xml::Element* addition = iq->AddElement(vocab::kServiceContactAddition, true);
    stack::xml::Element* info = addition->AddElement(vocab::kServiceAccountInfo);
    info->SetAttr(vocab::kAttrFirstName, firstName);
    info->SetAttr(vocab::kAttrLastName, lastName);
    info->SetAttr(vocab::kAttrAccountId, accountId);
    return iq;
}

bool ContactAdditionHandler::HandleStanza(const stack::xml::Element* stanza) {
    if (serviceReply(stanza, vocab::kServiceContactAddition, ReplyAddress::kToClientOrTyped) ==
        nullptr) {
        return false;
    }
    env().post("jingle",
               std::make_shared<CatalogueMessage<message::REQUEST_FILTER_CONTACT_TYPE>>(0));
    return true;
}

std::optional<int32_t> parseWholeInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

void AddressBookSyncHandler::extractContacts(const stack::xml::Element& contacts,
                                             std::vector<SyncedContact>* out) {
    ZK_LOG_DEBUG(jingle, "AddressBookSyncHandler::%s: Enter.",
                 "AddressBookSyncHandler::extractContactsFromQuery_");
    for (const stack::xml::Node& node : contacts.Children()) {
        if (!node.element) continue;
        const stack::xml::Element& element = *node.element;
        SyncedContact contact;
        contact.firstName = element.Attr(vocab::kAttrFirstName);
        contact.lastName = element.Attr(vocab::kAttrLastName);
        contact.accountId = element.Attr(vocab::kAttrAccountId);
        for (const stack::xml::Node& child : element.Children()) {
            if (!child.element) continue;
            const std::string& name = child.element->Name().LocalPart();
            if (name == "email") {
                contact.emails.push_back(child.element->BodyText());
            } else if (name == "phone_number") {
                contact.phones.push_back({child.element->Attr(vocab::kAttrCountryCode),
                                          child.element->Attr(vocab::kAttrSubscriberNumber)});
            }
        }
        out->push_back(std::move(contact));
    }
}

bool AddressBookSyncHandler::HandleStanza(const stack::xml::Element* stanza) {
    const stack::xml::Element* sync =
        serviceReply(stanza, vocab::kServiceAddressBookSync, ReplyAddress::kToClientOrTyped);
    if (sync == nullptr || stanza->Attr(vocab::kAttrType) != "result") return false;

    // An absent "next_offset" is the last page; one that is present but not
    // a number says nothing about the pages left, so the page is refused
    // rather than committed as the last one.
    int32_t nextOffset = 0;
    if (const std::string* text = sync->FindAttr(vocab::kAttrNextOffset)) {
        std::optional<int32_t> parsed = parseWholeInt(*text);
        if (!parsed || *parsed < 0) {
            ZK_LOG_ERROR(jingle, "AddressBookSyncHandler: bad next_offset \"%.40s\"",
                         text->c_str());
            return true;
        }
        nextOffset = *parsed;
    }
    const int32_t version = parseWholeInt(sync->Attr(vocab::kAttrVersion)).value_or(0);
    const int32_t requestId = parseWholeInt(sync->Attr(vocab::kAttrRequestId)).value_or(0);

    int32_t source = 3;
    int32_t syncType = 2;
    const std::string& type = sync->Attr(vocab::kAttrType);
    if (type == vocab::kAddressBookStandalone) {
        source = 4;
        syncType = 1;
    } else if (type != vocab::kAddressBookLinked) {
        ZK_LOG_WARN(jingle, "AddressBookSyncHandler: Unsupported sync-type = %.40s, %d",
                    type.c_str(), syncType);
        return false;
    }

    if (const stack::xml::Element* contacts = sync->FirstNamed(vocab::kServiceContacts)) {
        env().contactListReceived();
        std::vector<SyncedContact> list;
        extractContacts(*contacts, &list);
        env().appendSyncedContacts(std::move(list));
    }

    if (nextOffset != 0) {
        ZK_LOG_TRACE(jingle, "AddressBookSyncHandler: get next offset");
        auto next = std::make_shared<CatalogueMessage<kNextPageType>>(0);
        next->mutable_payload()->set_version(static_cast<uint32_t>(version));
        next->mutable_payload()->set_next_offset(static_cast<uint32_t>(nextOffset));
        next->mutable_payload()->set_request_id(static_cast<uint32_t>(requestId));
        env().restartSyncTimeout();
        env().post("jingle", next);
        return true;
    }
    ZK_LOG_TRACE(jingle, "AddressBookSyncHandler: send update to UI");
    env().finishAddressBookSync(syncType);
    env().updateVembaUsersToUI(true, source);
    return true;
}

}  // namespace zindrok::xmpp
