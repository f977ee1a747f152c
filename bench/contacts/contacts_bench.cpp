// Loading the address book as the loader thread does: reading and parsing
// "contacts.dat", keying every contact and signing the book. The target is a
// 10,000-contact book in well under 200 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/data_folder.h"

namespace {

using namespace zindrok;

class BenchDataFolder : public driver::DataFolder {
  public:
    std::string vembaDataFolder(const std::string& suffix) const override {
        std::string folder = root + "/Vemba" + suffix;
        std::filesystem::create_directories(folder);
        return folder + "/";
    }
    std::string root;
};

// A book of `count` contacts with names, e-mails and phones, written once.
void writeBook(int count) {
    contacts::ContactList book;
    for (int i = 0; i < count; ++i) {
        contacts::Contact c;
        c.setFirstName("First" + std::to_string(i));
        c.setLastName("Last" + std::to_string(i * 7919 % 10007));
        c.addEmail("user" + std::to_string(i) + "@example.org");
        c.addPhoneNumber(contacts::PhoneNumber("1", "+1 555 " + std::to_string(1000000 + i), 2));
        if (i % 3 == 0) c.addPhoneNumber(contacts::PhoneNumber("44", std::to_string(i), 1));
        c.setContactId(i);
        book.push_back(c);
    }
    contacts::ContactStoreGeneric writer;
    writer.addContacts(book);
}

void BM_LoadAddressBook(benchmark::State& state) {
    char root[] = "/tmp/vemba_contacts_bench_XXXXXX";
    if (mkdtemp(root) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    BenchDataFolder folder;
    folder.root = root;
    driver::registerDriver(&folder);
    contacts::Contact::initialize();
    writeBook(static_cast<int>(state.range(0)));

    for (auto _ : state) {
        contacts::ContactStoreGeneric store;
        driver::registerDriver(&store);
        Singleton<contacts::ContactManager>::createLock();
        bool loaded = contacts::ContactManager::getInstance()->reloadContacts();
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        driver::unregisterDriver(&store);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));

    contacts::Contact::shutdown();
    driver::unregisterDriver(&folder);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoadAddressBook)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
