#include "client_core/libjingle/session/p2p_transport.h"

#include "client_core/libjingle/session/session_names.h"

namespace cricket {

using stack::xml::Element;

std::unique_ptr<Element> P2PTransportCandidates::WriteTransportElement() const {
    auto transport = std::make_unique<Element>(vocab::kTransportTransport);
    for (const auto& [key, value] : entries) {
        transport->SetAttr(QName(kNsTransportEntries, key), value);
    }
    transport->SetAttr(vocab::kTransportAttrCandidates, candidates);
    return transport;
}

void P2PTransportCandidates::Parse(const Element* session) {
    if (!session) return;
    entries.clear();
    const Element* transport = session->FirstNamed(vocab::kTransportTransport);
    if (!transport) return;
    for (const auto& attr : transport->Attributes()) {
        if (attr.name.Namespace() == kNsTransportEntries) {
            entries[attr.name.LocalPart()] = attr.value;
        }
    }
    if (const std::string* text = transport->FindAttr(vocab::kTransportAttrCandidates)) {
        candidates = *text;
    }
}

std::unique_ptr<Element> P2PExtendedConfig::Write(bool answer) const {
    auto config = std::make_unique<Element>(vocab::kExtendedConfig);
    config->SetAttr(kQnType, answer ? "result" : "set");
    for (const auto& [key, value] : entries) config->SetAttr(QName("", key), value);
    return config;
}

void P2PExtendedConfig::Parse(const Element* session) {
    if (!session) return;
    entries.clear();
    const Element* config = session->FirstNamed(vocab::kExtendedConfig);
    if (!config) return;
    const std::string* type = config->FindAttr(kQnType);
    if (!type || *type != "result") return;
    for (const auto& attr : config->Attributes()) entries[attr.name.Merged()] = attr.value;
}

}  // namespace cricket
