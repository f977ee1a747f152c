#include "client_app/desktop/ui/tips/vq_tips_page.h"

#include <QDesktopServices>
#include <QFrame>
#include <QVBoxLayout>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/util/global_config.h"

namespace vemba_qt {

namespace {

// The schemes a link may take out of the program: web pages and mail.
bool opens_outside(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool is_web(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

}  // namespace

VQTipsPage::VQTipsPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, kPageId, parent) {
    set_nav_bar(tr("Tips"), tr("Settings"), QString(), false);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this, &VQTipsPage::handle_back_btn);

    auto* layout = new QVBoxLayout(content_panel());
    layout->setContentsMargins(0, 0, 0, 0);

    if (engine != nullptr) engine->user.on_display_faq = [this] { return handle_display_faq(); };
}

QWebView* VQTipsPage::web_view() {
    // Made when the tips are first shown: the web engine and the graphics
    // stack it loads cost tens of megabytes that a client that never shows
    // the tips should not carry.
    if (web_view_ != nullptr) return web_view_;
    web_view_ = new QWebView(this);
    web_view_->setTextSizeMultiplier(0.9);
    web_view_->page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    content_panel()->layout()->addWidget(web_view_);
    web_view_->page()->setLinkDelegationPolicy(QWebPage::DelegateExternalLinks);
    connect(web_view_, &QWebView::linkClicked, this, &VQTipsPage::urlClicked);
    return web_view_;
}

QUrl VQTipsPage::document_url() {
    const std::string host =
        zindrok::util::GlobalConfig::getInstance()->getString(kHostKey, kDefaultHost);
    return QUrl(QString("http://%1%2").arg(QString::fromStdString(host), kDocumentPath));
}

int VQTipsPage::handle_display_faq() {
    web_view()->load(document_url());
    set_front_page(VQSlidingStackedWidget::right_to_left);
    return 0;
}

void VQTipsPage::urlClicked(const QUrl& url) {
    const QString text = url.toString();
    // A place inside a web document stays in the view; nothing else is
    // loaded in it.
    if (text.contains('#') && is_web(url)) {
        web_view()->load(url);
        return;
    }
    if (!opens_outside(url)) {
        ZK_LOG_WARN(win_ui, "%s: a link to %s is not opened (only web and mail links are)",
                    "vemba_qt::VQTipsPage::urlClicked", text.toUtf8().constData());
        return;
    }
    QDesktopServices::openUrl(url);
}

void VQTipsPage::handle_back_btn() {
    if (engine() != nullptr) engine()->user.display_settings();
}

}  // namespace vemba_qt
