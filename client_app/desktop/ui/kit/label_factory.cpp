#include "client_app/desktop/ui/kit/label_factory.h"

#include <QLabel>
#include <QObject>

#include "client_app/desktop/ui/kit/vq_label.h"

namespace vemba_qt {

QLabel* create_support_prompt_label(QWidget* parent) {
    auto* label = new QLabel(QObject::tr("Having problems? Please visit our"), parent);
    label->setStyleSheet("font-size:13px;font-weight:normal;color:gray;");
    label->setAlignment(Qt::AlignCenter);
    return label;
}

VQLabel* create_support_link_label(QWidget* parent) {
    auto* label = new VQLabel(parent);
    label->setText(QObject::tr("support center") + QChar(0x00BB));
    label->setStyleSheet("color:rgb(0, 174, 239);");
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
    label->setStyleSheet("font-size:13px;font-weight:normal;color:gray;");
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(word_wrap);
    return label;
}

}  // namespace vemba_qt
