// The server's call-to-action alerts: kept in memory for the whole run, filed
// by kind, and copied into the alert lists of the payloads the user interface
// receives until the interface reports them as shown.
//
// Thread-safe: the reply handlers ("WorkingThread") and the signed-in and
// settings states (the media-engine thread) share one instance; every
// operation holds the manager's lock from start to end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::xmpp {

class VembaAlert {
  public:
    VembaAlert(int32_t kind, std::string title, std::string message, int32_t severity)
        : kind_(kind),
          title_(std::move(title)),
          message_(std::move(message)),
          severity_(severity) {}

    int32_t kind() const { return kind_; }
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    int32_t severity() const { return severity_; }
    bool displayed() const { return displayed_; }
    void setDisplayed(bool displayed) { displayed_ = displayed; }

  private:
    int32_t kind_;
    std::string title_;
    std::string message_;
    int32_t severity_;
    bool displayed_ = false;
};

using AlertList = google::protobuf::RepeatedPtrField<OperationalAlert>;

class AlertManager {
  public:
    // The kind of every alert the service attaches to its replies.
    static constexpr int32_t kServerAlertKind = 2;

    // Created on first use.
    static AlertManager* getInstance();
    // Destroys the instance (session shut-down); the next getInstance makes a
    // new, empty one.
    static void deleteInstance();

    AlertManager();
    ~AlertManager();
    AlertManager(const AlertManager&) = delete;
    AlertManager& operator=(const AlertManager&) = delete;

    // Files the alert after those of its kind; at most one alert of kind 1 is
    // kept, so a new one replaces it. A null alert is ignored.
    void addAlert(const std::shared_ptr<VembaAlert>& alert);
    void removeAlerts(int32_t kind);
    // Drops the server alerts of sign-up and validation: kind 2 with the
    // severities 1, 2, 4, 6, 8 and 10; others stay.
    void removeServerValidationAndRegistration();
    // Appends the alerts (request type 0: all; otherwise those not yet
    // displayed) to `alerts` in kind order and returns how many.
    int fill(int requestType, AlertList* alerts);
    // For each entry marks the first stored alert, not yet displayed, of the
    // entry's severity ("alert_type") as displayed. Returns 0.
    int markAsDisplayed(const AlertList* alerts);
    void dump();

    size_t size();

  private:
    pr::mutex lock_{"AlertManager"};
    std::multimap<int32_t, std::shared_ptr<VembaAlert>> alerts_;
};

}  // namespace zindrok::xmpp
