// What the contact manager calls in the account layer, which sits above it:
// the user-info store keeps the address-book signature. The account layer
// defines it; tests of this folder alone define their own.
#pragma once

#include <string>

namespace zindrok::contacts {

// Stores the signature as the user's "abook_signature" and saves the store.
void storeAbookSignature(const std::string& signature);

}  // namespace zindrok::contacts
