// Where the replies of the call layer's requests go: the relay settings of
// the dynamic configuration and relay allocation replies and the devices of
// the contact resolver reply. The call session manager registers itself as
// the process's receiver when it is created.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vemba {

class call_reply_receiver {
  public:
    virtual void on_dynamic_conf_reply(const std::string& relay_server,
                                       const std::string& relay_credential) = 0;
    virtual void on_turn_server_reply(const std::string& relay_server,
                                      const std::string& relay_credential) = 0;
    // The answers of the contact resolver, each with the id of the request it
    // answers, since several may be outstanding and the service need not
    // answer in order: the devices' user names, or the failure to name any
    // (`refused`: the service answered with an error).
    virtual void on_contact_resolver_reply(const std::string& request_id,
                                           const std::vector<std::string>& user_names) = 0;
    virtual void on_contact_resolver_reply_error(const std::string& request_id, bool refused) = 0;

    // The registered receiver while it lives, else null. Any thread.
    static std::shared_ptr<call_reply_receiver> get_instance();
    static void set_instance(std::weak_ptr<call_reply_receiver> receiver);

  protected:
    ~call_reply_receiver() = default;
};

}  // namespace vemba
