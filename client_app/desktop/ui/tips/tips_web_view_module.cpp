// The tips page's web view, in a module of its own: the web engine and what it
// pulls in (some 15 MB resident) are loaded only by a client that shows the
// tips. The page loads this module by file name and finds the one function.
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

extern "C" __attribute__((visibility("default"))) QWidget* vemba_make_tips_web_view(
    QWidget* parent) {
    auto* view = new QWebView(parent);
    view->setTextSizeMultiplier(0.9);
    view->page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    // Every link reaches the page, which decides where it may go.
    view->page()->setLinkDelegationPolicy(QWebPage::DelegateExternalLinks);
    return view;
}
