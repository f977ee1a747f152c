#include "client_core/session/account/address_book_loaders.h"

#include <utility>

#include "client_base/pr/thread.h"

namespace zindrok::xmpp {

bool AddressBookLoaders::start(uint64_t now_ms, bool forced, std::function<void()> load) {
    if (!forced && now_ms - lastStart_ <= throttleMs_) return false;
    lastStart_ = now_ms;
    // Those still running run on to their end, and release hands them over.
    std::erase_if(loaders_, [](const Loader& loader) {
        if (!loader.ended->load(std::memory_order_acquire)) return false;
        loader.thread->join();
        return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_shared<pr::thread>(
        [load = std::move(load), ended] {
            load();
            ended->store(true, std::memory_order_release);
        },
        nullptr);
    thread->set_priority(pr::thread::low);
    loaders_.push_back({std::move(thread), std::move(ended)});
    return true;
}

AddressBookLoaders::Threads AddressBookLoaders::release() {
    Threads threads;
    for (auto& loader : loaders_) threads.push_back(std::move(loader.thread));
    loaders_.clear();
    return threads;
}

}  // namespace zindrok::xmpp
