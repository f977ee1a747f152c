#include "client_app/desktop/ui/kit/vq_dialog.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QStackedLayout>

#include "client_app/desktop/ui/kit/vq_confirm_page.h"

namespace vemba_qt {

namespace {

constexpr int kOverlayIndex = 0;
constexpr int kContentIndex = 1;

}  // namespace

VQDialog::VQDialog(QWidget* overlay_host, QWidget* parent) : QDialog(parent) {
    if (overlay_host == nullptr) {
        overlay_host_ = new QWidget(this);
        confirm_page_ = new VQConfirmPage(80, 80, 80, 200, this);
        content_widget_ = new QWidget(this);
        content_widget_->setAutoFillBackground(true);
        stacked_layout_ = new QStackedLayout(overlay_host_);
        stacked_layout_->setStackingMode(QStackedLayout::StackAll);
        stacked_layout_->setSpacing(0);
        stacked_layout_->setContentsMargins(0, 0, 0, 0);
        stacked_layout_->addWidget(confirm_page_);
        stacked_layout_->addWidget(content_widget_);
        stacked_layout_->setCurrentIndex(kContentIndex);
    } else {
        overlay_host_ = overlay_host;
        stacked_layout_ = static_cast<QStackedLayout*>(overlay_host->layout());
        confirm_page_ = static_cast<VQConfirmPage*>(stacked_layout_->widget(kOverlayIndex));
        content_widget_ = stacked_layout_->widget(kContentIndex);
    }
    main_layout_ = new QVBoxLayout(this);
    main_layout_->setContentsMargins(0, 0, 0, 0);
    main_layout_->setSpacing(0);
}

void VQDialog::show_overlay(QWidget* widget, bool replaceable) {
    confirm_page_->show_widget(widget, replaceable);
    stacked_layout_->setCurrentIndex(kOverlayIndex);
}

int VQDialog::hide_overlay() {
    const int result = confirm_page_->hide_current_widget();
    if (result == 0) {
        stacked_layout_->setCurrentIndex(kContentIndex);
    }
    return result;
}

int VQDialog::hide_overlay_widget(QWidget* widget) {
    const int result = confirm_page_->hide_widget(widget);
    if (confirm_page_->current_widget() == nullptr) {
        stacked_layout_->setCurrentIndex(kContentIndex);
    }
    return result;
}

void VQDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool answer = key == Qt::Key_Return || key == Qt::Key_Enter;
    if ((!answer && key != Qt::Key_Escape) ||
        (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    QWidget* focused = focusWidget();
    QWidget* shown = confirm_page_->current_widget();
    if (shown != nullptr) {
        event->accept();
        // Unless the key comes from the dialog itself, which let it pass
        // (and comes back here if the dialog lets the copy pass too).
        if (!forwarding_ && focused != shown && !shown->isAncestorOf(focused)) {
            forwarding_ = true;
            QKeyEvent copy(event->type(), key, event->modifiers(), event->text());
            QCoreApplication::sendEvent(shown, &copy);
            forwarding_ = false;
        }
        return;
    }
    auto* button = qobject_cast<QAbstractButton*>(focused);
    if (answer && button != nullptr && button->isVisible() && button->isEnabled()) {
        event->accept();
        button->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void VQDialog::attach_host(QBoxLayout* layout, int stretch) {
    host_layout_ = layout;
    layout->addWidget(overlay_host_, stretch);
}

void VQDialog::detach_host() {
    if (host_layout_ != nullptr) {
        host_layout_->removeWidget(overlay_host_);
    }
}

}  // namespace vemba_qt
