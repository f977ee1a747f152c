// The device's push token for the service, and the tasks of the linking
// status, contact search and contact addition requests (their stanzas come
// from the builders beside the reply handlers). Each sends one IQ in its
// start step and ends; the replies are read by the long-lived handlers.
// Runs on "WorkingThread".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/session/xmpp/handlers/contact_search.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/request_common.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::xmpp {

class ProcessorImpl;

struct DeviceTokenData {
    int64_t sequence = 0;
    std::string token;
};

struct ContactAdditionData {
    int64_t sequence = 0;
    std::string accountId;
    std::string firstName;
    std::string lastName;
};

// The token as text of `device_token`; the type attributes come from the
// stored token type (only type 0, our own push channel, carries them).
std::unique_ptr<stack::xml::Element> buildDeviceTokenIq(const DeviceTokenData& data,
                                                        int32_t storedTokenType,
                                                        const std::string& id);

class DeviceTokenTask : public stack::xmpp::StanzaTask {
  public:
    DeviceTokenTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                    const DeviceTokenData& data);

  protected:
    int processStart() override;

  private:
    ProcessorImpl* processor_;
    DeviceTokenData data_;
    std::string taskId_ = makeTaskId();
};

// Plain send: the linking request gets no pending entry, so no time-out is
// ever reported for it (the asking state keeps its own time-out).
class LinkingStatusTask : public stack::xmpp::StanzaTask {
  public:
    LinkingStatusTask(stack::loop::TaskParent* parent, const std::string& countryId,
                      const std::string& subscriberNumber);
    const std::string& countryId() const { return countryId_; }
    const std::string& subscriberNumber() const { return subscriberNumber_; }

  protected:
    int processStart() override;

  private:
    std::string countryId_;
    std::string subscriberNumber_;
    std::string taskId_ = makeTaskId();
};

// Sent with a 15000 ms pending entry under a fresh id; the first task of
// the service family that sees the reply (the level-4 handler at the latest)
// clears it, else the ticker reports it as 10105.
class ContactSearchTask : public VembaXmppTask {
  public:
    static constexpr int32_t kTimeoutMs = 15000;
    ContactSearchTask(stack::loop::TaskParent* parent, const ContactSearchData& data);
    const ContactSearchData& data() const { return data_; }

  protected:
    int processStart() override;

  private:
    ContactSearchData data_;
    std::string taskId_ = makeTaskId();
};

// As the search: 15000 ms pending entry under a fresh id.
class ContactAdditionTask : public VembaXmppTask {
  public:
    static constexpr int32_t kTimeoutMs = 15000;
    ContactAdditionTask(stack::loop::TaskParent* parent, const ContactAdditionData& data);
    const ContactAdditionData& data() const { return data_; }

  protected:
    int processStart() override;

  private:
    ContactAdditionData data_;
    std::string taskId_ = makeTaskId();
};

}  // namespace zindrok::xmpp
