#include "client_core/session/xmpp/handlers/contact_search.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/account/country/country_codes.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/handlers/service_reply.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

namespace {

// The searched e-mail or number as the service echoes it.
void fillEcho(const stack::xml::Element& search, Contact* contact) {
    if (const stack::xml::Element* email = search.FirstNamed(vocab::kServiceEmail)) {
        contact->set_email(email->BodyText());
    }
    if (const stack::xml::Element* phone = search.FirstNamed(vocab::kServicePhoneNumber)) {
        PhoneNumber* number = contact->mutable_phone_number();
        number->set_subscriber_number(phone->Attr(vocab::kAttrSubscriberNumber));
        CountryCode* country = number->mutable_country_code();
        const std::string& id = phone->Attr(vocab::kAttrCountryId);
        country->set_country_id(id);
        // An id outside the table has no dial code: leave it unset rather
        // than guess one.
        if (const countrycodes::Country* row = countrycodes::getCountryById(id.c_str())) {
            country->set_country_code(row->dial_code);
        }
    }
}

}  // namespace

std::unique_ptr<stack::xml::Element> makeContactSearchRequest(const std::string& id,
                                                              const ContactSearchData& data) {
    auto iq = std::make_unique<stack::xml::Element>(vocab::kIq);
    iq->SetAttr(stack::xmpp::qn::kAttrType, "set");
    iq->SetAttr(stack::xmpp::qn::kAttrTo, "");
    iq->SetAttr(stack::xmpp::qn::kAttrId, id);
    stack::xml::Element* search = iq->AddElement(vocab::kServiceContactSearch, true);
    if (data.email.empty()) {
        stack::xml::Element* phone = search->AddElement(vocab::kServicePhoneNumber);
        phone->SetAttr(vocab::kAttrSubscriberNumber, data.subscriberNumber);
        phone->SetAttr(vocab::kAttrCountryId, data.countryId);
    } else {
        search->AddElement(vocab::kServiceEmail)->SetBodyText(data.email);
    }
    return iq;
}

bool ContactSearchHandler::HandleStanza(const stack::xml::Element* stanza) {
    // The request task at level 2 has already cleared the pending entry.
    if (stanza == nullptr) return false;
    const stack::xml::Element* search = findServiceReply(
        *stanza, vocab::kServiceContactSearch, env().selfJid(), ReplyAddress::kToClientOrTyped);
    if (search == nullptr) return false;
    ZK_LOG_DEBUG(jingle, "ContactSearchHandler: Response Stanza: %s", stanza->Str().c_str());

    const stack::xml::Element* status = search->FirstNamed(vocab::kServiceStatus);
    if (stanza->Attr(vocab::kAttrType) == "result" && status != nullptr) {
        const std::string& code = status->Attr(vocab::kAttrCode);
        const stack::xml::Element* info = search->FirstNamed(vocab::kServiceAccountInfo);
        if (code == "0" && info != nullptr) {
            auto found = std::make_shared<CatalogueMessage<kFoundType>>(0);
            Contact* contact = found->mutable_payload()->mutable_contact();
            const std::string& accountId = info->Attr(vocab::kAttrAccountId);
            contact->set_account_id(accountId);
            std::string first;
            std::string last;
            if (!env().addressBookNames(accountId, &first, &last)) {
                first = info->Attr(vocab::kAttrFirstName);
                last = info->Attr(vocab::kAttrLastName);
            }
            contact->set_first_name(first);
            contact->set_last_name(last);
            fillEcho(*search, contact);
            env().post("jingle", found);
            return true;
        }
        if (code == "1") {
            auto message = std::make_shared<CatalogueMessage<kMessageType>>(0);
            if (const stack::xml::Element* msg = status->FirstNamed(vocab::kServiceMsg)) {
                message->mutable_payload()->set_text(msg->BodyText());
            }
            env().post("jingle", message);
            return true;
        }
    }
    auto notFound = std::make_shared<CatalogueMessage<kNotFoundType>>(0);
    fillEcho(*search, notFound->mutable_payload()->mutable_contact());
    env().post("jingle", notFound);
    return true;
}

}  // namespace zindrok::xmpp
