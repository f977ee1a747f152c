// The installer thread: it checks the signature and starts the installer off
// the GUI thread, and the result is read after finished() arrives.
#include "client_app/desktop/ui/pages/vq_installer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QtTest/QTest>
#include <filesystem>

#include "platform/codesign/codesign_test_support.h"

namespace vemba_qt {
namespace {

using vemba::codesign::test::read_file;
using vemba::codesign::test::TestSigning;

TEST(VQInstaller, StartsOnlyWhatVerifiesUnlessTheCheckIsSkippedAndIsReusable) {
    int argc = 1;
    char name[] = "vq_installer_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    char pattern[] = "/tmp/vemba-installer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    TestSigning signing(dir + "/pki");

    VQInstaller installer;
    installer.set_trusted_root(signing.root_pem());
    struct Case {
        const char* signer;
        const char* version;
        bool skip_check;
        int result;
        const char* signed_version;
    };
    const Case cases[] = {
        {"other", "9.0.0", false, VQInstaller::kNotVerified, ""},
        {"mirelta", "9.0.0", false, 33, "9.0.0"},
        {"mirelta", "1.0.0", false, VQInstaller::kNotNewer, "1.0.0"},
        {"other", "9.0.0", true, 33, ""},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.signer) + "-" + c.version + (c.skip_check ? "-unchecked" : "");
        SCOPED_TRACE(name);
        const std::string folder = dir + "/" + name;
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/installer.sh";
        signing.sign(c.signer, TestSigning::marker_script(), path, c.version);
        // As the settings tab takes it: queued onto this thread.
        bool finished = false;
        QObject receiver;
        QObject::connect(
            &installer, &QThread::finished, &receiver, [&] { finished = true; },
            Qt::QueuedConnection);
        installer.start_install(QString::fromStdString(path), c.skip_check);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
        EXPECT_EQ(installer.launch_result(), c.result);
        EXPECT_EQ(installer.signed_version(), c.signed_version);
        if (c.result == 33) {
            // The launched installer writes it in a process of its own.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return !read_file(folder + "/marker").empty(); }, 60000));
            EXPECT_EQ(read_file(folder + "/marker"), "update");
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder + "/marker"));
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vemba_qt
