// Each part of the user-info store built alone over an in-memory tree: no
// file, no configuration, no singletons.
#include "client_core/session/account/user_info_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <string>
#include <utility>
#include <vector>

#include "client_base/pr/thread.h"
#include "client_core/common/messaging/messaging_test_support.h"
#include "client_core/session/account/address_book_loaders.h"

namespace zindrok::xmpp {
namespace {

using boost::property_tree::ptree;

ptree treeOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    ptree tree;
    for (const auto& [key, value] : entries) tree.push_back({key, ptree(value)});
    return tree;
}

// "key=value;" for each key in file order.
std::string textOf(const ptree& tree) {
    std::string text;
    for (const auto& [key, node] : tree) text += key + "=" + node.data() + ";";
    return text;
}

TEST(UserInfoKeysTest, ReadsFlagsAndNumbersOrFallsBack) {
    constexpr int kFallback = -1;
    struct Case {
        const char* stored;  // nullptr: absent
        int asBool;          // 1, 0 or kFallback: the default given
        int32_t asInt;       // read with default 7
        bool readsInt64;
    };
    const Case cases[] = {
        {nullptr, kFallback, 7, false},
        {"true", 1, 7, false},
        {"1", 1, 1, true},
        {"false", 0, 7, false},
        {"0", 0, 0, true},
        {"yes", kFallback, 7, false},
        {"", kFallback, 7, false},
        {"12x", kFallback, 7, false},
        {"-42", kFallback, -42, true},
        {"2147483648", kFallback, 7, true},
        {"-2147483649", kFallback, 7, true},
        {"99999999999999999999", kFallback, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        ptree tree = c.stored ? treeOf({{"k", c.stored}}) : ptree();
        const UserInfoKeys keys(&tree);
        for (bool def : {true, false}) {
            EXPECT_EQ(keys.getBool("k", def), c.asBool == kFallback ? def : c.asBool == 1);
        }
        EXPECT_EQ(keys.getInt("k", 7), c.asInt);
        int64_t value = 0;
        EXPECT_EQ(keys.readInt64("k", &value), c.readsInt64);
    }
}

TEST(UserInfoKeysTest, WritesReplaceInPlaceAndWithoutATreeNothingHappens) {
    ptree tree = treeOf({{"a", "1"}, {"b", "2"}});
    UserInfoKeys keys(&tree);
    keys.putString("a", "x");
    keys.putBool("c", false);
    keys.erase("b");
    EXPECT_EQ(textOf(tree), "a=x;c=false;");

    UserInfoKeys none(nullptr);
    none.putString("a", "x");
    none.erase("a");
    EXPECT_EQ(none.getString("a"), "");
    EXPECT_TRUE(none.getBool("a", true));
    EXPECT_EQ(none.getInt("a", 3), 3);
}

TEST(UserInfoCredentialsTest, GeneratesOnlyWhatTheFileLacks) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> stored;
        const char* username;
        const char* password;
        bool provisioned;
        bool generated;
    };
    const Case cases[] = {
        {"first start", {}, "gen:userinfo.username", "gen:userinfo.password", false, true},
        {"password only", {{"password", "pw"}}, "gen:userinfo.username", "pw", true, true},
        {"name only", {{"username", "me"}}, "me", "", false, false},
        {"both", {{"username", "me"}, {"password", "pw"}}, "me", "pw", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ptree tree = treeOf(c.stored);
        UserCredentials credentials;
        credentials.load(UserInfoKeys(&tree));
        EXPECT_EQ(
            credentials.generateMissing([](const char* key) { return std::string("gen:") + key; }),
            c.generated);
        EXPECT_EQ(credentials.username(), c.username);
        EXPECT_EQ(credentials.password(), c.password);
        EXPECT_EQ(credentials.provisioned(), c.provisioned);
        EXPECT_EQ(textOf(tree), textOf(treeOf(c.stored)));  // nothing written
    }
    ptree tree;
    UserInfoKeys keys(&tree);
    UserCredentials credentials;
    credentials.generateMissing([](const char*) { return std::string("g"); });
    credentials.store(keys, "1.2.3");
    EXPECT_EQ(textOf(tree), "username=g;password=g;version=1.2.3;");
}

TEST(UserInfoPersonalInfoTest, CountryDefaultsStoringAndNames) {
    const UserPersonalInfo::CountryDefaults defaults{"49", "de", "Germany", "81"};
    ptree empty;
    UserPersonalInfo fresh;
    fresh.load(UserInfoKeys(&empty), defaults);
    EXPECT_EQ(fresh.countryCode(), "49");
    EXPECT_EQ(fresh.isoCountryCode(), "de");
    EXPECT_EQ(fresh.countryCodeName(), "Germany");
    EXPECT_EQ(fresh.countryId(), "81");

    ptree tree = treeOf({{"countrycode", "44"}, {"phonenumber", "7700"}, {"email", "e@x"}});
    UserPersonalInfo info;
    info.load(UserInfoKeys(&tree), defaults);
    EXPECT_EQ(info.countryCode(), "44");
    EXPECT_EQ(info.isoCountryCode(), "de");

    struct Case {
        const char* first;
        const char* last;
        const char* phone;
        const char* display;
        const char* normalized;
    };
    const Case cases[] = {
        {"Ann", "Lee", "7700 900-1", "Ann Lee", "+4477009001"},
        {"", "Lee", "7700", " Lee", "+447700"},
        {"", "", "(7700) 9", "+44 (7700) 9", "+4477009"},
        {"", "", "", "e@x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        info.setFirstName(c.first);
        info.setLastName(c.last);
        info.setPhoneNumber(c.phone);
        EXPECT_EQ(info.displayName(), c.display);
        EXPECT_EQ(info.normalizedPhoneNumber(), c.normalized);
    }

    ptree stored;
    UserInfoKeys keys(&stored);
    info.setCountryCode("++1");
    info.setAccountId("acct");  // memory only
    info.store(keys);
    EXPECT_EQ(info.countryCode(), "+1");
    EXPECT_EQ(textOf(stored),
              "lastname=;firstname=;email=e@x;countrycode=+1;isocountrycode=de;"
              "countrycodename=Germany;countryid=81;phonenumber=;locale=;");
}

TEST(UserInfoRegistrationTest, RegisteringEndsTheSubmittedRequest) {
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered);
        ptree tree;
        UserInfoKeys keys(&tree);
        UserRegistration registration;
        registration.setSubmitted(keys);
        registration.setValidationCode(keys, "1234");
        registration.setRegistered(keys, registered);
        EXPECT_EQ(registration.registered(), registered);
        EXPECT_EQ(registration.submitted(), !registered);
        EXPECT_EQ(registration.validationCode(), registered ? "" : "1234");
        UserRegistration reloaded;
        reloaded.load(keys);
        EXPECT_EQ(reloaded.registered(), registered);
        EXPECT_EQ(reloaded.submitted(), !registered);
        EXPECT_EQ(reloaded.validationCode(), registered ? "" : "1234");
    }
    UserRegistration fresh;
    EXPECT_TRUE(fresh.notDeferred());
    EXPECT_FALSE(fresh.sent());
}

TEST(UserInfoAddressBookSettingsTest, DefaultsAndStoredValues) {
    ptree empty;
    UserAddressBookSettings settings;
    settings.load(UserInfoKeys(&empty));
    EXPECT_EQ(settings.signatureVersion(), "1.0");
    EXPECT_EQ(settings.syncType(), 1);
    EXPECT_TRUE(settings.cloudStorageAllowed());
    EXPECT_FALSE(settings.accessAllowed());

    ptree tree = treeOf({{"AddressBookSyncType", "x"}, {"addressbookstore", "0"}});
    UserInfoKeys keys(&tree);
    settings.load(keys);
    EXPECT_EQ(settings.syncType(), 1);  // unreadable: the default stays
    EXPECT_FALSE(settings.cloudStorageAllowed());
    settings.setAccessAllowed(keys);
    settings.setSyncType(keys, 3);
    settings.setSignature(keys, "sig");
    settings.setCloudStorageAllowed(true);
    settings.storeCloudStorage(keys);
    EXPECT_EQ(textOf(tree),
              "AddressBookSyncType=3;addressbookstore=true;addressbookaccess=true;"
              "abook_signature_version=1.0;abook_signature=sig;");
}

TEST(UserInfoDeviceTokenTest, OwnPushTokenRefusedOverAnother) {
    struct Case {
        int32_t held;
        int32_t offered;
        bool accepted;
    };
    const Case cases[] = {
        {-1, 0, true}, {0, 0, true}, {2, 0, false}, {1, 0, false}, {2, 1, true}, {0, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " then " << c.offered);
        ptree tree;
        UserInfoKeys keys(&tree);
        UserDeviceToken token;
        if (c.held != UserDeviceToken::kNone) {
            ASSERT_TRUE(token.set(keys, "old", c.held));
        }
        EXPECT_EQ(token.set(keys, "new", c.offered), c.accepted);
        EXPECT_EQ(token.type(), c.accepted ? c.offered : c.held);
        UserDeviceToken reloaded;
        reloaded.load(keys);
        EXPECT_EQ(reloaded.type(), token.type());
        EXPECT_EQ(reloaded.token(), token.token());
    }
}

TEST(UserInfoDeviceTokenTest, StoredTypeOutsideTheKnownOnesIsRefusedWithALogLine) {
    messaging::testing::LogCapture log;
    log::configFromString("jingle=trace");
    struct Case {
        const char* stored;  // nullptr: absent
        int32_t type;
        bool refused;
    };
    const Case cases[] = {
        {nullptr, UserDeviceToken::kNone, false},
        {"", UserDeviceToken::kNone, false},
        {"-1", -1, false},
        {"0", 0, false},
        {"3", 3, false},
        {"abc", UserDeviceToken::kNone, true},
        {"2abc", UserDeviceToken::kNone, true},
        {"4", UserDeviceToken::kNone, true},
        {"-2", UserDeviceToken::kNone, true},
        {"4294967296", UserDeviceToken::kNone, true},
        {"99999999999999999999", UserDeviceToken::kNone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        log.clear();
        ptree tree = c.stored ? treeOf({{"devicetoken", "t"}, {"devicetokentype", c.stored}})
                              : treeOf({{"devicetoken", "t"}});
        UserDeviceToken token;
        token.load(UserInfoKeys(&tree));
        EXPECT_EQ(token.type(), c.type);
        EXPECT_EQ(token.token(), "t");
        EXPECT_EQ(log.contains(std::string("WARN|jingle|Refused the stored device token type \"") +
                               (c.stored ? c.stored : "") + "\", no token type kept"),
                  c.refused);
    }
}

TEST(UserInfoNoticeAndLogReportTest, StoredUnderTheirKeys) {
    ptree tree;
    UserInfoKeys keys(&tree);
    UserUpgradeNotice notice;
    notice.set(keys, "new version", "open");
    UserUpgradeNotice reloaded;
    reloaded.load(keys);
    EXPECT_EQ(reloaded.message(), "new version");
    EXPECT_EQ(reloaded.action(), "open");

    EXPECT_EQ(UserLogReport::time(keys), 0);
    UserLogReport::setUrl(keys, "https://r");
    UserLogReport::setFilePath(keys, "/tmp/r");
    UserLogReport::setTime(keys, 1700000000123);
    EXPECT_EQ(UserLogReport::url(keys), "https://r");
    EXPECT_EQ(UserLogReport::filePath(keys), "/tmp/r");
    EXPECT_EQ(UserLogReport::time(keys), 1700000000123);
    UserLogReport::clear(keys);
    EXPECT_EQ(textOf(tree), "UpgradeMessage=new version;UpgradeAction=open;");
}

TEST(UserInfoAddressBookLoadersTest, ThrottledUnlessForcedAndAllHandedOverForJoining) {
    constexpr uint64_t kThrottle = 10000;
    AddressBookLoaders loaders(kThrottle);
    std::atomic<int> ran{0};
    auto load = [&ran] { ran.fetch_add(1); };
    struct Step {
        uint64_t now;
        bool forced;
        bool started;
    };
    const Step steps[] = {
        {kThrottle, false, false},     // no earlier start, but too early after 0
        {kThrottle + 1, false, true},  //
        {2 * kThrottle + 1, false, false}, {2 * kThrottle + 1, true, true},
        {3 * kThrottle + 2, false, true},
    };
    size_t started = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        EXPECT_EQ(loaders.start(step.now, step.forced, load), step.started);
        if (step.started) ++started;
        EXPECT_LE(loaders.count(), started);
    }
    AddressBookLoaders::Threads threads = loaders.release();
    EXPECT_EQ(loaders.count(), 0u);
    EXPECT_LE(threads.size(), started);
    for (const auto& thread : threads) {
        EXPECT_EQ(thread->get_priority(), pr::thread::low);
        EXPECT_TRUE(thread->join());
    }
    // Loaders not handed over ended and were joined by a later start.
    EXPECT_EQ(ran.load(), static_cast<int>(started));
}

}  // namespace
}  // namespace zindrok::xmpp
