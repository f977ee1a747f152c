// The tips page against a loopback web server (python3 -m http.server): the
// display-FAQ event fetches the document and slides the page in; links inside
// the document stay in the view, web links go to the system's browser (a
// handler spy here), other schemes are refused; "Settings" asks the core and
// does not switch by itself.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "client_app/desktop/engine/engine_test_support.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/tips/vq_tips_page.h"
#include "client_app/desktop/ui/vq_message_receiver.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

// The system browser's stand-in: records every address handed to it.
class BrowserSpy : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace vemba_qt::test {
namespace {

using Dir = VQSlidingStackedWidget::t_direction;
using zindrok::vemba_pc::VembaEngine;
using zindrok::vemba_pc::VQMessageReceiver;
using zindrok::vemba_pc::testing::Bus;
using zindrok::vemba_pc::testing::RecordingReceiver;

const char kDocument[] = R"(<html><head><title>Vemba tips</title></head><body>
<a id="inside" href="#more" style="display:block;height:40px">More below</a>
<a id="web" href="/other.html" style="display:block;height:40px">Another page</a>
<a id="script" href="ftp://127.0.0.1/x" style="display:block;height:40px">FTP</a>
<p style="height:2000px"></p><p id="more">More</p></body></html>)";

class TipsPageTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        ASSERT_TRUE(site_.isValid());
        ASSERT_TRUE(QDir(site_.path()).mkpath("windows"));
        QFile document(site_.path() + "/windows/en_US.html");
        ASSERT_TRUE(document.open(QIODevice::WriteOnly));
        document.write(kDocument);
        document.close();
        start_server();

        auto config = std::make_shared<zindrok::config::PTreeConfig>();
        config->set(VQTipsPage::kHostKey, "127.0.0.1:" + std::to_string(port_));
        zindrok::util::GlobalConfig::getInstance()->setConfig(config);
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp"})
            QDesktopServices::setUrlHandler(scheme, &browser_, "open");
        jingle_handle_ = Bus::attach(jingle_, zindrok::messaging::endpoint::kJingle);

        window_ = std::make_unique<QWidget>();
        window_->resize(400, 600);
        stack_ = new VQSlidingStackedWidget(window_.get());
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack_);
        for (int id = 0; id < VQTipsPage::kPageId; ++id)
            stack_->addWidget(new VQPage(&engine_, id, stack_));
        tips_ = new VQTipsPage(&engine_, stack_);
        stack_->addWidget(tips_);
        VQPage::set_main_stack(stack_);
        show_and_settle(window_.get());
    }
    void TearDown() override {
        VQPage::set_main_stack(nullptr);
        window_.reset();
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(scheme);
        Bus::detach(jingle_handle_);
        zindrok::util::GlobalConfig::deleteInstance();
        server_.kill();
        server_.waitForFinished();
        KitTest::TearDown();
    }
    void start_server() {
        server_.setWorkingDirectory(site_.path());
        server_.start("python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"});
        ASSERT_TRUE(server_.waitForStarted()) << "python3 did not start";
        // "Serving HTTP on 127.0.0.1 port N (...)"
        QByteArray banner;
        while (!banner.contains('\n')) {
            ASSERT_TRUE(server_.waitForReadyRead(20000)) << "no banner from http.server";
            banner += server_.readAllStandardOutput();
        }
        const QList<QByteArray> words = banner.split(' ');
        const int at = words.indexOf("port");
        ASSERT_GE(at, 0) << banner.toStdString();
        port_ = words.value(at + 1).toInt();
        ASSERT_GT(port_, 0) << banner.toStdString();
    }
    // The server's request log so far.
    QByteArray& requests() {
        server_.waitForReadyRead(0);
        log_ += server_.readAllStandardError();
        return log_;
    }
    // Shows the page as the display-FAQ event does; `loads`: whether the
    // document itself loads.
    void load_document(bool loads = true) {
        ASSERT_NE(view(), nullptr) << "the web view module did not load";
        QSignalSpy loaded(view(), &QWebView::loadFinished);
        VQMessageReceiver receiver(&engine_);
        const uint32_t ui = Bus::attach(receiver, zindrok::messaging::endpoint::kUi);
        zindrok::messaging::postMessage(
            zindrok::messaging::endpoint::kUi,
            std::make_shared<
                zindrok::xmpp::CatalogueMessage<zindrok::xmpp::event::DISPLAY_FAQ_TYPE>>(1));
        ASSERT_TRUE(loaded.wait(20000)) << "the document did not load";
        Bus::detach(ui);
        EXPECT_EQ(loaded.first().first().toBool(), loads);
        stack_->animation_group()->setCurrentTime(VQSlidingStackedWidget::kSlideMs);
        settle();
    }
    void click_link(const char* id) {
        const QWebElement link = view()->page()->mainFrame()->findFirstElement(QString("#") + id);
        ASSERT_FALSE(link.isNull()) << id;
        const QPoint at = link.geometry().center() - view()->page()->mainFrame()->scrollPosition();
        QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
    QWebView* view() { return qobject_cast<QWebView*>(tips_->web_view()); }
    QUrl document_url() const {
        return QUrl(QString("http://127.0.0.1:%1/windows/en_US.html").arg(port_));
    }

    QTemporaryDir site_;
    QProcess server_;
    QByteArray log_;
    int port_ = 0;
    BrowserSpy browser_;
    Bus bus_;
    RecordingReceiver jingle_;
    uint32_t jingle_handle_ = 0;
    VembaEngine engine_;
    std::unique_ptr<QWidget> window_;
    VQSlidingStackedWidget* stack_ = nullptr;
    VQTipsPage* tips_ = nullptr;
};

TEST_F(TipsPageTest, DisplayFaqFetchesTheDocumentAndSlidesThePageIn) {
    EXPECT_EQ(tips_->nav_bar()->title_label()->text(), "Tips");
    EXPECT_EQ(tips_->nav_bar()->nav_button()->text(), "Settings");
    load_document();
    EXPECT_TRUE(requests().contains("\"GET /windows/en_US.html HTTP/1.1\" 200"))
        << requests().toStdString();
    EXPECT_EQ(view()->url(), document_url());
    EXPECT_EQ(view()->title(), "Vemba tips");
    EXPECT_EQ(stack_->currentIndex(), VQTipsPage::kPageId);
    EXPECT_EQ(tips_->previous_page(), 0);
}

// Without a network (here: nothing listens at the address) the page says so
// in words of its own, not with the web engine's error page.
TEST_F(TipsPageTest, ADocumentThatCannotBeLoadedShowsAShortPageOfOurOwn) {
    auto config = std::make_shared<zindrok::config::PTreeConfig>();
    config->set(VQTipsPage::kHostKey, "127.0.0.1:1");
    zindrok::util::GlobalConfig::getInstance()->setConfig(config);
    load_document(false);
    const QString text = view()->page()->mainFrame()->toPlainText();
    EXPECT_EQ(view()->title(), "Tips");
    EXPECT_EQ(text.trimmed(),
              "The tips could not be loaded. Please check your network connection and try again "
              "later.");
    EXPECT_EQ(stack_->currentIndex(), VQTipsPage::kPageId);
}

TEST_F(TipsPageTest, LinksStayInsideGoToTheBrowserOrAreRefused) {
    load_document();
    struct Case {
        const char* link;
        QString view_url;     // empty: the document, unchanged
        QString browser;      // empty: the browser gets nothing
        const char* refused;  // a warning naming the refused address
        // WebKit itself keeps a web page's file: links from navigating, so
        // those reach the page as the view's delegation signal.
        bool delegated_directly = false;
    };
    const Case cases[] = {
        {"inside", document_url().toString() + "#more", "", nullptr},
        {"web", "", QString("http://127.0.0.1:%1/other.html").arg(port_), nullptr},
        {"file:///etc/hostname", "", "", "file:///etc/hostname", true},
        {"file:///etc/hostname#x", "", "", "file:///etc/hostname#x", true},
        {"script", "", "", "ftp://127.0.0.1/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        if (view()->url() != document_url()) {
            QSignalSpy loaded(view(), &QWebView::loadFinished);
            view()->load(document_url());
            ASSERT_TRUE(loaded.wait(20000));
        }
        browser_.opened.clear();
        if (c.delegated_directly) {
            emit view()->linkClicked(QUrl(c.link));
            settle();
        } else {
            click_link(c.link);
        }
        if (!c.view_url.isEmpty()) {
            wait_until([&] { return view()->url().toString() == c.view_url; });
        }
        EXPECT_EQ(view()->url().toString(),
                  c.view_url.isEmpty() ? document_url().toString() : c.view_url);
        if (c.browser.isEmpty()) {
            EXPECT_TRUE(browser_.opened.empty());
        } else {
            ASSERT_EQ(browser_.opened.size(), 1u);
            EXPECT_EQ(browser_.opened[0].toString(), c.browser);
        }
        if (c.refused != nullptr) {
            EXPECT_TRUE(logged(zindrok::log::kWarn, c.refused));
        }
        EXPECT_EQ(stack_->currentIndex(), VQTipsPage::kPageId);
    }
}

TEST_F(TipsPageTest, SettingsAsksTheCoreAndDoesNotSwitch) {
    load_document();
    QTest::mouseClick(tips_->nav_bar()->nav_button(), Qt::LeftButton);
    settle();
    std::vector<int32_t> types;
    for (const auto& message : jingle_.take(1)) types.push_back(message->type());
    EXPECT_EQ(types, std::vector<int32_t>{30057});
    EXPECT_EQ(stack_->currentIndex(), VQTipsPage::kPageId);
    EXPECT_FALSE(stack_->active());
    EXPECT_EQ(VQPage::switch_target(), -1);
}

}  // namespace
}  // namespace vemba_qt::test

#include "tips_page_test.moc"
