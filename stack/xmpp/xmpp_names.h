// Namespaces and qualified names of the XMPP core protocol (RFC 6120) and of
// in-band registration (XEP-0077) that the stream engine and its login use.
#pragma once

#include <string_view>

#include "stack/xml/qname.h"

namespace stack::xmpp {

inline constexpr std::string_view kNsStream = "http://etherx.jabber.org/streams";
inline constexpr std::string_view kNsClient = "jabber:client";
inline constexpr std::string_view kNsTls = "urn:ietf:params:xml:ns:xmpp-tls";
inline constexpr std::string_view kNsSasl = "urn:ietf:params:xml:ns:xmpp-sasl";
inline constexpr std::string_view kNsBind = "urn:ietf:params:xml:ns:xmpp-bind";
inline constexpr std::string_view kNsSession = "urn:ietf:params:xml:ns:xmpp-session";
inline constexpr std::string_view kNsStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr std::string_view kNsRegister = "jabber:iq:register";
inline constexpr std::string_view kNsGoogleAuth = "google:auth";

// Names built once at start-up and only read afterwards.
namespace qn {
inline const xml::QName kStream{kNsStream, "stream"};
inline const xml::QName kFeatures{kNsStream, "features"};
inline const xml::QName kStreamError{kNsStream, "error"};

inline const xml::QName kIq{kNsClient, "iq"};
inline const xml::QName kMessage{kNsClient, "message"};
inline const xml::QName kPresence{kNsClient, "presence"};
inline const xml::QName kError{kNsClient, "error"};

inline const xml::QName kStartTls{kNsTls, "starttls"};
inline const xml::QName kProceed{kNsTls, "proceed"};

inline const xml::QName kMechanisms{kNsSasl, "mechanisms"};
inline const xml::QName kMechanism{kNsSasl, "mechanism"};
inline const xml::QName kAuth{kNsSasl, "auth"};
inline const xml::QName kChallenge{kNsSasl, "challenge"};
inline const xml::QName kResponse{kNsSasl, "response"};
inline const xml::QName kSuccess{kNsSasl, "success"};
inline const xml::QName kFailure{kNsSasl, "failure"};
inline const xml::QName kMissingUsername{kNsGoogleAuth, "missing-username"};

inline const xml::QName kBind{kNsBind, "bind"};
inline const xml::QName kResource{kNsBind, "resource"};
inline const xml::QName kJid{kNsBind, "jid"};
inline const xml::QName kSession{kNsSession, "session"};
// RFC 6121 dropped session establishment; servers keeping the feature for
// old clients mark it with this child.
inline const xml::QName kSessionOptional{kNsSession, "optional"};
inline const xml::QName kConflict{kNsStanzas, "conflict"};
inline const xml::QName kStanzaErrorText{kNsStanzas, "text"};

inline const xml::QName kRegisterQuery{kNsRegister, "query"};
inline const xml::QName kRegisterUsername{kNsRegister, "username"};
inline const xml::QName kRegisterPassword{kNsRegister, "password"};
inline const xml::QName kRegisterEmail{kNsRegister, "email"};

// Unqualified attributes.
inline const xml::QName kAttrTo{"", "to"};
inline const xml::QName kAttrFrom{"", "from"};
inline const xml::QName kAttrType{"", "type"};
inline const xml::QName kAttrId{"", "id"};
inline const xml::QName kAttrVersion{"", "version"};
inline const xml::QName kAttrMechanism{"", "mechanism"};
inline const xml::QName kAttrCode{"", "code"};
inline const xml::QName kAttrLang{xml::kNsXml, "lang"};
}  // namespace qn

}  // namespace stack::xmpp
