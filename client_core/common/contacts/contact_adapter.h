// How a request builder takes contacts from the contact manager's book: the
// invitation and filtering requests each implement the operation they use.
#pragma once

#include <cstddef>

#include "client_core/common/contacts/contact_store.h"

namespace zindrok::contacts {

class ContactAdapterInterface {
  public:
    virtual ~ContactAdapterInterface() = default;
    // Takes the contacts it wants from `contacts` (key -> contact).
    virtual void adapt(ContactMap& /*contacts*/) {}
    // Takes up to `maximum` contacts from `cursor` on and moves the cursor
    // past them; how many it took.
    virtual size_t adaptRange(ContactMap& /*contacts*/, ContactMap::iterator& /*cursor*/,
                              size_t /*maximum*/) {
        return 0;
    }
};

}  // namespace zindrok::contacts
