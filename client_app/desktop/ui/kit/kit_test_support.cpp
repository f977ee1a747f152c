#include "client_app/desktop/ui/kit/kit_test_support.h"

#include <QApplication>
#include <QPixmap>
#include <QStackedLayout>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>
#include <cstdlib>
#include <vector>

#include "client_app/desktop/ui/kit/kit_resources.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt::test {

void KitTest::SetUp() {
    init_kit_resources();
    zindrok::log::initialize();
}

void KitTest::TearDown() {
    settle();
    zindrok::log::uninit();
}

void OverlayWindowTest::SetUp() {
    KitTest::SetUp();
    main_ = std::make_unique<VQDialog>(nullptr, nullptr);
    main_->attach_host(main_->main_layout(), 1);
    main_->resize(400, 400);
    set_main_dialog_instance(main_.get());
    show_and_settle(main_.get());
}

void OverlayWindowTest::TearDown() {
    set_main_dialog_instance(nullptr);
    main_.reset();
    KitTest::TearDown();
}

QWidget* OverlayWindowTest::current() const { return main_->confirm_page()->current_widget(); }
int OverlayWindowTest::queued() const { return main_->confirm_page()->queued_count(); }
bool OverlayWindowTest::overlay_raised() const {
    return main_->stacked_layout()->currentIndex() == 0;
}

QRect image_box(const QImage& image, const QImage& picture) {
    EXPECT_FALSE(picture.isNull());
    const QImage haystack = image.convertToFormat(QImage::Format_ARGB32);
    const QImage needle = picture.convertToFormat(QImage::Format_ARGB32);
    std::vector<QPoint> opaque;
    for (int y = 0; y < needle.height(); ++y)
        for (int x = 0; x < needle.width(); ++x)
            if (qAlpha(needle.pixel(x, y)) == 255) opaque.emplace_back(x, y);
    if (opaque.empty()) return QRect();
    auto close = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
               std::abs(qBlue(a) - qBlue(b)) <= 2;
    };
    for (int top = 0; top + needle.height() <= haystack.height(); ++top) {
        for (int left = 0; left + needle.width() <= haystack.width(); ++left) {
            bool found = true;
            for (const QPoint& p : opaque) {
                if (!close(haystack.pixel(left + p.x(), top + p.y()), needle.pixel(p))) {
                    found = false;
                    break;
                }
            }
            if (found) return QRect(QPoint(left, top), needle.size());
        }
    }
    return QRect();
}

namespace {
// Only a guard against a window system that never answers: a loaded display
// server and window manager may take many seconds to map, expose or focus a
// window, and the tests wait for that, however long it takes.
constexpr int kWindowSystemGuardMs = 90000;
}  // namespace

bool wait_exposed(QWidget* widget) {
    QWidget* window = widget->window();
    return QTest::qWaitFor(
        [window] {
            const QWindow* handle = window->windowHandle();
            return handle != nullptr && handle->isExposed();
        },
        kWindowSystemGuardMs);
}

bool wait_active(QWidget* widget) {
    QWidget* window = widget->window();
    return QTest::qWaitFor(
        [window] {
            const QWindow* handle = window->windowHandle();
            return handle != nullptr && handle->isExposed() && handle->isActive() &&
                   QApplication::activeWindow() == window;
        },
        kWindowSystemGuardMs);
}

bool wait_until(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kWindowSystemGuardMs);
}

void show_and_settle(QWidget* window) {
    window->show();
    EXPECT_TRUE(wait_exposed(window));
    settle();
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

QImage grab(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRect bounding_box(const QImage& image, const std::function<bool(QColor)>& match) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (match(image.pixelColor(x, y))) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

QRect colour_box(const QImage& image, const QColor& colour) {
    return bounding_box(image, [&colour](QColor c) { return c.rgb() == colour.rgb(); });
}

bool logged(int level, const std::string& text) {
    for (const auto& [line_level, line] : zindrok::log::memoryEntries()) {
        if (line_level == level && line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace vemba_qt::test
