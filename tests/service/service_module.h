// The local service module's files in a prosody fixture folder: the log of
// the requests it received and the replies a test configures for one
// account (so tests running side by side on one server never share them).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vemba::servicetest {

class ServiceModule {
  public:
    // `fixture` is the folder service/start.sh ran on.
    explicit ServiceModule(const std::string& fixture) : dir_(fixture + "/prosody/vemba") {}

    // The reply to `account`'s requests carrying `child`: a first line
    // "result", "error" or "silent", then the reply's child elements.
    void setReply(const std::string& account, const std::string& child,
                  const std::string& text) const {
        std::filesystem::create_directories(repliesOf(account));
        std::ofstream(repliesOf(account) + "/" + child) << text;
    }
    void clearReplies(const std::string& account) const {
        std::filesystem::remove_all(repliesOf(account));
    }
    // One line of XML per request, in arrival order.
    std::string requestLog() const { return readLog("requests.log"); }
    // One line per invitation the module would have sent.
    std::string inviteLog() const { return readLog("invites.log"); }

  private:
    std::string readLog(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string repliesOf(const std::string& account) const { return dir_ + "/replies/" + account; }

    std::string dir_;
};

}  // namespace vemba::servicetest
