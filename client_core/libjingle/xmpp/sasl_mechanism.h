// SASL mechanisms and the handler that picks one for the login.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stack/xml/element.h"
#include "stack/xmpp/jid.h"

namespace buzz {

using stack::xml::Element;
using stack::xmpp::Jid;

class SaslMechanism {
  public:
    virtual ~SaslMechanism() = default;
    virtual std::string GetMechanismName() = 0;
    // The `auth` element that starts the exchange, or null.
    virtual std::unique_ptr<Element> StartSaslAuth() = 0;
    // The in-band registration request ("jabber:iq:register" query) that goes
    // inside an IQ set before authenticating, or null.
    virtual std::unique_ptr<Element> StartRegistration() = 0;
    // The `response` to a `challenge`, or null when the mechanism has none.
    virtual std::unique_ptr<Element> HandleSaslChallenge(const Element* challenge);
    virtual void HandleSaslSuccess(const Element* success);
    virtual void HandleSaslFailure(const Element* failure);
};

// PLAIN (RFC 4616) with an empty authorisation identity.
class SaslPlainMechanism : public SaslMechanism {
  public:
    SaslPlainMechanism(const Jid& user, const std::string& password);
    ~SaslPlainMechanism() override;

    std::string GetMechanismName() override { return "PLAIN"; }
    std::unique_ptr<Element> StartSaslAuth() override;
    std::unique_ptr<Element> StartRegistration() override;

  private:
    Jid user_;
    std::string password_;
};

// Chooses and creates the mechanism of a login.
class SaslHandler {
  public:
    virtual ~SaslHandler() = default;
    // The chosen name among the server's offers, or empty.
    virtual std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                bool encrypted) = 0;
    virtual std::unique_ptr<SaslMechanism> CreateSaslMechanism(const std::string& name) = 0;
};

// Picks "PLAIN" when the server offers it and the stream is encrypted (or
// plain text is allowed).
class PlainSaslHandler : public SaslHandler {
  public:
    PlainSaslHandler(const Jid& user, const std::string& password, bool allow_plain);
    ~PlainSaslHandler() override;

    std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                        bool encrypted) override;
    std::unique_ptr<SaslMechanism> CreateSaslMechanism(const std::string& name) override;

  private:
    Jid user_;
    std::string password_;
    bool allow_plain_;
};

}  // namespace buzz
