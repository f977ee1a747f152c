#include "client_core/session/media_engine/invite.h"

#include <openssl/evp.h>

#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/util/base64.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::messages {

std::string Invite::id() const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1 &&
              EVP_DigestUpdate(context.get(), sender_.data(), sender_.size()) == 1;
    // No separators: the texts follow each other byte for byte.
    for (const Invitee& invitee : invitees_) {
        ok = ok &&
             EVP_DigestUpdate(context.get(), invitee.email.data(), invitee.email.size()) == 1 &&
             EVP_DigestUpdate(context.get(), invitee.subscriberNumber.data(),
                              invitee.subscriberNumber.size()) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    if (!ok) {
        ZK_LOG_ERROR(jingle, "Invite: SHA-1 of the invitation failed");
        return {};
    }
    return util::base64_encode(std::string(reinterpret_cast<const char*>(digest), length));
}

std::string Invite::send() const {
    const std::string inviteId = id();
    auto list = std::make_shared<xmpp::CatalogueMessage<xmpp::message::SEND_INVITE_LIST_TYPE>>(0);
    xmpp::InvitePayload* payload = list->mutable_payload();
    payload->set_invite_token(inviteId);
    for (const Invitee& invitee : invitees_) {
        xmpp::Invitee* entry = payload->add_invitees();
        entry->set_text_3(invitee.email);
        entry->set_text_4(invitee.subscriberNumber);
    }
    messaging::postMessage("jingle", list);
    return inviteId;
}

}  // namespace zindrok::messages
