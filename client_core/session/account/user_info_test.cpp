#include "client_core/session/account/user_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "client_core/session/account/account_test_support.h"
#include "tests/standins/account_standins.h"

namespace zindrok::xmpp {
namespace {

using account_test::AccountTest;
using account_test::readFile;
using account_test::StandIns;
using account_test::writeFile;
namespace fs = std::filesystem;

using UserInfoTest = AccountTest;

bool isUuid(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{32}")); }

TEST_F(UserInfoTest, FirstStartGeneratesCredentialsAndWritesNothing) {
    UserInfo info;
    info.load();
    EXPECT_TRUE(isUuid(info.getDeviceUsername())) << info.getDeviceUsername();
    EXPECT_TRUE(isUuid(info.getPassword()));
    EXPECT_NE(info.getDeviceUsername(), info.getPassword());
    EXPECT_FALSE(info.isProvisioned());
    EXPECT_FALSE(info.isRegistered());
    EXPECT_EQ(info.getAbookSignatureVersion(), "1.0");
    EXPECT_EQ(info.getIsoCountryCode(), "us");
    EXPECT_EQ(info.getCountryCode(), "1");
    EXPECT_EQ(info.getCountryId(), "1");
    EXPECT_EQ(info.getCountryCodeName(), "United States");
    EXPECT_EQ(info.getAddressBookSyncType(), 1);
    EXPECT_TRUE(info.isAddressBookCloudStorageAllowed());
    EXPECT_EQ(info.getDeviceTokenType(), -1);
    EXPECT_EQ(info.getResource(), "mobile");
    EXPECT_EQ(info.getJabberServer(), "xmpp.vemba.net");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(logged("INFO|jingle|UserInfo:load: generated username = [" +
                       info.getDeviceUsername() + "]."));
}

TEST_F(UserInfoTest, GoldenFileBytes) {
    auto config = installConfig();
    config->set("userinfo.username", "u1");
    config->set("userinfo.password", "p<&>'\"w");
    UserInfo info;
    info.load();
    info.save();
    info.setFirstName("Ann");
    info.setLastName("O'Neil & \"Co\"");
    info.setEmail("ann@example.org");
    info.setCountryCode("++44");
    info.setIsoCountryCode("gb");
    info.setCountryCodeName("United Kingdom");
    info.setCountryId("227");
    info.setPhoneNumber("7700 900123");
    info.savePersonalInfo();
    info.setRegistered(true);
    EXPECT_TRUE(info.setDeviceToken("tok", 2));
    info.save();  // stored again: replaced in place
    EXPECT_EQ(readFile(file()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<username>u1</username>"
              "<password>p&lt;&amp;&gt;&apos;&quot;w</password>"
              "<version>1.6.14117</version>"
              "<lastname>O&apos;Neil &amp; &quot;Co&quot;</lastname>"
              "<firstname>Ann</firstname>"
              "<email>ann@example.org</email>"
              "<countrycode>+44</countrycode>"
              "<isocountrycode>gb</isocountrycode>"
              "<countrycodename>United Kingdom</countrycodename>"
              "<countryid>227</countryid>"
              "<phonenumber>7700 900123</phonenumber>"
              "<locale/>"
              "<addressbookstore>true</addressbookstore>"
              "<registered>true</registered>"
              "<submitregistration>false</submitregistration>"
              "<validationcode/>"
              "<devicetoken>tok</devicetoken>"
              "<devicetokentype>2</devicetokentype>");

    // A restart reads it all back.
    util::GlobalConfig::deleteInstance();
    UserInfo again;
    again.load();
    EXPECT_EQ(again.getDeviceUsername(), "u1");
    EXPECT_EQ(again.getPassword(), "p<&>'\"w");
    EXPECT_TRUE(again.isProvisioned());
    EXPECT_TRUE(again.isRegistered());
    EXPECT_EQ(again.getLastName(), "O'Neil & \"Co\"");
    EXPECT_EQ(again.getCountryCode(), "+44");
    EXPECT_EQ(again.getCountryId(), "227");
    int32_t type = 0;
    EXPECT_EQ(again.getDeviceToken(&type), "tok");
    EXPECT_EQ(type, 2);
}

TEST_F(UserInfoTest, SavePersonalInfoRemovesOnlyTheFirstPlus) {
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {{"+44", "44"}, {"++44", "+44"}, {"44", "44"}, {"4+4", "44"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        UserInfo info;
        info.load();
        info.setCountryCode(c.given);
        info.savePersonalInfo();
        EXPECT_EQ(info.getCountryCode(), c.stored);
        EXPECT_NE(readFile(file()).find(std::string("<countrycode") +
                                        (*c.stored ? std::string(">") + c.stored + "</countrycode>"
                                                   : std::string("/>"))),
                  std::string::npos);
    }
}

TEST_F(UserInfoTest, PasswordWithoutUserName) {
    writeFile(file(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<password>pw</password>");
    UserInfo info;
    info.load();
    EXPECT_TRUE(isUuid(info.getDeviceUsername()));
    EXPECT_EQ(info.getPassword(), "pw");
    EXPECT_TRUE(info.isProvisioned());
}

TEST_F(UserInfoTest, PasswordNeverLogged) {
    writeFile(file(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<username>me</username><password>s3cret-pw</password>");
    UserInfo info;
    info.load();
    info.save();
    EXPECT_TRUE(logged("DEBUG|jingle|UserInfo::load: password ********"));
    EXPECT_FALSE(loggedContaining("s3cret-pw"));
}

TEST_F(UserInfoTest, DisplayNameAndPhoneNumbers) {
    struct Case {
        const char *first, *last, *code, *phone, *email;
        const char *display, *full, *normalized;
    } cases[] = {
        {"Ann", "", "1", "", "", "Ann", "", ""},
        {"", "Lee", "1", "", "", " Lee", "", ""},
        {"Ann", "Lee", "1", "", "", "Ann Lee", "", ""},
        {"", "", "44", "(20) 7946-0958", "", "+44 (20) 7946-0958", "+44 (20) 7946-0958",
         "+442079460958"},
        {"", "", "1", "", "a@b.c", "a@b.c", "", ""},
        {"", "", "1", "", "", "", "", ""},
    };
    UserInfo info;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        info.setFirstName(c.first);
        info.setLastName(c.last);
        info.setCountryCode(c.code);
        info.setPhoneNumber(c.phone);
        info.setEmail(c.email);
        EXPECT_EQ(info.getDisplayName(), c.display);
        EXPECT_EQ(info.getFullPhoneNumber(), c.full);
        EXPECT_EQ(info.getNormalizedPhoneNumber(), c.normalized);
    }
}

TEST_F(UserInfoTest, DeviceTokenOfOwnPushRefusedOverAnother) {
    UserInfo info;
    info.load();
    EXPECT_TRUE(info.setDeviceToken("own", 0));  // nothing held yet
    EXPECT_EQ(info.getDeviceTokenType(), 0);
    EXPECT_NE(readFile(file()).find("<devicetokentype>0</devicetokentype>"), std::string::npos);
    EXPECT_TRUE(info.setDeviceToken("native", 2));
    EXPECT_FALSE(info.setDeviceToken("own2", 0));
    EXPECT_TRUE(
        logged("ERROR|jingle|Already has a non-vemba token, refuse to set to vemba "
               "device token"));
    int32_t type = -5;
    EXPECT_EQ(info.getDeviceToken(&type), "native");
    EXPECT_EQ(type, 2);
    EXPECT_NE(readFile(file()).find("<devicetoken>native</devicetoken>"), std::string::npos);
    EXPECT_TRUE(info.setDeviceToken("native2", 3));  // other systems may replace it
}

TEST_F(UserInfoTest, RegisteredFlagKeys) {
    UserInfo info;
    info.load();
    info.setSubmitRegistration();
    info.setValidationCode("1234");
    info.setRegistered(false);
    std::string text = readFile(file());
    EXPECT_NE(text.find("<validationcode>1234</validationcode><registered>false</registered>"),
              std::string::npos);
    EXPECT_TRUE(info.isSubmitRegistration());
    info.setRegistered(true);
    EXPECT_FALSE(info.isSubmitRegistration());
    EXPECT_EQ(info.getValidationCode(), "");
    text = readFile(file());
    EXPECT_NE(text.find("<submitregistration>false</submitregistration><validationcode/>"
                        "<registered>true</registered>"),
              std::string::npos)
        << text;
}

TEST_F(UserInfoTest, ConfigurationOverridesStoredValues) {
    writeFile(file(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<username>me</username><password>pw</password>"
              "<registered>false</registered><AddressBookSyncType>2</AddressBookSyncType>"
              "<validationcode>11</validationcode><addressbookaccess>1</addressbookaccess>");
    UserInfo info;
    info.load();
    EXPECT_FALSE(info.isRegistered());
    EXPECT_EQ(info.getAddressBookSyncType(), 2);
    EXPECT_TRUE(info.allowLocalAddressBookAccess());
    auto config = installConfig();
    EXPECT_EQ(info.getDeviceUsername(), "me");  // an empty backend changes nothing
    config->set("device.registered", "true");
    config->set("addressbook.synctype", "0");
    config->set("device.username", "other");
    config->set("device.password", "pw2");
    config->set("device.provisioned", "false");
    config->set("device.verification_code", "99");
    config->set("device.addressbook.allowlocalaccess", "false");
    config->set("device.addressbook.allowcloudstorage", "false");
    config->set("jabber.server", "127.0.0.1");
    config->set("jabber.domain", "vemba.test");
    EXPECT_TRUE(info.isRegistered());
    EXPECT_EQ(info.getAddressBookSyncType(), 0);
    EXPECT_EQ(info.getDeviceUsername(), "other");
    EXPECT_EQ(info.getPassword(), "pw2");
    EXPECT_FALSE(info.isProvisioned());
    EXPECT_EQ(info.getValidationCode(), "99");
    EXPECT_FALSE(info.allowLocalAddressBookAccess());
    EXPECT_FALSE(info.isAddressBookCloudStorageAllowed());
    EXPECT_EQ(info.getJabberServer(), "127.0.0.1");
    EXPECT_EQ(info.getJabberDomain(), "vemba.test");
    // The file keeps the stored values.
    info.save();
    EXPECT_NE(readFile(file()).find("<username>me</username><password>pw</password>"),
              std::string::npos);
}

TEST_F(UserInfoTest, UnreadableFlagsCountAsAbsent) {
    writeFile(file(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<registered>yes</registered><AddressBookSyncType>x</AddressBookSyncType>"
              "<addressbookstore>maybe</addressbookstore><devicetokentype></devicetokentype>");
    UserInfo info;
    info.load();
    EXPECT_FALSE(info.isRegistered());
    EXPECT_EQ(info.getAddressBookSyncType(), 1);
    EXPECT_TRUE(info.isAddressBookCloudStorageAllowed());
    EXPECT_EQ(info.getDeviceTokenType(), -1);
    EXPECT_EQ(info.getIntFromRegistry("AddressBookSyncType", 7), 7);
    EXPECT_TRUE(info.getBoolFromRegistry("registered", true));
}

TEST_F(UserInfoTest, LogReportKeys) {
    UserInfo info;
    info.load();
    EXPECT_EQ(info.getLogReportTime(), 0);
    info.setLogReportUrl("http://x/y");
    info.setLogReportFilePath("/tmp/r.zip");
    info.setLogReportTime(1767225600123);
    EXPECT_EQ(info.getLogReportUrl(), "http://x/y");
    EXPECT_EQ(info.getLogReportFilePath(), "/tmp/r.zip");
    EXPECT_EQ(info.getLogReportTime(), 1767225600123);
    info.clearLogReport();
    EXPECT_EQ(info.getLogReportTime(), 0);
    EXPECT_EQ(info.getLogReportUrl(), "");
    EXPECT_EQ(readFile(file()).find("log_report"), std::string::npos);
}

TEST_F(UserInfoTest, UpgradeSignatureAndSyncTypeAreStored) {
    UserInfo info;
    info.load();
    info.setUpgradeInfo("Please upgrade", "http://u");
    info.setAbookSignature("c2ln");
    info.setAddressBookSyncType(2);
    info.setAddressBookAccessAllowed();
    EXPECT_NE(readFile(file()).find("<UpgradeMessage>Please upgrade</UpgradeMessage>"
                                    "<UpgradeAction>http://u</UpgradeAction>"
                                    "<abook_signature_version>1.0</abook_signature_version>"
                                    "<abook_signature>c2ln</abook_signature>"
                                    "<AddressBookSyncType>2</AddressBookSyncType>"
                                    "<addressbookaccess>true</addressbookaccess>"),
              std::string::npos);
    UserInfo again;
    again.load();
    EXPECT_EQ(again.getUpgradeMessage(), "Please upgrade");
    EXPECT_EQ(again.getUpgradeAction(), "http://u");
    EXPECT_EQ(again.getAbookSignature(), "c2ln");
    EXPECT_EQ(again.getAddressBookSyncType(), 2);
    EXPECT_TRUE(again.allowLocalAddressBookAccess());
}

TEST_F(UserInfoTest, ResetForgetsTheAccount) {
    UserInfo info;
    info.load();
    info.setProvisioned(true);
    info.save();
    info.setRegistered(true);
    info.setAccountId("acc-1");
    std::string old_user = info.getDeviceUsername();
    info.reset();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_NE(info.getDeviceUsername(), old_user);
    EXPECT_FALSE(info.isProvisioned());
    EXPECT_FALSE(info.isRegistered());
    EXPECT_EQ(info.getAccountId(), "acc-1");
    EXPECT_EQ(info.getResource(), "mobile");
    info.save();
    EXPECT_TRUE(fs::exists(file()));
}

// A file that does not parse is kept aside before anything is saved: the old
// account's credentials survive the fresh ones.
TEST_F(UserInfoTest, UnreadableFileIsKeptAside) {
    const std::string broken = "<?xml version=\"1.0\"?>\n<username>old</username><password>";
    writeFile(file(), broken);
    UserInfo info;
    info.load();
    EXPECT_TRUE(isUuid(info.getDeviceUsername()));
    info.save();
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(folder_)) {
        std::string name = e.path().filename();
        if (name.rfind("userinfo.xml.unreadable-", 0) == 0) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), broken);
    EXPECT_NE(readFile(file()).find("<username>" + info.getDeviceUsername() + "</username>"),
              std::string::npos);
}

TEST_F(UserInfoTest, SingletonCreatedOnceAcrossThreads) {
    UserInfo::initialize();
    std::vector<std::thread> threads;
    std::vector<UserInfo*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = UserInfo::getInstance(); });
    }
    for (auto& t : threads) t.join();
    for (UserInfo* p : seen) EXPECT_EQ(p, seen[0]);
    UserInfo::shutdown();
    EXPECT_TRUE(logged("DEBUG|jingle|session::shutdown() calling xmpp::UserInfo::shutdown()"));
}

}  // namespace
}  // namespace zindrok::xmpp
