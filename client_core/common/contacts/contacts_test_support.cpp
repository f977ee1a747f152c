#include "client_core/common/contacts/contacts_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "client_core/common/contacts/account_services.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::contacts_test {

namespace {

std::mutex g_signatures_lock;
std::vector<std::string> g_signatures;  // guarded by g_signatures_lock
std::string g_cachedUsers;              // guarded by g_signatures_lock
std::vector<std::string> g_savedUsers;  // guarded by g_signatures_lock

std::string runCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
    } else {
        ADD_FAILURE() << "not started: " << command;
    }
    return out;
}

std::string tempFile(const std::string& content) {
    char path[] = "/tmp/vemba_contacts_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    close(fd);
    writeFile(path, content);
    return path;
}

}  // namespace

std::vector<std::string> storedSignatures() {
    std::lock_guard<std::mutex> guard(g_signatures_lock);
    return g_signatures;
}

void clearStoredSignatures() {
    std::lock_guard<std::mutex> guard(g_signatures_lock);
    g_signatures.clear();
}

std::string AccountSide::cachedUsers() {
    std::lock_guard<std::mutex> guard(g_signatures_lock);
    return g_cachedUsers;
}

void AccountSide::setCachedUsers(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(g_signatures_lock);
    g_cachedUsers = bytes;
}

std::vector<std::string> AccountSide::savedUsers() {
    std::lock_guard<std::mutex> guard(g_signatures_lock);
    return g_savedUsers;
}

void AccountSide::reset() {
    syncType = 0;
    localAccess = true;
    processor.reset();
    std::lock_guard<std::mutex> guard(g_signatures_lock);
    g_cachedUsers.clear();
    g_savedUsers.clear();
}

std::string protocDecode(const std::string& type, const std::string& bytes) {
    std::string input = tempFile(bytes);
    std::string out = runCommand(std::string(VEMBA_PROTOC) + " -I " + VEMBA_SCHEMA_DIR +
                                 " --decode=" + type + " session.proto < " + input);
    std::remove(input.c_str());
    return out;
}

std::string runPython(const std::string& script, const std::string& argument) {
    std::string path = tempFile(script);
    std::string out = runCommand(std::string(VEMBA_PYTHON3) + " " + path + " '" + argument + "'");
    std::remove(path.c_str());
    return out;
}

}  // namespace zindrok::contacts_test

namespace zindrok::contacts_test {
namespace {

// The account layer keeps these in the product; these tests keep them here.
class TestAccountServices final : public contacts::AccountServices {
  public:
    void storeAbookSignature(const std::string& signature) override {
        std::lock_guard<std::mutex> guard(g_signatures_lock);
        g_signatures.push_back(signature);
    }
    int32_t addressBookSyncType() override { return AccountSide::syncType; }
    bool localAddressBookAccessAllowed() override { return AccountSide::localAccess; }
    bool loadCachedUsers(xmpp::PersistentContactList& users) override {
        std::string bytes = AccountSide::cachedUsers();
        return !bytes.empty() && users.ParseFromString(bytes);
    }
    void saveCachedUsers(const xmpp::PersistentContactList& users) override {
        std::string bytes;
        users.SerializeToString(&bytes);
        std::lock_guard<std::mutex> guard(g_signatures_lock);
        g_savedUsers.push_back(bytes);
    }
    std::shared_ptr<messaging::MessageJingleThread> processorThread() override {
        return AccountSide::processor;
    }
};

// Every test that links this support answers through it from the start.
const bool g_installed =
    (contacts::setAccountServices(std::make_shared<TestAccountServices>()), true);

}  // namespace
}  // namespace zindrok::contacts_test
