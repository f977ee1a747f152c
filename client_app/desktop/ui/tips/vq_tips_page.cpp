#include "client_app/desktop/ui/tips/vq_tips_page.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLibrary>
#include <QVBoxLayout>
#include <QVariant>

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

constexpr const char* kWebModuleName = "libvemba_tips_web.so";
constexpr const char* kWebModuleFunction = "vemba_make_tips_web_view";
using make_web_view_function = QWidget* (*)(QWidget* parent);

// The web view module's factory: beside the program, else in the install
// prefix's module folder, else where the build put it; null when none loads.
// The module stays loaded for the process.
make_web_view_function load_web_view_factory() {
    const QString program = QCoreApplication::applicationDirPath();
    const QString candidates[] = {
        program + "/" + kWebModuleName,
        QDir::cleanPath(program + "/" + VEMBA_MODULES_FROM_BIN + "/" + kWebModuleName),
        QString::fromUtf8(VEMBA_TIPS_WEB_MODULE_BUILT),
    };
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) continue;
        QLibrary module(path);
        auto factory = reinterpret_cast<make_web_view_function>(module.resolve(kWebModuleFunction));
        if (factory != nullptr) return factory;
        ZK_LOG_ERROR(win_ui, "vemba_qt::VQTipsPage: cannot load %s: %s", path.toUtf8().constData(),
                     module.errorString().toUtf8().constData());
    }
    return nullptr;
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

QWidget* VQTipsPage::web_view() {
    // Made when the tips are first shown: the web engine costs megabytes that
    // a client that never shows the tips should not carry.
    if (web_view_ != nullptr) return web_view_;
    static const make_web_view_function factory = load_web_view_factory();
    if (factory != nullptr) {
        web_view_ = factory(this);
        connect(web_view_, SIGNAL(linkClicked(QUrl)), this, SLOT(urlClicked(QUrl)));
        // Shown in place of a document that cannot be loaded.
        web_view_->setProperty(
            "error_html",
            QString(
                "<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                "<body style=\"font-family: sans-serif; margin: 12px;\"><p>%2</p></body></html>")
                .arg(tr("Tips"), tr("The tips could not be loaded. Please check your network "
                                    "connection and try again later.")
                                     .toHtmlEscaped()));
    } else {
        ZK_LOG_ERROR(win_ui,
                     "vemba_qt::VQTipsPage: no web view module (%s): the tips cannot be shown",
                     kWebModuleName);
        web_view_ = new QLabel(tr("The tips cannot be shown."), this);
    }
    content_panel()->layout()->addWidget(web_view_);
    return web_view_;
}

void VQTipsPage::load(const QUrl& url) {
    // The web view's "url" property loads the address.
    web_view()->setProperty("url", QVariant(url));
}

QUrl VQTipsPage::document_url() {
    const std::string host =
        zindrok::util::GlobalConfig::getInstance()->getString(kHostKey, kDefaultHost);
    return QUrl(QString("http://%1%2").arg(QString::fromStdString(host), kDocumentPath));
}

int VQTipsPage::handle_display_faq() {
    load(document_url());
    set_front_page(VQSlidingStackedWidget::right_to_left);
    return 0;
}

void VQTipsPage::urlClicked(const QUrl& url) {
    const QString text = url.toString();
    // A place inside a web document stays in the view; nothing else is
    // loaded in it.
    if (text.contains('#') && is_web(url)) {
        load(url);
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
