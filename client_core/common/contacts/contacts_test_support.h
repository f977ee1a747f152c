// Shared by the contact tests: private user folders with a data-folder driver,
// the contact lock, a log capture of module "contacts", the signatures the
// manager handed to the account layer, and helpers that run protoc and
// python3 as independent codecs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/record.h"
#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/storage/local_storage_test_support.h"

namespace zindrok::contacts {

// The manager's maps, for the tests of this folder.
struct ContactManagerTestPeer {
    static void addUser(ContactManager& manager, const std::string& accountId, Contact user) {
        pr::scoped_lock guard(manager.mutex_);
        manager.usersByAccountId_.emplace(accountId, user);
    }
    static ContactMap book(ContactManager& manager) {
        pr::scoped_lock guard(manager.mutex_);
        return manager.contactsByKey_;
    }
    static ContactMap users(ContactManager& manager) {
        pr::scoped_lock guard(manager.mutex_);
        return manager.usersByAccountId_;
    }
};

}  // namespace zindrok::contacts

namespace zindrok::contacts_test {

using storage_test::readFile;
using storage_test::writeFile;

// Every record's "<level>|<text>".
class LineCapture : public log::Writer {
  public:
    LineCapture() : log::Writer("contacts_capture") {}
    bool write(const log::Record& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::string(log::levelName(record.level)) + "|" + record.text);
        return true;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    bool contains(const std::string& text) {
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// The signatures handed to storeAbookSignature, oldest first.
std::vector<std::string> storedSignatures();
void clearStoredSignatures();

// What the manager's neighbours (account_services.h) answer in these tests, and the
// cached users it saved. Set before the threads that use them start.
struct AccountSide {
    static inline std::atomic<int32_t> syncType{0};
    static inline std::atomic<bool> localAccess{true};
    // The cached users' serialised list; empty: none cached.
    static std::string cachedUsers();
    static void setCachedUsers(const std::string& bytes);
    // Every list handed to saveCachedUsers, serialised, oldest first.
    static std::vector<std::string> savedUsers();
    static inline std::shared_ptr<messaging::MessageJingleThread> processor;
    static void reset();
};

class ContactsTest : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(folder_);
        log::initialize();
        log::removeWriter("stdout");
        capture_ = new LineCapture();
        log::addWriter_(capture_, "contacts_capture");
        log::configFromString("contacts=trace,local_storage=trace");
        contacts::Contact::initialize();
        clearStoredSignatures();
        AccountSide::reset();
    }
    void TearDown() override {
        AccountSide::reset();
        contacts::Contact::shutdown();
        log::uninit();
        UserFoldersTest::TearDown();
    }

    std::string bookPath() const { return folder_ + "contacts.dat"; }
    bool logged(const std::string& text) { return capture_->contains(text); }

    LineCapture* capture_ = nullptr;  // owned by the log
};

// protoc's text form of `bytes` decoded as `type` of the session schema.
std::string protocDecode(const std::string& type, const std::string& bytes);
// Runs a python3 script (with Debian's protobuf module on its path) that
// gets `argument` as argv[1]; its standard output.
std::string runPython(const std::string& script, const std::string& argument);

}  // namespace zindrok::contacts_test
