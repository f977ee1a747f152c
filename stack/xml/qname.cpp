#include "stack/xml/qname.h"

namespace stack::xml {

std::string QName::Merged() const {
    if (ns_.empty()) return local_;
    std::string merged;
    merged.reserve(ns_.size() + 1 + local_.size());
    merged.append(ns_).append(1, ':').append(local_);
    return merged;
}

}  // namespace stack::xml
