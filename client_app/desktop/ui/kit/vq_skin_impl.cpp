#include "client_app/desktop/ui/kit/vq_skin_impl.h"

#include <QBoxLayout>
#include <cmath>

#include "client_app/desktop/ui/kit/screen_geometry.h"
#include "client_app/desktop/ui/kit/vq_skinned_dialog.h"

namespace vemba_qt {

QSize scaled_size(const QSize& size, double scale) {
    return QSize(static_cast<int>(std::floor(size.width() * scale + 0.5)),
                 static_cast<int>(std::floor(size.height() * scale + 0.5)));
}

VQSkinImpl::VQSkinImpl(VQSkinnedDialog* dialog) : QObject(nullptr), dialog_(dialog) {
    host_layout_ = dialog_->main_layout();
    dialog_->attach_host(host_layout_, 1);
}

VQSkinImpl::~VQSkinImpl() = default;

void VQSkinImpl::init_window() {
    // The close button too: without a tray it is the way to quit, and the
    // window manager offers Close (Alt+F4, its menu) only for a window that
    // asks for the button.
    dialog_->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    dialog_->resize(default_size());
}

void VQSkinImpl::apply_size_limits() {
    dialog_->setMinimumSize(scaled_size(default_size(), min_scale()));
    dialog_->setMaximumSize(scaled_size(default_size(), max_scale()));
}

void VQSkinImpl::detach() {
    if (host_layout_ != nullptr) dialog_->detach_host();
}

void VQSkinImpl::fit_to_screen(bool rotated) {
    const int w = dialog_->width();
    const int h = dialog_->height();
    QRect geometry(dialog_->pos() + QPoint((h - w) / 2, (w - h) / 2), QSize(w, h));
    geometry = held_within_desktop(geometry, current_screens().desktop.size());
    dialog_->resize(geometry.size());
    dialog_->move(geometry.topLeft());
    rotated_ = rotated;
}

// The minimum is exchanged too: a turned window 320 high could never take its
// shape under a 360-pixel minimum height.
void VQSkinImpl::turn_size_limits(bool rotated) {
    if (!rotated || dialog_->skin_id() != 0) return;
    const QSize minimum = dialog_->minimumSize();
    const QSize maximum = dialog_->maximumSize();
    dialog_->setMinimumSize(minimum.height(), minimum.width());
    dialog_->setMaximumSize(maximum.height(), maximum.width());
}

bool VQSkinImpl::show_event(QShowEvent*) { return false; }
bool VQSkinImpl::paint_event(QPaintEvent*) { return false; }
bool VQSkinImpl::resize_event(QResizeEvent*) { return false; }
bool VQSkinImpl::change_event(QEvent*) { return false; }
bool VQSkinImpl::mouse_press_event(QMouseEvent*) { return false; }
bool VQSkinImpl::mouse_release_event(QMouseEvent*) { return false; }
bool VQSkinImpl::mouse_move_event(QMouseEvent*) { return false; }
bool VQSkinImpl::enter_event(QEvent*) { return false; }
bool VQSkinImpl::leave_event(QEvent*) { return false; }
QSize VQSkinImpl::base_size() const { return QSize(base_width_, base_height_); }
QSize VQSkinImpl::default_size() const { return QSize(320, 480); }
double VQSkinImpl::min_scale() const { return 0.75; }
double VQSkinImpl::max_scale() const { return 2.0; }

}  // namespace vemba_qt
