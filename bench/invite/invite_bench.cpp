// The invitee lists of the invitation screens: both adapters over an address
// book of 10,000 contacts without the service, each with two e-mail addresses
// and a phone number. The target is under 100 ms for the two together.
#include <benchmark/benchmark.h>

#include <string>

#include "client_core/session/media_engine/invitee_adapters.h"
#include "client_core/session/xmpp/media_engine_manager.h"
#include "client_core/session/xmpp/schema/session.pb.h"

// The user-info store asks for the media-engine manager; outside a session
// there is none.
namespace zindrok::xmpp {
MediaEngineManager* MediaEngineManager::getInstance() { return nullptr; }
std::shared_ptr<messaging::MessageJingleThread> MediaEngineManager::getProcessorReceiver() {
    return nullptr;
}
}  // namespace zindrok::xmpp

namespace {

using namespace zindrok;

contacts::ContactMap makeBook(int count) {
    contacts::ContactMap book;
    for (int i = 0; i < count; ++i) {
        contacts::Contact c;
        c.setFirstName(" First" + std::to_string(i) + " ");
        c.setLastName("Last" + std::to_string(i * 7919 % 10007));
        c.addEmail("user" + std::to_string(i) + "@example.org");
        c.addEmail("user" + std::to_string(i) + ".home@mail.example.com");
        c.addPhoneNumber(contacts::PhoneNumber("1", "+1 555 " + std::to_string(1000000 + i), 2));
        c.setContactId(i);
        book.emplace(std::to_string(i), c);
    }
    return book;
}

void BM_InviteeAdapters(benchmark::State& state) {
    contacts::ContactMap book = makeBook(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xmpp::ContactsPayload phones;
        xmpp::PhoneInviteeContactListAdapter phoneAdapter(&phones, nullptr);
        phoneAdapter.adapt(book);
        contacts::SelectableContactList emails;
        xmpp::EmailInviteeContactListAdapter emailAdapter(&emails, nullptr);
        emailAdapter.adapt(book);
        if (phoneAdapter.added() != state.range(0) || emailAdapter.added() != 2 * state.range(0)) {
            state.SkipWithError("the adapters dropped contacts");
            return;
        }
        benchmark::DoNotOptimize(phones);
        benchmark::DoNotOptimize(emails);
    }
}
BENCHMARK(BM_InviteeAdapters)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
