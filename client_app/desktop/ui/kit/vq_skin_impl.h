#pragma once

#include <QObject>
#include <QSize>

class QBoxLayout;
class QEvent;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;

namespace vemba_qt {

class VQSkinnedDialog;

// A size times a scale, to the nearest integer in each dimension, halves up.
QSize scaled_size(const QSize& size, double scale);

// The standard skin: an ordinary framed window. Image skins derive from it.
// A skin decides its window's flags, size limits, painting, dragging and
// resizing; the dialog offers it each window event first, and falls back to
// its own handling when the skin answers false.
class VQSkinImpl : public QObject {
    Q_OBJECT
  public:
    explicit VQSkinImpl(VQSkinnedDialog* dialog);
    ~VQSkinImpl() override;

    virtual void init_window();
    virtual void apply_size_limits();
    // Takes the dialog's overlay host out of the layout this skin put it in.
    virtual void detach();
    // Before the window's width and height are exchanged for a turn: the
    // standard window exchanges its size limits, so the turned size fits them.
    virtual void turn_size_limits(bool rotated);
    // After the window's width and height were exchanged: keeps it centred
    // where it was and inside the desktop.
    virtual void fit_to_screen(bool rotated);
    virtual bool show_event(QShowEvent* event);
    virtual bool paint_event(QPaintEvent* event);
    virtual bool resize_event(QResizeEvent* event);
    virtual bool change_event(QEvent* event);
    virtual bool mouse_press_event(QMouseEvent* event);
    virtual bool mouse_release_event(QMouseEvent* event);
    virtual bool mouse_move_event(QMouseEvent* event);
    virtual bool enter_event(QEvent* event);
    virtual bool leave_event(QEvent* event);
    virtual QSize base_size() const;
    virtual QSize default_size() const;
    virtual double min_scale() const;
    virtual double max_scale() const;

    bool rotated() const { return rotated_; }
    VQSkinnedDialog* dialog() const { return dialog_; }

  protected:
    int base_width_ = 320;
    int base_height_ = 480;
    VQSkinnedDialog* dialog_;
    bool rotated_ = false;
    QBoxLayout* host_layout_ = nullptr;
};

}  // namespace vemba_qt
