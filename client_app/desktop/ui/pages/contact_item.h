#pragma once

#include <cstdint>
#include <string>

namespace vemba_qt {

// Flag bits of a contact list row.
enum ContactItemFlag : uint32_t {
    ITEM_PRIMARY = 0x1,              // a user of the service: call button, bold by weight rule
    ITEM_ALERT = 0x2,                // name in red
    ITEM_MEDIA = 0x4,                // kept by the media filter
    ITEM_HEADER = 0x10,              // section header, made by the model
    ITEM_FOOTER = 0x20,              // the count line at the end
    ITEM_WEIGHT_BY_PRIMARY = 0x100,  // bold exactly when ITEM_PRIMARY
    ITEM_BOLD = 0x200,               // always bold
};

// Ends a subtitle that the list paints with the outgoing-call icon after it.
inline constexpr char kOutboundMarker[] = "<outbound>";

// One row of a contact list; texts are UTF-8.
struct ContactItem {
    std::string key;       // passed out by the click signals
    std::string name;      // header: the section character; footer: its text
    std::string detail;    // painted by the list's detail mode
    std::string subtitle;  // painted under the name in subtitle mode 3
    uint32_t flags = 0;
    bool selected = false;

    bool is_header() const { return (flags & ITEM_HEADER) != 0; }
    bool is_footer() const { return (flags & ITEM_FOOTER) != 0; }
};

// The list order: letter sections A to Z, each after its header, then the
// '#' section after its header, then the footer. A strict weak order.
bool contact_item_less(const ContactItem& a, const ContactItem& b);

}  // namespace vemba_qt
