// How a request builder takes contacts from the contact manager's book: the
// invitation and filtering requests each implement it.
#pragma once

#include "client_core/common/contacts/contact_store.h"

namespace zindrok::contacts {

class ContactAdapterInterface {
  public:
    virtual ~ContactAdapterInterface() = default;
    // Takes the contacts it wants from `contacts` (key -> contact).
    virtual void adapt(ContactMap& contacts) = 0;
};

}  // namespace zindrok::contacts
