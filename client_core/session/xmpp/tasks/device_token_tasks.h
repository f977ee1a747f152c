// The device's push token for the service, and the tasks of the linking
// status, contact search and contact addition requests (their stanzas are
// built by the application state machine). Runs on "WorkingThread".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/session/xmpp/tasks/request_common.h"
#include "client_core/session/xmpp/vemba_xmpp_task.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::xmpp {

class ProcessorImpl;

struct DeviceTokenData {
    int64_t sequence = 0;
    std::string token;
};

struct ContactSearchData {
    int64_t sequence = 0;
    std::string email;
    std::string subscriberNumber;
    std::string countryId;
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
    DeviceTokenTask(ProcessorImpl* processor, vemba::loop::TaskParent* parent,
                    const DeviceTokenData& data);

  protected:
    int processStart() override;

  private:
    ProcessorImpl* processor_;
    DeviceTokenData data_;
    std::string taskId_ = makeTaskId();
};

// The start steps of the three tasks below belong to the application state
// machine; until it supplies them they send nothing and end with an error.
class LinkingStatusTask : public stack::xmpp::StanzaTask {
  public:
    LinkingStatusTask(vemba::loop::TaskParent* parent, const std::string& countryId,
                      const std::string& subscriberNumber);
    const std::string& countryId() const { return countryId_; }
    const std::string& subscriberNumber() const { return subscriberNumber_; }

  protected:
    int processStart() override { return kError; }

  private:
    std::string countryId_;
    std::string subscriberNumber_;
};

class ContactSearchTask : public VembaXmppTask {
  public:
    ContactSearchTask(vemba::loop::TaskParent* parent, const ContactSearchData& data);
    const ContactSearchData& data() const { return data_; }

  protected:
    int processStart() override { return kError; }

  private:
    ContactSearchData data_;
};

class ContactAdditionTask : public VembaXmppTask {
  public:
    ContactAdditionTask(vemba::loop::TaskParent* parent, const ContactAdditionData& data);
    const ContactAdditionData& data() const { return data_; }

  protected:
    int processStart() override { return kError; }

  private:
    ContactAdditionData data_;
};

}  // namespace zindrok::xmpp
