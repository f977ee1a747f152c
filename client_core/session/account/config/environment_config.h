// The server and device settings of the client: each getter asks the
// installed configuration backend (util::GlobalConfig) for its key and falls
// back to its built-in default, the deployment value. Any thread; no state.
#pragma once

#include <cstdint>
#include <string>

namespace zindrok::util {

// The backend's integer or bool for `key`, or `def` when no backend is
// installed (or the backend has no readable value).
int32_t getConfigInt(const std::string& key, int32_t def);
bool getConfigBool(const std::string& key, bool def);
// The backend's text for `key`, or `def`.
std::string getConfigString(const std::string& key, const std::string& def);

class EnvironmentConfig {
  public:
    static std::string getJabberDomain();      // "jabber.domain"
    static std::string getJabberServer();      // "jabber.server"
    static int32_t getJabberPort();            // "jabber.port", 443
    static int32_t getJabberPersistentPort();  // "jabber.persistent_port", 80
    // The CA file that verifies the chat server, in place of the system's
    // CAs; empty: the system's. "jabber.ca_file"
    static std::string getJabberCaFile();
    static std::string getConmanagerDomain();             // "conmanager.domain"
    static int32_t getConmanagerPort();                   // "conmanager.port", 443
    static std::string getStunServer();                   // "stun.server"
    static int32_t getStunPort();                         // "stun.port", 51000
    static int32_t getStunPort2();                        // "stun.port2", 51002
    static std::string getStunUsername();                 // "stun.username"
    static std::string getStunPassword();                 // "stun.password"
    static std::string getInviteEmailDomain();            // "invite_email.domain"
    static std::string getReachabilityServer();           // "reachability.server"
    static std::string getStatsCollectorServer();         // "stats_collector.server"
    static int32_t getStatsCollectorPort();               // "stats_collector.port", 1818
    static std::string getServerConfigName();             // "server_config_name", empty
    static std::string getClientUpdateUrl();              // "client_update_url", no trailing "/"
    static std::string getCrashReporterServer();          // "pc.crashreporter.server", empty
    static int32_t getCrashReporterPort();                // "pc.crashreporter.port", 0
    static std::string getDiagnoseLogServer();            // "pc.diagnoselog.server", empty
    static int32_t getDiagnoseLogPort();                  // "pc.diagnoselog.port", 0
    static std::string getWindowsPhonePushServiceName();  // "push.windows_phone_push_service_name"
    // The mail account that log files are sent from; empty: logs are not mailed.
    static std::string getLogMailServer();    // "log_mail.server", empty
    static int32_t getLogMailPort();          // "log_mail.port", 25
    static std::string getLogMailUser();      // "log_mail.login", empty
    static std::string getLogMailPassword();  // "log_mail.password", empty
    static std::string getLogMailAddress();   // "log_mail.sender", empty
    // The CA file that verifies the mail server under STARTTLS;
    // "log_mail.ca_file", else the chat server's (getJabberCaFile).
    static std::string getLogMailCaFile();
    // The video-mail service's base address, no trailing "/". "videomail.url"
    static std::string getVideoMailUrl();
};

}  // namespace zindrok::util
