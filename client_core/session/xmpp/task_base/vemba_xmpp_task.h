// Base of the service's own IQ tasks and of most of its reply handlers. It
// keeps one process-wide table of the requests still unanswered: a request
// sent with SendStanzaWithTimeout is recorded under a fresh id, any stanza of
// this family that sees the same id clears it, and a one-second ticker on the
// processor thread reports each request older than its time-out as an
// internal message of type 10105 to "jingle".
//
// Thread: the tasks live on the processor thread "WorkingThread". The shared
// table, counter and ticker state are guarded by one lock, because the
// processor starts and stops the ticker from the thread that starts the core.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "stack/xml/element.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::messaging {
class MessageJingleThread;
}

namespace zindrok::xmpp {

// True on the processor thread when `task`'s runner is the processor's; a
// task run by anything else (tests' manual runners) has no thread to check.
bool onProcessorThread(const stack::loop::TaskParent& task);

class VembaXmppTask : public stack::xmpp::StanzaTask {
  public:
    // Stanza-handler levels of the service's tasks.
    static constexpr int kRequestLevel = stack::xmpp::kLevelSingle;  // 2
    static constexpr int kHandlerLevel = stack::xmpp::kLevelType;    // 4
    static constexpr int32_t kStanzaTimeoutType = 10105;
    static constexpr int64_t kTickMs = 1000;

    struct PendingStanza {
        std::string stanzaName;  // "jabber:client:iq"
        std::string childName;   // the first child's name for a client IQ
        std::string id;
        int32_t timeoutMs = 0;
        std::string context;
        int64_t sendTimeMs = 0;
    };

    VembaXmppTask(stack::loop::TaskParent* parent, int level);
    ~VembaXmppTask() override;

    // Clears the pending entry with the stanza's id; never takes the stanza.
    bool HandleStanza(const stack::xml::Element* stanza) override;

    // Starts the ticker on `thread` (the processor's), replacing one that runs.
    static void startTicker(const std::shared_ptr<messaging::MessageJingleThread>& thread);
    // Stops it; the table is kept.
    static void stopTicker();
    // The ticker: reports and drops every overdue entry, then re-arms itself
    // while entries remain. Runs on the processor thread.
    static void OnTimer();

    // For tests and diagnostics.
    static size_t pendingCount();
    static bool isPending(const std::string& id);

  protected:
    // Sends the stanza (which stays the caller's) and records it with its
    // time-out. A fresh id "<device user name>#<counter>" is set when the
    // stanza has none or newId is true. Returns the send status (0 = sent);
    // the entry stays recorded either way.
    int SendStanzaWithTimeout(stack::xml::Element* stanza, int32_t timeoutMs,
                              const std::string& context, bool newId, std::string* outId = nullptr);

  private:
    // Caller holds the shared lock.
    static void scheduleLocked();
};

// A long-lived handler of replies at stanza-handler level 4. Never started:
// it acts only when the engine offers it a stanza.
class VembaReplyHandler : public VembaXmppTask {
  public:
    explicit VembaReplyHandler(stack::loop::TaskParent* parent)
        : VembaXmppTask(parent, kHandlerLevel) {}

  protected:
    int processStart() override { return kBlocked; }
};

}  // namespace zindrok::xmpp
