// Base of tasks that exchange stanzas over a Client: registers itself as a
// stanza handler at its level while it runs, queues the stanzas it takes,
// and offers the IQ helpers.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "stack/loop/signal.h"
#include "stack/loop/task.h"
#include "stack/xml/element.h"
#include "stack/xmpp/client.h"
#include "stack/xmpp/stream_engine.h"

namespace stack::xmpp {

// The parent must be the Client or a task below it. A task built at
// kLevelNone takes no stanzas. Lives on the runner's thread.
class StanzaTask : public stack::loop::Task, public stack::loop::SlotOwner, public StanzaHandler {
  public:
    StanzaTask(stack::loop::TaskParent* parent, int level = kLevelNone);
    ~StanzaTask() override;

    // The client this task belongs to (null only when built outside one).
    Client* GetClient() const { return client_; }
    // A new id from the client's engine.
    std::string NextId() const;

    // The default takes nothing; derived tasks take their stanzas (usually
    // QueueStanza + true).
    bool HandleStanza(const xml::Element* stanza) override;

  protected:
    int SendStanza(const xml::Element* stanza);
    int SendStanzaError(const xml::Element* original, int condition, const std::string& text);
    // Keeps a copy and wakes the task.
    void QueueStanza(const xml::Element* stanza);
    // The oldest queued stanza, or null.
    std::unique_ptr<xml::Element> NextStanza();
    void StopHandling();

    // <iq type=... to=... id=...> in the client namespace ("to" left out when empty).
    static std::unique_ptr<xml::Element> MakeIq(const std::string& type, const std::string& to,
                                                const std::string& id);
    // An empty "result" answering `query`.
    static std::unique_ptr<xml::Element> MakeIqResult(const xml::Element* query);
    // An IQ answer (result or error) to a request sent to `to` with `id`.
    bool MatchResponseIq(const xml::Element* stanza, const std::string& to,
                         const std::string& id) const;
    // An IQ request of that type whose first child has that name.
    static bool MatchRequestIq(const xml::Element* stanza, const std::string& type,
                               const xml::QName& name);

    void onDone() override;

  private:
    Client* client_ = nullptr;
    bool handling_ = false;
    std::deque<std::unique_ptr<xml::Element>> queue_;
};

}  // namespace stack::xmpp
