// What the filtered-contacts reply handler needs of the contact manager; the
// manager hands it out (ContactManager::getFilteringContacts), tests give the
// handler their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zindrok::xmpp {

class FilteringContacts {
  public:
    virtual ~FilteringContacts() = default;
    // True only for the id of the outstanding filtering request.
    virtual bool isFilterRequestId(const std::string& id) = 0;
    virtual void recordFilterResult(const std::string& hash, const std::string& accountId) = 0;
    virtual void applyFilterResult(const std::string& hash, const std::string& accountId) = 0;
    // False while chunks remain.
    virtual bool isFilteringComplete() = 0;
    virtual void commitFilterResults() = 0;
    virtual void updateVembaUsersToUI(int32_t reason, int32_t source) = 0;
    // The premium contact's account-id text; false when there is none.
    virtual bool getPremiumContact(std::string& accountId) = 0;
    virtual std::string getPremiumKey() = 0;
    // Sizes of the contact map and of the account-id map.
    virtual size_t contactCount() = 0;
    virtual size_t accountIdCount() = 0;
};

}  // namespace zindrok::xmpp
