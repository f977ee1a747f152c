// How a name that came from a peer or the service is shown. The name a
// caller gives itself is its own word: it may copy a contact's name, hide
// characters, turn the text around with bidi controls or be made of
// nothing one can see. A caller the address book does not know is therefore
// shown by what the service vouches for (its number, else its address),
// marked as no contact, with the name it gives itself beside it once that
// is cleaned.
//
// Thread: any; no state.
#pragma once

#include <cstddef>
#include <string>

namespace zindrok::peer_name {

// Longest name, in bytes, a caller may give itself.
constexpr size_t kLongestName = 100;
// What comes first for a caller who is no contact, so that a label that
// has to cut the text short still shows it.
constexpr const char kNotAContact[] = "Not a contact: ";
// The name a pushed call is handed on with: the push carries none of the
// caller's, so it is no name the caller gave itself.
constexpr const char kPushedCallerName[] = "Unknown Caller";

// `text` as it may be shown: bidi controls, zero-width and other invisible
// characters taken out, every other blank made one space, runs of blanks
// made one and the ends trimmed. Empty when nothing visible is left, or when
// the text is no UTF-8, spans lines, holds another control character or is
// longer than `longest` bytes.
std::string visible(const std::string& text, size_t longest = kLongestName);

// How a caller the address book does not know is shown: the no-contact
// mark, `vouched` (made visible), then the caller's own name in quotes when
// it is fit to show and says more than the vouched part (the name a pushed
// call is handed on with counts as none). Without anything
// vouched the caller is "unknown". A `chosen` that is already the label
// for this `vouched` is given back cleaned, not marked twice.
std::string stranger(const std::string& vouched, const std::string& chosen);

}  // namespace zindrok::peer_name
