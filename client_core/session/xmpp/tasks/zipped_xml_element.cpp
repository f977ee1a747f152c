#include "client_core/session/xmpp/tasks/zipped_xml_element.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/util/packed_string.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

std::unique_ptr<stack::xml::Element> makeZippedXmlElement(const stack::xml::Element& source,
                                                          const stack::xml::QName& name) {
    const std::string text = source.Str();
    std::string packed;
    if (!util::zip_and_encode(text, packed)) {
        ZK_LOG_ERROR(jingle, "%s: compressing %zu bytes of %s failed",
                     "zindrok::xmpp::ZippedXmlElement::ZippedXmlElement", text.size(),
                     source.Name().Merged().c_str());
        return nullptr;
    }
    auto element = std::make_unique<stack::xml::Element>(name);
    element->SetAttr(vocab::kAttrZippedContent, packed);
    ZK_LOG_TRACE(jingle, "%s: In ZippedElement: original len %zu compressed len %zu",
                 "zindrok::xmpp::ZippedXmlElement::ZippedXmlElement", text.size(), packed.size());
    return element;
}

}  // namespace zindrok::xmpp
