#include "client_app/desktop/ui/kit/vq_skinned_dialog.h"

#include <QMoveEvent>
#include <QResizeEvent>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/kit/screen_geometry.h"
#include "client_app/desktop/ui/kit/vq_iphone_skin_impl.h"
#include "client_app/desktop/ui/kit/vq_skin_impl.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;

VQSkinnedDialog::VQSkinnedDialog(int skin_id, QWidget* overlay_host, QWidget* parent)
    : VQDialog(overlay_host, parent) {
    set_skin(skin_id, false);
    skin_->init_window();
    if (!skin_->rotated()) place_initially();
}

VQSkinnedDialog::~VQSkinnedDialog() {
    // The skin's widgets sit in this window's layout: they go before the
    // window deletes its children.
    if (skin_) skin_->detach();
    skin_.reset();
}

QString VQSkinnedDialog::skin_name(int skin_id) {
    switch (skin_id) {
        case kStandardSkin:
            return tr("Standard Windows");
        case kPhoneSkin:
            return tr("Phone");
        case 2:
            return tr("Gray");
        default:
            return QString();
    }
}

void VQSkinnedDialog::set_skin(int skin_id, bool rotated) {
    if (skin_id != kStandardSkin && skin_id != kPhoneSkin) {
        // Only a hand-edited settings file gets here; the window needs a skin.
        ZK_LOG_WARN(win_ui, "%s: no skin %d; the phone skin is used",
                    "vemba_qt::VQSkinnedDialog::set_skin", skin_id);
        skin_id = kPhoneSkin;
    }
    const int width = this->width();
    const int height = this->height();
    const bool was_rotated = skin_ ? skin_->rotated() : rotated;
    skin_id_ = skin_id;
    if (skin_) {
        skin_->detach();
        disconnect(this, nullptr, skin_.get(), nullptr);
        skin_.reset();
    }
    if (skin_id == kStandardSkin) {
        skin_ = std::make_unique<VQSkinImpl>(this);
    } else if (!rotated) {
        skin_ = std::make_unique<VQIPhoneSkinImpl>(this);
    } else {
        skin_ = std::make_unique<VQRotatedIPhoneSkinImpl>(this);
    }
    skin_->apply_size_limits();
    if (was_rotated != rotated) {
        skin_->turn_size_limits(rotated);
        resize(height, width);
        skin_->fit_to_screen(rotated);
    }
}

void VQSkinnedDialog::place_initially() {
    const VQScreens screens = current_screens();
    const int screen_width = screens.primary.width();
    const int screen_height = screens.primary.height();
    const QSize base = skin_->base_size();
    const double ratio = static_cast<double>(base.width()) / base.height();

    int h = screen_height * 2 / 3;
    if (h < 678) h = 678;
    const int ceiling = static_cast<int>(screen_height * 0.9);
    if (h > ceiling) h = ceiling;
    int w = static_cast<int>(ratio * h);
    int x = (screen_width - w) / 2;
    int y = (screen_height - h) / 2 - 30;

    DesktopConfig& config = DesktopConfig::instance();
    if (config.get_screen_height(screen_height) == screen_height) {
        QSize stored = config.get_window_size(w, h);
        const QPoint position = config.get_window_position(x, y);
        if (skin_id_ == kPhoneSkin) stored.setWidth(static_cast<int>(stored.height() * ratio));
        // A size the skin does not allow (another skin's, or one edited by
        // hand) would come out squeezed between the limits: the default
        // size is taken instead.
        const QSize least = minimumSize(), most = maximumSize();
        if (stored.width() >= least.width() && stored.height() >= least.height() &&
            stored.width() <= most.width() && stored.height() <= most.height()) {
            w = stored.width();
            h = stored.height();
        } else {
            ZK_LOG_INFO(win_ui, "%s: stored size %dx%d is outside %dx%d..%dx%d; %dx%d is used",
                        "vemba_qt::VQSkinnedDialog::place_initially", stored.width(),
                        stored.height(), least.width(), least.height(), most.width(), most.height(),
                        w, h);
        }
        x = position.x();
        y = position.y();
    }
    resize(w, h);
    move(x, y);
    // The window's limits may have changed what it took.
    const QRect held = held_within_desktop(QRect(pos(), size()), screens.desktop.size());
    resize(held.size());
    move(held.topLeft());
    config.set_screen_height(screen_height);
    config.set_window_position(pos().x(), pos().y());
    config.set_window_size(width(), height());
}

void VQSkinnedDialog::showEvent(QShowEvent* event) {
    if (!skin_ || !skin_->show_event(event)) VQDialog::showEvent(event);
}

void VQSkinnedDialog::paintEvent(QPaintEvent* event) {
    if (!skin_ || !skin_->paint_event(event)) VQDialog::paintEvent(event);
}

void VQSkinnedDialog::resizeEvent(QResizeEvent* event) {
    if (skin_) {
        const QSize size = event->size();
        // Stored in portrait order, so a turned window reopens upright.
        if (skin_->rotated()) {
            DesktopConfig::instance().set_window_size(size.height(), size.width());
        } else {
            DesktopConfig::instance().set_window_size(size.width(), size.height());
        }
    }
    if (!skin_ || !skin_->resize_event(event)) VQDialog::resizeEvent(event);
}

// The frame position, as place_initially() reads it back: the window does not
// creep by its title bar's height from one start to the next.
void VQSkinnedDialog::moveEvent(QMoveEvent* event) {
    DesktopConfig::instance().set_window_position(pos().x(), pos().y());
    VQDialog::moveEvent(event);
}

void VQSkinnedDialog::changeEvent(QEvent* event) {
    if (!skin_ || !skin_->change_event(event)) VQDialog::changeEvent(event);
}

void VQSkinnedDialog::mousePressEvent(QMouseEvent* event) {
    if (!skin_ || !skin_->mouse_press_event(event)) VQDialog::mousePressEvent(event);
}

void VQSkinnedDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (!skin_ || !skin_->mouse_release_event(event)) VQDialog::mouseReleaseEvent(event);
}

void VQSkinnedDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!skin_ || !skin_->mouse_move_event(event)) VQDialog::mouseMoveEvent(event);
}

void VQSkinnedDialog::enterEvent(QEvent* event) {
    if (!skin_ || !skin_->enter_event(event)) VQDialog::enterEvent(event);
}

void VQSkinnedDialog::leaveEvent(QEvent* event) {
    if (!skin_ || !skin_->leave_event(event)) VQDialog::leaveEvent(event);
}

}  // namespace vemba_qt
