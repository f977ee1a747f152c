#include "client_core/session/account/config/environment_config.h"

#include "client_core/common/util/global_config.h"

namespace zindrok::util {

namespace {

// Deployment values of the service.
constexpr const char* kJabberDomain = "vemba.net";
constexpr const char* kJabberServer = "xmpp.vemba.net";
constexpr const char* kConmanagerDomain = "cm.vemba.net";
constexpr const char* kStunServer = "stun.vemba.net";
constexpr const char* kInviteEmailDomain = "invite.vemba.net";
constexpr const char* kReachabilityServer = "www.debian.org";
constexpr const char* kStatsCollectorServer = "stats.vemba.net";
constexpr const char* kClientUpdateUrl = "http://update.vemba.net";
constexpr const char* kPhonePushServiceName = "VembaPushService";
// Until the video-mail service has a public address.
constexpr const char* kVideoMailUrl = "http://127.0.0.1:8080";

}  // namespace

int32_t getConfigInt(const std::string& key, int32_t def) {
    config::Config* backend = GlobalConfig::getInstance()->getConfig();
    return backend != nullptr ? backend->getInt(key, def) : def;
}

bool getConfigBool(const std::string& key, bool def) {
    config::Config* backend = GlobalConfig::getInstance()->getConfig();
    return backend != nullptr ? backend->getBool(key, def) : def;
}

std::string getConfigString(const std::string& key, const std::string& def) {
    return GlobalConfig::getInstance()->getString(key, def);
}

std::string EnvironmentConfig::getJabberDomain() {
    return getConfigString("jabber.domain", kJabberDomain);
}
std::string EnvironmentConfig::getJabberServer() {
    return getConfigString("jabber.server", kJabberServer);
}
int32_t EnvironmentConfig::getJabberPort() { return getConfigInt("jabber.port", 443); }
int32_t EnvironmentConfig::getJabberPersistentPort() {
    return getConfigInt("jabber.persistent_port", 80);
}
std::string EnvironmentConfig::getJabberCaFile() { return getConfigString("jabber.ca_file", ""); }
std::string EnvironmentConfig::getConmanagerDomain() {
    return getConfigString("conmanager.domain", kConmanagerDomain);
}
int32_t EnvironmentConfig::getConmanagerPort() { return getConfigInt("conmanager.port", 443); }
std::string EnvironmentConfig::getStunServer() {
    return getConfigString("stun.server", kStunServer);
}
int32_t EnvironmentConfig::getStunPort() { return getConfigInt("stun.port", 51000); }
int32_t EnvironmentConfig::getStunPort2() { return getConfigInt("stun.port2", 51002); }
std::string EnvironmentConfig::getStunUsername() {
    return getConfigString("stun.username", "vemba_beta");
}
std::string EnvironmentConfig::getStunPassword() {
    return getConfigString("stun.password", "plumwagonsflyoverhill");
}
std::string EnvironmentConfig::getInviteEmailDomain() {
    return getConfigString("invite_email.domain", kInviteEmailDomain);
}
std::string EnvironmentConfig::getReachabilityServer() {
    return getConfigString("reachability.server", kReachabilityServer);
}
std::string EnvironmentConfig::getStatsCollectorServer() {
    return getConfigString("stats_collector.server", kStatsCollectorServer);
}
int32_t EnvironmentConfig::getStatsCollectorPort() {
    return getConfigInt("stats_collector.port", 1818);
}
std::string EnvironmentConfig::getServerConfigName() {
    return getConfigString("server_config_name", "");
}
std::string EnvironmentConfig::getClientUpdateUrl() {
    return getConfigString("client_update_url", kClientUpdateUrl);
}
std::string EnvironmentConfig::getCrashReporterServer() {
    return getConfigString("pc.crashreporter.server", "");
}
int32_t EnvironmentConfig::getCrashReporterPort() {
    return getConfigInt("pc.crashreporter.port", 0);
}
std::string EnvironmentConfig::getDiagnoseLogServer() {
    return getConfigString("pc.diagnoselog.server", "");
}
int32_t EnvironmentConfig::getDiagnoseLogPort() { return getConfigInt("pc.diagnoselog.port", 0); }
std::string EnvironmentConfig::getLogMailServer() { return getConfigString("log_mail.server", ""); }
int32_t EnvironmentConfig::getLogMailPort() { return getConfigInt("log_mail.port", 25); }
std::string EnvironmentConfig::getLogMailUser() { return getConfigString("log_mail.login", ""); }
std::string EnvironmentConfig::getLogMailPassword() {
    return getConfigString("log_mail.password", "");
}
std::string EnvironmentConfig::getLogMailAddress() {
    return getConfigString("log_mail.sender", "");
}
std::string EnvironmentConfig::getLogMailCaFile() {
    return getConfigString("log_mail.ca_file", getJabberCaFile());
}
std::string EnvironmentConfig::getWindowsPhonePushServiceName() {
    return getConfigString("push.windows_phone_push_service_name", kPhonePushServiceName);
}

std::string EnvironmentConfig::getVideoMailUrl() {
    return getConfigString("videomail.url", kVideoMailUrl);
}

}  // namespace zindrok::util
