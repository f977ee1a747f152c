// The address-book contacts who do not use the service yet, as invitees:
// one SMS entry per phone number, one e-mail entry per valid address. Each
// adapter lives on the calling state's stack for one call of
// ContactManager::getInviteeContacts, which holds the manager's lock while
// it runs; the user-info lock is taken inside it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contact_adapter.h"

namespace zindrok::xmpp {
class ContactsPayload;
}

namespace zindrok::contacts {

// An address-book contact offered for an invitation, with the user's choice.
class SelectableContact {
  public:
    SelectableContact(Contact contact, bool selected)
        : contact_(std::move(contact)), selected_(selected) {}
    virtual ~SelectableContact() = default;

    const Contact& contact() const { return contact_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }

  private:
    Contact contact_;
    bool selected_;
};

using SelectableContactPtr = std::shared_ptr<SelectableContact>;
using SelectableContactList = std::vector<SelectableContactPtr>;
using SelectableContactListPtr = std::shared_ptr<SelectableContactList>;

}  // namespace zindrok::contacts

namespace zindrok::xmpp {

class UIState;

// The SMS invitees: appends one contact per phone number to the payload's
// contacts, skipping a number stored exactly as the digits of the user's own.
class PhoneInviteeContactListAdapter : public contacts::ContactAdapterInterface {
  public:
    PhoneInviteeContactListAdapter(ContactsPayload* out, std::shared_ptr<UIState> owner)
        : out_(out), owner_(std::move(owner)) {}
    void adapt(contacts::ContactMap& contacts) override;
    // The entries the last adapt appended.
    int added() const { return added_; }

  private:
    ContactsPayload* out_;
    std::shared_ptr<UIState> owner_;  // kept alive while the adapter runs
    int added_ = 0;
};

// The e-mail invitees: appends one unselected entry per valid address other
// than the user's own, each holding that one address.
class EmailInviteeContactListAdapter : public contacts::ContactAdapterInterface {
  public:
    EmailInviteeContactListAdapter(contacts::SelectableContactList* out,
                                   std::shared_ptr<UIState> owner)
        : out_(out), owner_(std::move(owner)) {}
    void adapt(contacts::ContactMap& contacts) override;
    int added() const { return added_; }

  private:
    contacts::SelectableContactList* out_;
    std::shared_ptr<UIState> owner_;
    int added_ = 0;
};

}  // namespace zindrok::xmpp
