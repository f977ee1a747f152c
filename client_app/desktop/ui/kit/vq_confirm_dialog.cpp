#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/plain_text.h"
#include "client_app/desktop/ui/kit/vq_dialog.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {

const char kFrameLook[] =
    "QFrame{  border-image:url(:/images/confirm_dialog.png) 30 15 25 15 stretch;  border-top: 30px "
    "solid;  "
    "border-right: 15px solid;  border-left:  15px solid;  border-bottom:25px solid;  "
    "background-color: rgba(0, 0, "
    "0, 0);}";
const char kTitleLook[] =
    "border-image:url(:/images/confirm_dialog_bg.png) 0 0 0 0 "
    "stretch;border:0;color:white;font-size:14px;"
    "font-weight:bold;";
const char kTextLook[] =
    "border-image:url(:/images/confirm_dialog_bg.png) 0 0 0 0 "
    "stretch;border:0;color:white;font-size:12px";

// A hard black shadow two pixels above the text.
QGraphicsDropShadowEffect* hard_shadow(QObject* parent) {
    auto* shadow = new QGraphicsDropShadowEffect(parent);
    shadow->setBlurRadius(0);
    shadow->setColor(Qt::black);
    shadow->setOffset(0, -2);
    return shadow;
}

VQDialog* main_dialog_or_warn(const char* operation) {
    VQDialog* main = main_dialog_instance();
    if (main == nullptr) {
        ZK_LOG_WARN(win_ui, "%s(): no main window", operation);
    }
    return main;
}

}  // namespace

VQConfirmDialog::VQConfirmDialog(const QString& title, const QString& text,
                                 const QString& left_text, const QString& right_text,
                                 bool left_is_default)
    : QFrame(nullptr), left_is_default_(left_is_default) {
    setStyleSheet(kFrameLook);
    setFixedWidth(200);

    auto* title_label = show_as_plain_text(new QLabel(title, this));
    title_label->setStyleSheet(kTitleLook);
    title_label->setGraphicsEffect(hard_shadow(this));
    auto* text_label = show_as_plain_text(new QLabel(text, this));
    text_label->setStyleSheet(kTextLook);
    text_label->setWordWrap(true);
    text_label->setAlignment(Qt::AlignCenter);
    text_label->setGraphicsEffect(hard_shadow(this));

    auto* buttons = new QHBoxLayout;
    if (!left_text.isEmpty()) {
        QPushButton* left = create_confirm_button(this);
        left->setText(left_text);
        buttons->addWidget(left, 0);
        // The answer is delivered before the dialog leaves the overlay.
        connect(left, &QPushButton::clicked, this, &VQConfirmDialog::left_button_clicked);
        connect(left, &QPushButton::clicked, this, &VQConfirmDialog::hide);
        left_button_ = left;
    }
    if (!right_text.isEmpty()) {
        QPushButton* right = create_confirm_button(this);
        right->setText(right_text);
        buttons->addWidget(right, 0);
        connect(right, &QPushButton::clicked, this, &VQConfirmDialog::right_button_clicked);
        connect(right, &QPushButton::clicked, this, &VQConfirmDialog::hide);
        right_button_ = right;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(5, 0, 5, 2);
    column->addWidget(title_label, 0, Qt::AlignCenter);
    // The text takes the column's whole width: the height the dialog makes
    // room for is the wrapped text's height at that width.
    column->addWidget(text_label);
    if (left_button_ != nullptr || right_button_ != nullptr) {
        column->addLayout(buttons);
    } else {
        delete buttons;
    }
    ZK_LOG_DEBUG(win_ui, "%s(): create dialog, title=%s, text=%s",
                 "vemba_qt::VQConfirmDialog::VQConfirmDialog", title.toUtf8().constData(),
                 text.toUtf8().constData());
}

VQConfirmDialog::~VQConfirmDialog() {
    ZK_LOG_DEBUG(win_ui, "%s()", "vemba_qt::VQConfirmDialog::~VQConfirmDialog");
}

void VQConfirmDialog::show(bool replaceable) {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQConfirmDialog::show");
    VQDialog* main = main_dialog_or_warn("vemba_qt::VQConfirmDialog::show");
    if (main == nullptr) {
        return;
    }
    // The keys go back where they were once the dialog has gone; a dialog
    // that replaces another hands them back where that one found them.
    QWidget* focused = QApplication::focusWidget();
    auto* earlier = qobject_cast<VQConfirmDialog*>(focused);
    while (focused != nullptr && earlier == nullptr && focused->parentWidget() != nullptr &&
           !focused->isWindow()) {
        focused = focused->parentWidget();
        earlier = qobject_cast<VQConfirmDialog*>(focused);
    }
    focus_before_ = earlier != nullptr ? earlier->focus_before_
                                       : QPointer<QWidget>(QApplication::focusWidget());
    main->show_overlay(this, replaceable);
    setFocusProxy(nullptr);
    // The button that Return answers has the keys, and draws so, from the
    // start, not only once Tab reached it.
    QAbstractButton* answer = left_is_default_ ? left_button_ : right_button_;
    if (answer != nullptr) {
        answer->setFocus(Qt::OtherFocusReason);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
}

void VQConfirmDialog::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Only while the focus is still ours: the window may have moved it on.
    const QWidget* focused = QApplication::focusWidget();
    const bool ours = focused == nullptr || focused == this || isAncestorOf(focused);
    if (ours && focus_before_ != nullptr && focus_before_->isVisible())
        focus_before_->setFocus(Qt::OtherFocusReason);
}

int VQConfirmDialog::hide_all() {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQConfirmDialog::hide_all");
    VQDialog* main = main_dialog_or_warn("vemba_qt::VQConfirmDialog::hide_all");
    return main != nullptr ? main->hide_overlay() : 0;
}

bool VQConfirmDialog::close() {
    hide();
    return true;
}

void VQConfirmDialog::hide() {
    if (VQDialog* main = main_dialog_or_warn("vemba_qt::VQConfirmDialog::hide")) {
        main->hide_overlay_widget(this);
    }
}

void VQConfirmDialog::keyPressEvent(QKeyEvent* event) {
    QFrame::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // A button the user moved to with Tab answers for itself.
            auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
            if (focused != nullptr && (focused == left_button_ || focused == right_button_)) {
                focused->click();
            } else if (left_is_default_) {
                emit left_button_clicked();
                hide();
            } else {
                emit right_button_clicked();
                hide();
            }
            // Handled here: the window behind must not act on it too.
            event->accept();
            break;
        }
        case Qt::Key_Escape:
            // Escape takes the way out: the second answer (No, Cancel, Back)
            // when there is one, else the only one.
            if (right_button_ != nullptr) {
                emit right_button_clicked();
            } else {
                emit left_button_clicked();
            }
            hide();
            event->accept();
            break;
        default:
            break;
    }
}

}  // namespace vemba_qt
