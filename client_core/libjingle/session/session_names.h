// Names of the call-session stanzas that the service vocabulary does not list:
// the transport entries' namespace, the terminate marker, the stanza-error
// conditions and the fixed texts the session layer writes. The attribute
// names are the vocabulary's and the XMPP core's, under shorter local names.
#pragma once

#include <string_view>

#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xml/qname.h"
#include "stack/xmpp/xmpp_names.h"

namespace cricket {

namespace vocab = zindrok::xmpp::vocab;
using stack::xml::QName;

// Entries of the transport element are attributes in this namespace.
inline constexpr std::string_view kNsTransportEntries = "cfg";
using stack::xmpp::kNsStanzas;

inline const QName& kQnTo = stack::xmpp::qn::kAttrTo;
inline const QName& kQnFrom = stack::xmpp::qn::kAttrFrom;
inline const QName& kQnType = vocab::kAttrType;
inline const QName& kQnId = vocab::kAttrId;
inline const QName& kQnName = vocab::kAttrName;
inline const QName& kQnCallId = vocab::kAttrCallId;
inline const QName& kQnAccountId = vocab::kAttrAccountId;
inline const QName& kQnInitiator = vocab::kAttrInitiator;
inline const QName& kQnIdentification = vocab::kAttrIdentification;
inline const QName& kQnXmlLang = stack::xmpp::qn::kAttrLang;

// Terminate marker: <mc acc="1"/> when the call was accepted on another device.
inline const QName kQnTerminateMarker{"", "mc"};
inline const QName kQnAccepted{"", "acc"};

inline const QName kQnErrorText{kNsStanzas, "text"};
inline const QName kQnUndefinedCondition{kNsStanzas, "undefined-condition"};
inline const QName kQnBadRequest{kNsStanzas, "bad-request"};
inline const QName kQnNotAllowed{kNsStanzas, "not-allowed"};
inline const QName kQnItemNotFound{kNsStanzas, "item-not-found"};
inline const QName kQnConflict{kNsStanzas, "conflict"};

// Session message types.
inline constexpr std::string_view kMsgInitiate = "initiate";
inline constexpr std::string_view kMsgAccept = "accept";
inline constexpr std::string_view kMsgModify = "modify";
inline constexpr std::string_view kMsgReject = "reject";
inline constexpr std::string_view kMsgRedirect = "redirect";
inline constexpr std::string_view kMsgInfo = "info";
inline constexpr std::string_view kMsgTerminate = "terminate";
inline constexpr std::string_view kMsgTransportAccept = "transport-accept";
inline constexpr std::string_view kMsgTransportInfo = "transport-info";
inline constexpr std::string_view kMsgCandidates = "candidates";

// What a session's local candidates read when it sends initiate or accept.
inline constexpr std::string_view kLocalCandidatesText = "A List Of _IP- + Port (s)";

}  // namespace cricket
