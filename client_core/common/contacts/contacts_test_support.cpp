#include "client_core/common/contacts/contacts_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "client_core/common/contacts/neighbours.h"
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

namespace zindrok::contacts {

// The account layer keeps the signature in the product; these tests keep it
// here.
void storeAbookSignature(const std::string& signature) {
    std::lock_guard<std::mutex> guard(contacts_test::g_signatures_lock);
    contacts_test::g_signatures.push_back(signature);
}

int32_t addressBookSyncType() { return contacts_test::AccountSide::syncType; }

bool localAddressBookAccessAllowed() { return contacts_test::AccountSide::localAccess; }

bool loadCachedUsers(xmpp::PersistentContactList& users) {
    std::string bytes = contacts_test::AccountSide::cachedUsers();
    return !bytes.empty() && users.ParseFromString(bytes);
}

void saveCachedUsers(const xmpp::PersistentContactList& users) {
    std::string bytes;
    users.SerializeToString(&bytes);
    std::lock_guard<std::mutex> guard(contacts_test::g_signatures_lock);
    contacts_test::g_savedUsers.push_back(bytes);
}

std::shared_ptr<messaging::MessageJingleThread> processorThread() {
    return contacts_test::AccountSide::processor;
}

}  // namespace zindrok::contacts
