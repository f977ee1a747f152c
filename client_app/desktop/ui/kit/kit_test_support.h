#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

#include "client_app/desktop/ui/kit/vq_dialog.h"

class QWidget;

namespace vemba_qt::test {

// Base of the kit's tests: the images registered and logging set up (the
// memory writer keeps the warnings a test looks for).
class KitTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// A 400 x 400 main window on the test display whose overlay host fills it,
// registered as the process's main window.
class OverlayWindowTest : public KitTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    QWidget* current() const;
    int queued() const;
    bool overlay_raised() const;

    std::unique_ptr<VQDialog> main_;
};

// Where `picture` is drawn unscaled in `image`: the rectangle at which every
// opaque pixel of the picture has the picture's colour (within a little, for
// what is drawn over a ground); null when it is nowhere.
QRect image_box(const QImage& image, const QImage& picture);
// Shows a top-level widget on the test display and waits until it is exposed
// and its pending events are handled.
void show_and_settle(QWidget* window);
// Waits until the window of `widget` is exposed, or active (exposed, with the
// keyboard focus), for as long as the window system takes; false only when
// it never answers.
bool wait_exposed(QWidget* widget);
bool wait_active(QWidget* widget);
// How long a key press or click sent through a loaded X server may take to
// arrive before it counts as taken by another window on the shared desktop.
inline constexpr int kPressAnswerMs = 10000;
// Handles events until `done` holds, for as long as a loaded window system
// takes; false only when it never does.
bool wait_until(const std::function<bool()>& done);
// Handles pending events, deferred deletions included.
void settle();
// The widget as it is drawn.
QImage grab(QWidget* widget);
// The smallest rectangle holding every pixel for which `match` is true
// (null when none does).
QRect bounding_box(const QImage& image, const std::function<bool(QColor)>& match);
QRect colour_box(const QImage& image, const QColor& colour);
// True when the memory log holds a line of `level` containing `text`.
bool logged(int level, const std::string& text);

}  // namespace vemba_qt::test
