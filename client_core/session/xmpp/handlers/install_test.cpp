#include "client_core/session/xmpp/handlers/install.h"

#include <gtest/gtest.h>

#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/xmpp/handlers/registration_handler.h"
#include "client_core/session/xmpp/handlers/reply_test_support.h"
#include "client_core/session/xmpp/task_base/iq_handler_manager.h"

namespace zindrok::xmpp {
namespace {

TEST(InstallAccountReplyHandlers, FillsTheManagersSlotsOnEveryClient) {
    installAccountReplyHandlers(std::make_shared<testing::RecordingEnvironment>());
    testing::ManualRunner runner;
    auto* client = new buzz::XmppClient(&runner);
    {
        IQHandlerManager manager;
        manager.createHandlers(client);
        for (auto slot : {IQHandlerManager::kRegistration, IQHandlerManager::kValidation,
                          IQHandlerManager::kContactSearch, IQHandlerManager::kAddressBookSync,
                          IQHandlerManager::kContactAddition, IQHandlerManager::kSendValidationCode,
                          IQHandlerManager::kLinkingStatus}) {
            EXPECT_NE(manager.handler(slot), nullptr) << slot;
        }
        EXPECT_NE(dynamic_cast<VembaRegistrationHandler*>(
                      manager.handler(IQHandlerManager::kRegistration)),
                  nullptr);
        EXPECT_NE(manager.handler(IQHandlerManager::kCallLog), nullptr);
        EXPECT_EQ(manager.handler(IQHandlerManager::kDynamicCfg), nullptr);
    }
    installAccountReplyHandlers(nullptr);
    IQHandlerManager manager;
    manager.createHandlers(client);
    EXPECT_EQ(manager.handler(IQHandlerManager::kRegistration), nullptr);
    manager.destroyHandlers();
}

}  // namespace
}  // namespace zindrok::xmpp
