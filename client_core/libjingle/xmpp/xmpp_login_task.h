// The login of the XMPP engine: the plain login (STARTTLS, SASL, bind,
// session) and the login that registers the account in band first.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "client_core/libjingle/xmpp/sasl_mechanism.h"
#include "stack/xml/element.h"
#include "stack/xml/printer.h"
#include "stack/xmpp/jid.h"

namespace buzz {

class XmppEngineImpl;

// The steps a login may take; each task numbers the ones it takes (its State).
enum class LoginStep : int {
    kStart,
    kStreamStart,
    kFeatures,
    kStartTls,
    kTlsProceed,
    kRegistrationStart,
    kRegistrationAnswer,
    kAuthStart,
    kSaslAnswer,
    kBindStart,
    kBindAnswer,
    kSessionAnswer,
    kDone,
};
inline constexpr int kLoginStepCount = static_cast<int>(LoginStep::kDone) + 1;

// What tells one login from the other; the steps themselves are shared.
struct LoginFlow {
    // The stream start must say version "1.0"; otherwise the version may be
    // absent (when present it must still be "1.0").
    bool version_required;
    // STARTTLS goes out only when the server lists it; otherwise whenever TLS
    // is needed or offered.
    bool starttls_must_be_offered;
    // The account is registered in band (XEP-0077) before SASL.
    bool registers_first;
    // The task's State for each step, in LoginStep order; -1 for a step the
    // task never takes.
    std::array<int, kLoginStepCount> numbers;
};

// Shared members and steps of both login tasks. A task runs on each input
// (a stream start or a stanza) until it must wait for the next one.
class XmppLoginTaskBase {
  public:
    virtual ~XmppLoginTaskBase();
    XmppLoginTaskBase(const XmppLoginTaskBase&) = delete;
    XmppLoginTaskBase& operator=(const XmppLoginTaskBase&) = delete;

    // Runs the task with one input; `element` null: run without input.
    void IncomingStanza(const Element* element, bool is_start,
                        const std::vector<stack::xml::PrefixBinding>* namespaces = nullptr);
    // Keeps a copy of an application stanza until the session is open.
    void OutgoingStanza(const Element& element);
    bool IsDone() const { return step_ == LoginStep::kDone; }
    // The derived task's State.
    int state() const { return flow_.numbers[static_cast<int>(step_)]; }

  protected:
    XmppLoginTaskBase(XmppEngineImpl* engine, const LoginFlow& flow);

  private:
    // Takes steps until the task must wait for input or is done.
    void Advance();
    // The input, once: null when there is none (the task then waits).
    const Element* NextStanza();
    void Fail(int error);
    // Parts of the steps; each returns false after a failure.
    void StartStream();
    bool CheckStreamStart(const Element* element, bool version_required);
    bool SendStartTls();
    bool HandleProceed(const Element* element);
    // Chooses the mechanism and creates it; false (failure 6) when none.
    bool CreateMechanism();
    // SASL answer: 1 success, 0 stay (challenge answered), -1 failed.
    int HandleSaslAnswer(const Element* element);
    bool SendBind();
    // For the bind and session answers: true when the stanza is the awaited answer.
    bool IsAwaitedAnswer(const Element* element) const;
    // Keeps the bound JID; sends the session request when the server needs
    // one (SessionRequired).
    bool HandleBindResult(const Element* element);
    // Session establishment (RFC 3921) only when the server lists the feature
    // without marking it optional: RFC 6121 dropped it, and a current server
    // may omit it.
    bool SessionRequired() const;
    // The session is open: the engine is bound and the held stanzas go out.
    void HandleSessionResult();
    // The error of a refused registration request.
    static int RegistrationError(const Element* answer);
    void SendIqSet(std::unique_ptr<Element> child);

    XmppEngineImpl* engine_;
    bool auth_needed_ = true;
    const LoginFlow flow_;
    LoginStep step_ = LoginStep::kStart;
    const Element* element_ = nullptr;
    bool is_start_ = false;
    const std::vector<stack::xml::PrefixBinding>* namespaces_ = nullptr;
    std::string iq_wait_;
    std::unique_ptr<Element> features_;
    Jid full_jid_;
    std::string stream_id_;
    std::vector<std::unique_ptr<Element>> queue_;
    std::unique_ptr<SaslMechanism> mechanism_;
};

// The plain login; done state 10.
class XmppLoginTask : public XmppLoginTaskBase {
  public:
    explicit XmppLoginTask(XmppEngineImpl* engine);
    // The values are the task's numbered states.
    enum State : int {
        kStart = 0,
        kStreamStart = 1,
        kFeatures = 2,
        kStartTls = 3,
        kAuthStart = 4,
        kBindStart = 5,
        kTlsProceed = 6,
        kSaslAnswer = 7,
        kBindAnswer = 8,
        kSessionAnswer = 9,
        kDone = 10,
    };
};

// The login with in-band registration (XEP-0077) before SASL; done state 12.
class XmppRegistrationLoginTask : public XmppLoginTaskBase {
  public:
    explicit XmppRegistrationLoginTask(XmppEngineImpl* engine);
    // The values are the task's numbered states.
    enum State : int {
        kStart = 0,
        kStreamStart = 1,
        kFeatures = 2,
        kStartTls = 3,
        kTlsProceed = 4,
        kRegistrationStart = 5,
        kRegistrationAnswer = 6,
        kAuthStart = 7,
        kSaslAnswer = 8,
        kBindStart = 9,
        kBindAnswer = 10,
        kSessionAnswer = 11,
        kDone = 12,
    };
};

}  // namespace buzz
