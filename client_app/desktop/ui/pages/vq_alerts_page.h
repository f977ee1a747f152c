#pragma once

#include <QString>
#include <vector>

#include "client_app/desktop/engine/engine_messages.h"
#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QVBoxLayout;

namespace vemba_qt {

// Alert text as HTML: every "http://" link up to the next blank becomes an
// anchor. The text comes from the server, so it is escaped: it is shown,
// never taken as markup.
QString make_alert_html(const QString& text);

// Page 9: the operational alerts of the server (key 0) and of the update
// offer (key 1), one box each, their links opened by the system.
class VQAlertsPage : public VQPage {
    Q_OBJECT
  public:
    VQAlertsPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    // A non-empty list is merged under `key` (a text already stored is kept
    // once); an empty one removes the alerts stored under `key`.
    void set_alerts(const zindrok::vemba_pc::Repeated<zindrok::xmpp::OperationalAlert>& alerts,
                    int key);
    int alert_count() const { return static_cast<int>(alerts_.size()); }
    QString last_alert_text() const;

  private:
    void rebuild_view();

    std::vector<zindrok::xmpp::OperationalAlert> alerts_;
    QVBoxLayout* layout_;
};

}  // namespace vemba_qt
