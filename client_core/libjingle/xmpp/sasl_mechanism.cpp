#include "client_core/libjingle/xmpp/sasl_mechanism.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "stack/xmpp/xmpp_names.h"

namespace buzz {

namespace qn = stack::xmpp::qn;

namespace {

std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

void Wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace

std::unique_ptr<Element> SaslMechanism::HandleSaslChallenge(const Element*) { return nullptr; }
void SaslMechanism::HandleSaslSuccess(const Element*) {}
void SaslMechanism::HandleSaslFailure(const Element*) {}

SaslPlainMechanism::SaslPlainMechanism(const Jid& user, const std::string& password)
    : user_(user), password_(password) {}

SaslPlainMechanism::~SaslPlainMechanism() { Wipe(password_); }

std::unique_ptr<Element> SaslPlainMechanism::StartSaslAuth() {
    auto auth = std::make_unique<Element>(qn::kAuth, true);
    auth->SetAttr(qn::kAttrMechanism, "PLAIN");
    std::string message;
    message += '\0';
    message += user_.Node();
    message += '\0';
    message += password_;
    auth->SetBodyText(Base64(message));
    Wipe(message);
    return auth;
}

std::unique_ptr<Element> SaslPlainMechanism::StartRegistration() {
    auto query = std::make_unique<Element>(qn::kRegisterQuery, true);
    query->AddElement(qn::kRegisterUsername)->SetBodyText(user_.Node());
    query->AddElement(qn::kRegisterPassword)->SetBodyText(password_);
    query->AddElement(qn::kRegisterEmail)->SetBodyText(user_.Str());
    return query;
}

PlainSaslHandler::PlainSaslHandler(const Jid& user, const std::string& password, bool allow_plain)
    : user_(user), password_(password), allow_plain_(allow_plain) {}

PlainSaslHandler::~PlainSaslHandler() { Wipe(password_); }

std::string PlainSaslHandler::ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                      bool encrypted) {
    if (!encrypted && !allow_plain_) return {};
    if (std::find(mechanisms.begin(), mechanisms.end(), "PLAIN") == mechanisms.end()) return {};
    return "PLAIN";
}

std::unique_ptr<SaslMechanism> PlainSaslHandler::CreateSaslMechanism(const std::string& name) {
    if (name != "PLAIN") return nullptr;
    return std::make_unique<SaslPlainMechanism>(user_, password_);
}

}  // namespace buzz
