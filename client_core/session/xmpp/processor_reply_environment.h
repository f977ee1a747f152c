// The account reply handlers' environment of the running core: the account
// store, the contact manager, the call store, the connection manager, the
// statistics collector and the processor itself.
// Thread: the processor thread "WorkingThread", where the handlers run.
#pragma once

#include <memory>

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::xmpp {

class ProcessorImpl;

class ProcessorReplyEnvironment : public AccountReplyEnvironment {
  public:
    explicit ProcessorReplyEnvironment(std::weak_ptr<ProcessorImpl> processor);

    void post(const std::string& endpoint, messaging::MsgPtr message) override;
    stack::xmpp::Jid selfJid() override;
    int32_t deviceClass() override { return kDesktopDeviceClass; }
    AlertManager& alerts() override;
    void setRegistered() override;
    std::string deviceToken(int32_t* type) override;
    void setAccountId(const std::string& id) override;
    std::string accountId() override;
    void resetContacts() override;
    bool addressBookNames(const std::string& accountId, std::string* first,
                          std::string* last) override;
    void appendSyncedContacts(std::vector<SyncedContact> contacts) override;
    void contactListReceived() override;
    void restartSyncTimeout() override;
    void finishAddressBookSync(int32_t syncType) override;
    int64_t contactIdByAccountId(const std::string& accountId) override;
    void replaceCallLog(std::vector<callstore::CallRecord> records) override;
    void callLogResponse(bool success) override;
    void updateUnreadMissedCalls(int32_t number, uint64_t timestamp) override;
    void setUnreadMissedCalls(uint32_t number) override;
    void clearQueuedMessages(int32_t type) override;
    void setUpgradeInfo(const std::string& message, const std::string& action) override;
    void onValidated(int32_t timestamp) override;
    void onValidationFailed() override;
    void dropQueuedAndLogout() override;
    void startContactFilter() override;
    void updateVembaUsersToUI(bool flag, int32_t source) override;
    void reportLogin(const std::string& line, const std::string& timeMark) override;

  private:
    bool onProcessorThread() const;

    std::weak_ptr<ProcessorImpl> processor_;
};

}  // namespace zindrok::xmpp
