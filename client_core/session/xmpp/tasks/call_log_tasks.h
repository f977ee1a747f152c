// The call log's requests to the service: the log itself, the deletion of all
// or some of its entries, and the unread missed-call number. Each task sends
// one IQ in its start step and ends; the long-lived reply handlers read the
// answers. Runs on "WorkingThread".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/session/call_store/call_record.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/request_common.h"
#include "stack/xml/element.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::xmpp {

std::unique_ptr<stack::xml::Element> buildCallLogIq(int32_t length, bool clearBadge,
                                                    const std::string& id);
// Delete-all sends type "clear"; otherwise one <call> per record.
std::unique_ptr<stack::xml::Element> buildCallLogDeleteIq(
    bool deleteAll, const std::vector<callstore::CallRecord>& records, const std::string& id);
std::unique_ptr<stack::xml::Element> buildUnreadMissedCallNumberIq(int32_t action,
                                                                   const std::string& id);

// Plain send: the call-log store's own time-out covers a missing reply.
class XmppCallLogTask : public stack::xmpp::StanzaTask {
  public:
    XmppCallLogTask(stack::loop::TaskParent* parent, int32_t length, bool clearBadge);
    bool HandleStanza(const stack::xml::Element*) override { return false; }

  protected:
    int processStart() override;

  private:
    int32_t length_;
    bool clearBadge_;
    std::string taskId_ = makeTaskId();
};

class XmppCallLogDeleteTask : public VembaXmppTask {
  public:
    static constexpr int32_t kTimeoutMs = 15000;
    // Deletes every entry.
    explicit XmppCallLogDeleteTask(stack::loop::TaskParent* parent);
    // Deletes the entries named by peer id and start time.
    XmppCallLogDeleteTask(stack::loop::TaskParent* parent,
                          const std::vector<callstore::CallRecord>& records);
    bool deleteAll() const { return deleteAll_; }
    const std::vector<callstore::CallRecord>& records() const { return records_; }

  protected:
    int processStart() override;

  private:
    bool deleteAll_;
    std::vector<callstore::CallRecord> records_;
    std::string taskId_ = makeTaskId();
};

class XmppUnreadMissedCallNumberTask : public VembaXmppTask {
  public:
    static constexpr int32_t kTimeoutMs = 10000;
    static constexpr int32_t kQuery = 0;
    static constexpr int32_t kClear = 1;
    explicit XmppUnreadMissedCallNumberTask(stack::loop::TaskParent* parent,
                                            int32_t action = kQuery);
    int32_t action() const { return action_; }

  protected:
    int processStart() override;

  private:
    int32_t action_;
    std::string taskId_ = makeTaskId();
};

}  // namespace zindrok::xmpp
