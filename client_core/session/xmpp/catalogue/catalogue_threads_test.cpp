#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/catalogue/media_engine_message_factory.h"

namespace zindrok::xmpp {
namespace {

using messaging::MessageFactoryRegistry;
using messaging::MessageRouter;

TEST(CatalogueThreadsTest, MessagesBuiltOnManyThreadsGetDistinctSequences) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 10000;
    MessageRouter::initialize();
    MessageFactoryRegistry::initialize();
    MessageFactoryRegistry::getInstance()->registerFactory(
        std::make_shared<MediaEngineMessageFactory>());

    std::vector<std::vector<uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            MediaEngineMessageFactory factory;
            auto* registry = MessageFactoryRegistry::getInstance();
            seen[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) {
                // Direct construction, the factory, the registry and clones.
                messaging::MsgPtr message;
                switch (i % 4) {
                    case 0:
                        message = std::make_shared<CatalogueMessage<10081>>(0);
                        break;
                    case 1:
                        message = factory.createShared(message::MAKE_CALL_TYPE);
                        break;
                    case 2:
                        message = registry->createMessage(event::CALL_RECEIVED_TYPE);
                        break;
                    default: {
                        // The clone draws a number of its own, then takes the
                        // source's.
                        CatalogueMessage<message::LOGIN_TYPE> source(0);
                        message = source.clone();
                        EXPECT_EQ(message->sequence(), source.sequence());
                        break;
                    }
                }
                seen[t].push_back(message->sequence());
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<uint64_t> all;
    for (const auto& part : seen) all.insert(all.end(), part.begin(), part.end());
    ASSERT_EQ(all.size(), size_t{kThreads} * kPerThread);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "no number twice";
    // Each clone drew one extra number, so the counter handed out a quarter more.
    EXPECT_EQ(MessageRouter::nextSequence(), size_t{kThreads} * kPerThread * 5 / 4 + 1);

    MessageFactoryRegistry::getInstance()->unregisterFactory(1);
    MessageFactoryRegistry::shutdown();
    MessageRouter::shutdown();
}

}  // namespace
}  // namespace zindrok::xmpp
