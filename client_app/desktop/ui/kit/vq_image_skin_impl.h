#pragma once

#include <QPixmap>
#include <memory>

#include "client_app/desktop/ui/kit/vq_skin_impl.h"

class QWidget;

namespace vemba_qt {

class VQTimer;

// Corners of a window, as the resize handling numbers them.
enum VQCorner { kNoCorner = 0, kTopRight = 1, kBottomLeft = 2, kBottomRight = 3, kTopLeft = 4 };

// The corner whose summed horizontal and vertical distance from (x, y) is
// under 60 pixels, in a window of `w` by `h`.
int corner_at(int x, int y, int w, int h);

// A frameless, translucent window drawn from a picture, with the window's
// content showing through the picture's screen area. Dragging it anywhere
// moves it; dragging near a corner resizes it in the picture's proportions.
class VQImageSkinImpl : public VQSkinImpl {
    Q_OBJECT
  public:
    static constexpr int kResizeCheckMs = 50;

    explicit VQImageSkinImpl(VQSkinnedDialog* dialog);
    ~VQImageSkinImpl() override;

    void init_window() override;
    void apply_size_limits() override;
    void fit_to_screen(bool rotated) override;
    bool show_event(QShowEvent* event) override;
    bool paint_event(QPaintEvent* event) override;
    bool resize_event(QResizeEvent* event) override;
    bool mouse_press_event(QMouseEvent* event) override;
    bool mouse_release_event(QMouseEvent* event) override;
    bool mouse_move_event(QMouseEvent* event) override;

    // Lays the dialog out around the picture's screen rectangle (picture
    // coordinates left, top, right, bottom) with the given widgets, or
    // stretches, in the margins.
    virtual void set_frame(const QPixmap& frame, int base_width, int base_height, int left, int top,
                           int right, int bottom, QWidget* top_widget, QWidget* bottom_widget,
                           QWidget* left_widget, QWidget* right_widget, bool use_margins);

    int active_corner() const { return active_corner_; }
    bool moving() const { return moving_; }
    const QPixmap* cached_frame() const { return cached_frame_.get(); }
    // Runs only while a corner is held.
    VQTimer* resize_timer() const { return resize_timer_; }
    // The picture's size whose height is nearest `height` within the scales.
    QSize proportional_size(int height) const;
    bool proportional(const QSize& size) const;

  public slots:
    void check_resize();

  private:
    void rebuild_cached_frame();

    QPixmap frame_;
    std::unique_ptr<QPixmap> cached_frame_;
    int drag_x_ = 0;
    int drag_y_ = 0;
    VQTimer* resize_timer_ = nullptr;
    int active_corner_ = kNoCorner;
    bool moving_ = false;
    int last_x_ = 0;
    int last_y_ = 0;
};

}  // namespace vemba_qt
