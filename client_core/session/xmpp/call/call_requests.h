// The call layer's one-shot IQ requests to the service: dynamic
// configuration, relay allocation, contact resolution and the in-call item
// statistics. Each task sends one "set" IQ and never reads the reply; the
// replies reach the session manager through the account layer's handlers,
// and the call states that sent them keep the time-outs.
//
// Thread: the XMPP session processor thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/request_common.h"
#include "stack/xml/element.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::xmpp {

// The stanzas, built apart from sending so each one can be checked whole.
// `extended` is this device's capability map (key to comma-joined values);
// it is written only on the callee side.
std::unique_ptr<stack::xml::Element> buildDynamicCfgIq(
    const std::string& id, bool caller, const std::string& own_address,
    const std::string& caller_address, const std::string& session_id,
    const std::map<std::string, std::string>& extended);
std::unique_ptr<stack::xml::Element> buildTurnAllocIq();
std::unique_ptr<stack::xml::Element> buildFilterContactByAccountIdIq(const std::string& id,
                                                                     const std::string& account_id);
struct VembaItemStatsData;
std::unique_ptr<stack::xml::Element> buildItemStatsIq(const std::string& id,
                                                      const VembaItemStatsData& data);

// The push of an outgoing call to one callee device; `recipient` is the
// device's bare address.
struct OutOfBandNotificationData {
    std::string recipient;
    std::string caller;     // the user's display name
    std::string unique_id;  // the call id
    std::string session_id;
};
std::unique_ptr<stack::xml::Element> buildOutOfBandNotificationIq(
    const std::string& id, const OutOfBandNotificationData& data);

// The cancel of a pushed call at the service; user names without domain.
struct VembaCallTerminateData {
    std::string call_from;
    std::string call_to;
    std::string call_id;
    std::string session_id;
    bool cancel_push = true;
};
std::unique_ptr<stack::xml::Element> buildVembaCallTerminateIq(const std::string& id,
                                                               const VembaCallTerminateData& data);

// The dynamic configuration request. Caller side: names this device
// ("callee_id"); callee side: the caller and the session, with this
// device's capabilities.
class DynamicCfgTask : public stack::xmpp::StanzaTask {
  public:
    DynamicCfgTask(stack::loop::TaskParent* parent, bool caller, std::string own_address,
                   std::string caller_address, std::string session_id);
    // Sends the request once: kResponse when sent, kError otherwise.
    int sendRequest();

  protected:
    int processStart() override { return kError; }

  private:
    const bool caller_;
    const std::string own_address_;
    const std::string caller_address_;
    const std::string session_id_;
    std::string taskId_ = makeTaskId();
};

// The relay allocation request; every one carries the id "0".
class TurnAllocTask : public stack::xmpp::StanzaTask {
  public:
    static constexpr const char* kStanzaId = "0";
    explicit TurnAllocTask(stack::loop::TaskParent* parent);
    int sendRequest();

  protected:
    int processStart() override { return kError; }
};

struct FilterContactByAccountIdData {
    explicit FilterContactByAccountIdData(std::string id) : account_id(std::move(id)) {}
    uint64_t sequence = 0;  // not sent
    std::string account_id;
};

// Asks which devices belong to an account id; started on the client's runner.
class FilterContactByAccountIdTask : public VembaXmppTask {
  public:
    FilterContactByAccountIdTask(stack::loop::TaskParent* parent,
                                 FilterContactByAccountIdData data);
    // The id the request goes out with, known before it is started so the
    // asker can tell its answer from the others'.
    const std::string& stanza_id() const { return stanzaId_; }

  protected:
    int processStart() override;
    int processResponse() override { return kDone; }

  private:
    const FilterContactByAccountIdData data_;
    const std::string stanzaId_ = makeStanzaId(makeTaskId(), "");
};

// Sent once through sendRequest, never run on the client's task runner.
class OutOfBandNotificationTask : public VembaXmppTask {
  public:
    OutOfBandNotificationTask(stack::loop::TaskParent* parent, OutOfBandNotificationData data);
    // kResponse when sent, kError when the client refused the stanza.
    virtual int sendRequest();

  protected:
    int processStart() override { return kError; }
    int processResponse() override { return kDone; }

  private:
    const OutOfBandNotificationData data_;
    std::string taskId_ = makeTaskId();
};

class VembaCallTerminateTask : public VembaXmppTask {
  public:
    VembaCallTerminateTask(stack::loop::TaskParent* parent, VembaCallTerminateData data);
    virtual int sendRequest();

  protected:
    int processStart() override { return kError; }
    int processResponse() override { return kDone; }

  private:
    const VembaCallTerminateData data_;
};

struct VembaItemStatsData {
    uint64_t sequence = 0;  // the router's sequence number; not sent
    std::string name;
    std::string session_id;  // the call id
    std::string caller;
    std::string callee;
};

// Reports an in-call item (the "kiss" animation) with the call and both parties.
class VembaItemStatsTask : public VembaXmppTask {
  public:
    VembaItemStatsTask(stack::loop::TaskParent* parent, VembaItemStatsData data);
    // Sends the report once: kResponse when sent, kError otherwise.
    int sendRequest();

  protected:
    int processStart() override { return sendRequest(); }
    int processResponse() override { return kDone; }

  private:
    const VembaItemStatsData data_;
    std::string taskId_ = makeTaskId();
};

}  // namespace zindrok::xmpp
