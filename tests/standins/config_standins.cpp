#include "tests/standins/config_standins.h"

#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/xmpp/config_handlers/call_reply_receiver.h"

using zindrok::config_handlers_test::StandIns;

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
    // "resolver[<request id>](<ids>)"
    void on_contact_resolver_reply(const std::string& request_id,
                                   const std::vector<std::string>& ids) override {
        std::string line = "resolver[" + request_id + "](";
        for (size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
        record(line + ")");
    }
    void on_contact_resolver_reply_error(const std::string& request_id, bool refused) override {
        record("resolver_" + std::string(refused ? "refused" : "error") + "[" + request_id + "]()");
    }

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
