#include "client_core/session/xmpp/handlers/alert_manager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zindrok::xmpp {
namespace {

std::shared_ptr<VembaAlert> alert(int32_t kind, int32_t severity, const std::string& title) {
    return std::make_shared<VembaAlert>(kind, title, "msg " + title, severity);
}

// The titles fill() hands out, in order.
std::vector<std::string> titles(AlertManager& m, int requestType) {
    AlertList list;
    const int n = m.fill(requestType, &list);
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.text_4());
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

using Titles = std::vector<std::string>;

TEST(AlertManager, FillsInKindThenInsertionOrderWithEveryField) {
    AlertManager m;
    EXPECT_EQ(titles(m, 1), Titles{});
    m.addAlert(nullptr);
    m.addAlert(alert(2, 4, "b1"));
    m.addAlert(alert(1, 8, "a"));
    m.addAlert(alert(2, 5, "b2"));
    AlertList list;
    ASSERT_EQ(m.fill(1, &list), 3);
    EXPECT_EQ(list[0].text_4(), "a");
    EXPECT_EQ(list[1].text_4(), "b1");
    EXPECT_EQ(list[1].alert_number(), 2);
    EXPECT_EQ(list[1].alert_type(), OperationalAlert::ALERT_TYPE_4);
    EXPECT_EQ(list[1].text_2(), "msg b1");
    // 5 is no value of the record's enumeration: sent as 0, not as an invalid value.
    EXPECT_TRUE(list[2].has_alert_type());
    EXPECT_EQ(list[2].alert_type(), OperationalAlert::ALERT_TYPE_0);
    EXPECT_EQ(m.fill(1, nullptr), 0);
}

TEST(AlertManager, OnlyOneKindOneAlertIsKept) {
    AlertManager m;
    m.addAlert(alert(1, 8, "old"));
    m.addAlert(alert(1, 8, "new"));
    EXPECT_EQ(titles(m, 0), Titles{"new"});
}

TEST(AlertManager, RemovesOnlySignUpSeveritiesOfServerAlerts) {
    AlertManager m;
    for (int sev : {1, 2, 4, 6, 8, 10, 16, 32, 64, 3})
        m.addAlert(alert(2, sev, "s" + std::to_string(sev)));
    m.addAlert(alert(3, 4, "other kind"));
    m.removeServerValidationAndRegistration();
    EXPECT_EQ(titles(m, 0), (Titles{"s16", "s32", "s64", "s3", "other kind"}));
    m.removeAlerts(2);
    m.addAlert(alert(2, 4, "x"));
    m.addAlert(alert(2, 16, "y"));
    EXPECT_EQ(titles(m, 0), (Titles{"x", "y", "other kind"}));
}

TEST(AlertManager, MarkingShownAlertsHidesThemFromRequestTypeOne) {
    AlertManager m;
    m.addAlert(alert(2, 8, "first"));
    m.addAlert(alert(2, 8, "second"));
    m.addAlert(alert(2, 16, "third"));

    AlertList shown;
    shown.Add()->set_alert_type(OperationalAlert::ALERT_TYPE_8);
    shown.Add()->set_alert_type(OperationalAlert::ALERT_TYPE_32);  // matches nothing
    EXPECT_EQ(m.markAsDisplayed(&shown), 0);
    EXPECT_EQ(titles(m, 1), (Titles{"second", "third"}));
    EXPECT_EQ(titles(m, 0), (Titles{"first", "second", "third"}));

    // Showing the second one too marks it rather than the first again.
    m.markAsDisplayed(&shown);
    EXPECT_EQ(titles(m, 1), (Titles{"third"}));
    EXPECT_EQ(m.markAsDisplayed(nullptr), 0);
}

TEST(AlertManager, SharedInstanceServesSeveralThreads) {
    AlertManager* m = AlertManager::getInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            AlertManager* self = AlertManager::getInstance();
            for (int i = 0; i < 200; ++i) {
                self->addAlert(alert(2 + t, 16, "t"));
                AlertList list;
                self->fill(1, &list);
                self->markAsDisplayed(&list);
                self->removeServerValidationAndRegistration();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(m->size(), 800u);
    AlertManager::deleteInstance();
    EXPECT_EQ(AlertManager::getInstance()->size(), 0u);
    AlertManager::deleteInstance();
}

}  // namespace
}  // namespace zindrok::xmpp
