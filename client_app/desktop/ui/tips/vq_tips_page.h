#pragma once

#include <QUrl>

#include "client_app/desktop/ui/framework/vq_page.h"

namespace vemba_qt {

// Page 7: the service's help and tips document in an embedded web view,
// reached from the settings tab. Its "Settings" button asks the core for the
// settings; the core's answer changes the page.
class VQTipsPage : public VQPage {
    Q_OBJECT
  public:
    static constexpr int kPageId = 7;
    // Configuration key of the tips web host ("host" or "host:port").
    static constexpr const char* kHostKey = "tips_host";
    static constexpr const char* kDefaultHost = "www.vemba.net";
    static constexpr const char* kDocumentPath = "/windows/en_US.html";

    VQTipsPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    // The tips document's address on the configured host.
    static QUrl document_url();
    // The embedded web view (a QWebView), made on first use; a text in its
    // place when the web view module cannot be loaded.
    QWidget* web_view();

  public slots:
    // The engine's display-FAQ callback: loads the document and slides the
    // page in.
    int handle_display_faq();

  private slots:
    void handle_back_btn();
    void urlClicked(const QUrl& url);

  private:
    void load(const QUrl& url);

    QWidget* web_view_ = nullptr;
};

}  // namespace vemba_qt
