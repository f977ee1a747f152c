// The account requests of this device: registration (profile, device and
// push token; answered within 5000 ms or reported by the pending table),
// validation after each login, and the account-validation query. Each task
// sends one IQ in its start step and ends; long-lived handlers read the
// replies. Runs on the processor thread "WorkingThread".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/request_common.h"
#include "stack/xmpp/stanza_task.h"

namespace zindrok::xmpp {

class ProcessorImpl;

struct VembaRegistrationData {
    int64_t sequence = 0;
    std::string firstName;
    std::string lastName;
    std::string phoneNumber;
    std::string email;
    std::string validationCode;
    std::string locale;
    std::string deviceType;
    std::string deviceId;
    bool storeAddressBook = false;
    bool linkAccounts = false;
};

struct VembaValidationData {
    int64_t sequence = 0;
    std::string locale;
};

struct RegistrationValidationData {
    int64_t sequence = 0;
    std::string deviceType;
};

// The request stanzas, from the task's data and the stored account values.
std::unique_ptr<stack::xml::Element> buildRegistrationIq(const VembaRegistrationData& data,
                                                         const StoredAccount& account,
                                                         const std::string& id);
std::unique_ptr<stack::xml::Element> buildValidationIq(const VembaValidationData& data,
                                                       const StoredAccount& account,
                                                       const std::string& id);
std::unique_ptr<stack::xml::Element> buildRegistrationValidationIq(
    const RegistrationValidationData& data, const std::string& id);

class VembaRegistrationTask : public VembaXmppTask {
  public:
    static constexpr int32_t kTimeoutMs = 5000;
    VembaRegistrationTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                          const VembaRegistrationData& data);

  protected:
    int processStart() override;

  private:
    ProcessorImpl* processor_;
    VembaRegistrationData data_;
    std::string taskId_ = makeTaskId();
};

class VembaValidationTask : public stack::xmpp::StanzaTask {
  public:
    VembaValidationTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                        const VembaValidationData& data);

  protected:
    int processStart() override;

  private:
    ProcessorImpl* processor_;
    VembaValidationData data_;
    std::string taskId_ = makeTaskId();
};

class RegistrationValidationTask : public stack::xmpp::StanzaTask {
  public:
    RegistrationValidationTask(ProcessorImpl* processor, stack::loop::TaskParent* parent,
                               const RegistrationValidationData& data);

  protected:
    int processStart() override;

  private:
    ProcessorImpl* processor_;
    RegistrationValidationData data_;
    std::string taskId_ = makeTaskId();
};

}  // namespace zindrok::xmpp
