#include "client_app/desktop/ui/kit/label_factory.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLayout>
#include <QObject>

#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

QLabel* create_support_prompt_label(QWidget* parent) {
    auto* label = new QLabel(QObject::tr("Having problems? Please visit our"), parent);
    label->setStyleSheet("font-size:13px;font-weight:normal;color:rgb(95,107,122);");
    label->setAlignment(Qt::AlignCenter);
    return label;
}

VQLabel* create_support_link_label(QWidget* parent) {
    auto* label = new VQLabel(parent);
    label->setText(QObject::tr("support center") + QChar(0x00BB));
    label->setStyleSheet("color:rgb(45, 111, 174);");
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* create_title_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet("font-size:18px;font-weight:bold;color:black");
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* create_centered_label(const QString& text, bool word_wrap, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet("font-size:13px;font-weight:normal;color:rgb(95,107,122);");
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(word_wrap);
    return label;
}

void add_white_shadow(QWidget* widget) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(0);
    shadow->setColor(Qt::white);
    shadow->setOffset(0, 1);
    widget->setGraphicsEffect(shadow);
}

QLabel* add_shadowed_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("font-size:13px;color:rgb(76, 86, 108);");
    add_white_shadow(label);
    if (parent->layout() != nullptr) {
        parent->layout()->addWidget(label);
    } else {
        ZK_LOG_WARN(win_ui, "%s: the parent has no layout; the label is left unplaced",
                    "vemba_qt::add_shadowed_label");
    }
    return label;
}

}  // namespace vemba_qt
