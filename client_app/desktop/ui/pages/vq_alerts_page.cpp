#include "client_app/desktop/ui/pages/vq_alerts_page.h"

#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

#include "client_app/desktop/ui/kit/vq_nav_bar.h"

namespace vemba_qt {

namespace {

// Quotes too: the link sits inside a quoted attribute.
QString escaped(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

}  // namespace

QString make_alert_html(const QString& text) {
    static const QString kScheme = QStringLiteral("http://");
    QString html;
    int position = 0;
    while (position < text.size()) {
        const int start = text.indexOf(kScheme, position);
        if (start < 0) break;
        int end = text.indexOf(QLatin1Char(' '), start);
        if (end < 0) end = text.size();
        const QString link = escaped(text.mid(start, end - start));
        html += escaped(text.mid(position, start - position));
        html += "<a href='" + link + "'>" + link + "</a>";
        position = end;
    }
    html += escaped(text.mid(position));
    return html;
}

VQAlertsPage::VQAlertsPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, 9, parent) {
    set_nav_bar(tr("Alerts"), tr("Settings"), QString(), false);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this, &VQAlertsPage::back_to_previous_page);
    content_panel()->setStyleSheet("background-color:white");
    layout_ = new QVBoxLayout(content_panel());
    layout_->addStretch(1);
}

void VQAlertsPage::set_alerts(
    const zindrok::vemba_pc::Repeated<zindrok::xmpp::OperationalAlert>& alerts, int key) {
    if (!alerts.empty()) {
        for (const zindrok::xmpp::OperationalAlert& given : alerts) {
            const bool known = std::any_of(alerts_.begin(), alerts_.end(), [&](const auto& stored) {
                return stored.text_2() == given.text_2();
            });
            if (known) continue;
            alerts_.push_back(given);
            alerts_.back().set_alert_number(key);
        }
    } else {
        if (alerts_.empty()) return;
        alerts_.erase(
            std::remove_if(alerts_.begin(), alerts_.end(),
                           [key](const auto& stored) { return stored.alert_number() == key; }),
            alerts_.end());
    }
    rebuild_view();
}

QString VQAlertsPage::last_alert_text() const {
    return alerts_.empty() ? QString() : QString::fromStdString(alerts_.back().text_2());
}

void VQAlertsPage::rebuild_view() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const zindrok::xmpp::OperationalAlert& alert : alerts_) {
        auto* box = new QTextBrowser(content_panel());
        box->setStyleSheet("border:1px solid gray;border-radius:6px;padding:10;");
        box->setOpenExternalLinks(true);
        box->setHtml(make_alert_html(QString::fromStdString(alert.text_2())));
        layout_->addWidget(box);
    }
    layout_->addStretch(1);
}

}  // namespace vemba_qt
