// The tips page's web view, in a module of its own: the web engine and what it
// pulls in (some 15 MB resident) are loaded only by a client that shows the
// tips. The page loads this module by file name and finds the one function.
#include <QVariant>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

namespace {

// A document that cannot be loaded shows the page the view's owner put in
// the view's property "error_html", not the engine's own error page with its
// network error numbers.
class TipsWebPage : public QWebPage {
  public:
    using QWebPage::QWebPage;

    bool supportsExtension(Extension extension) const override {
        return extension == ErrorPageExtension || QWebPage::supportsExtension(extension);
    }

    bool extension(Extension extension, const ExtensionOption* option,
                   ExtensionReturn* output) override {
        if (extension != ErrorPageExtension || view() == nullptr)
            return QWebPage::extension(extension, option, output);
        const auto* error = static_cast<const ErrorPageExtensionOption*>(option);
        auto* page = static_cast<ErrorPageExtensionReturn*>(output);
        page->baseUrl = error->url;
        page->contentType = "text/html";
        page->encoding = "UTF-8";
        page->content = view()->property("error_html").toString().toUtf8();
        return true;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) QWidget* vemba_make_tips_web_view(
    QWidget* parent) {
    auto* view = new QWebView(parent);
    view->setPage(new TipsWebPage(view));
    view->setTextSizeMultiplier(0.9);
    view->page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    // Every link reaches the page, which decides where it may go.
    view->page()->setLinkDelegationPolicy(QWebPage::DelegateExternalLinks);
    return view;
}
