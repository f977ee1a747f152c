#include "tests/standins/config_standins.h"

#include <sstream>

#include "client_core/session/xmpp/config_handlers/neighbours.h"

using zindrok::config_handlers_test::StandIns;

namespace zindrok::init {

DynamicCfg* DynamicCfg::get_instance() {
    static DynamicCfg store;
    return &store;
}

void DynamicCfg::set_cfg_attr(const std::string& name, const std::string& value, int kind) {
    if (kind < 0 || kind > 4) return;
    std::lock_guard<std::mutex> guard(StandIns::lock);
    StandIns::stored.push_back({name, value, kind});
    StandIns::maps[kind][name] = value;
    if (kind == kExtendedCallee) {
        std::vector<std::string> parts;
        std::stringstream in(value);
        for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
        StandIns::calleeLists[name] = parts;
    }
}

void DynamicCfg::clear_extended_cfg() {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    StandIns::maps[kExtendedCallee].clear();
    StandIns::maps[kExtendedOther].clear();
    StandIns::calleeLists.clear();
    ++StandIns::extendedClears;
}

std::map<std::string, std::string> DynamicCfg::get_audio_cfgs() {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    return StandIns::maps[kAudio];
}

bool DynamicCfg::get_cfg_attr(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    for (int kind : {kCallOverride, kDynamic, kAudio}) {
        auto it = StandIns::maps[kind].find(key);
        if (it != StandIns::maps[kind].end()) {
            value = it->second;
            return true;
        }
    }
    return false;
}

bool DynamicCfg::get_audio_cfg_attr(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    auto it = StandIns::maps[kAudio].find(key);
    if (it == StandIns::maps[kAudio].end()) return false;
    value = it->second;
    return true;
}

bool DynamicCfg::get_extended_cfg_attr(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    auto it = StandIns::calleeLists.find(key);
    if (it == StandIns::calleeLists.end() || it->second.empty()) return false;
    value = it->second.front();
    return true;
}

void DynamicCfg::retreiveCapabilities() {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    ++StandIns::capabilityRefreshes;
}

std::map<std::string, std::string> DynamicCfg::get_extended_cfgs() {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    return StandIns::maps[kExtendedCallee];
}

int DynamicCfg::get_exchange_state() {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    return StandIns::exchangeState;
}

void DynamicCfg::set_exchange_state(int state) {
    std::lock_guard<std::mutex> guard(StandIns::lock);
    StandIns::exchangeState = state;
}

}  // namespace zindrok::init

namespace vemba {

namespace {

// Records every reply it gets; registered for the whole test process.
class recording_reply_receiver final : public call_reply_receiver {
  public:
    void on_dynamic_conf_reply(const std::string& server, const std::string& auth) override {
        record("dynamic_conf(" + server + "," + auth + ")");
    }
    void on_turn_server_reply(const std::string& server, const std::string& auth) override {
        record("turn_server(" + server + "," + auth + ")");
    }
    void on_contact_resolver_reply(const std::vector<std::string>& ids) override {
        std::string line = "resolver(";
        for (size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
        record(line + ")");
    }
    void on_contact_resolver_reply_error() override { record("resolver_error()"); }

  private:
    static void record(const std::string& line) {
        std::lock_guard<std::mutex> guard(StandIns::lock);
        StandIns::managerCalls.push_back(line);
    }
};

const std::shared_ptr<recording_reply_receiver> g_receiver = [] {
    auto receiver = std::make_shared<recording_reply_receiver>();
    call_reply_receiver::set_instance(receiver);
    return receiver;
}();

}  // namespace

}  // namespace vemba
