// Window skins, their geometry and the drawn window chrome.
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest/QTest>
#include <cmath>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/screen_geometry.h"
#include "client_app/desktop/ui/kit/vq_image_skin_impl.h"
#include "client_app/desktop/ui/kit/vq_iphone_skin_impl.h"
#include "client_app/desktop/ui/kit/vq_skinned_dialog.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/kit/vq_title_bar.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/storage/local_storage_test_support.h"

namespace vemba_qt::test {
namespace {

using zindrok::vemba_pc::DesktopConfig;

// Settings in a fresh folder, manual timers, and screens the test chooses
// (1920 x 1080 unless a test says otherwise).
class SkinTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        root_ = zindrok::storage_test::makeUserFolders("/tmp/vemba_skin_");
        ASSERT_FALSE(root_.empty());
        data_folder_.data_home = root_ + "/data";
        ASSERT_EQ(zindrok::driver::registerDriver(&data_folder_), zindrok::driver::kRegistered);
        VQTimer::set_manual(true);
        use_screen(1920, 1080);
    }
    void TearDown() override {
        VQTimer::set_manual(false);
        set_screen_source({});
        KitTest::TearDown();
        zindrok::driver::unregisterDriver(&data_folder_);
        std::filesystem::remove_all(root_);
    }
    void use_screen(int width, int height) {
        set_screen_source([width, height] {
            return VQScreens{QRect(0, 0, width, height), QRect(0, 0, width, height)};
        });
    }
    static DesktopConfig& config() { return DesktopConfig::instance(); }

    std::string root_;
    zindrok::storage_test::TestDataFolder data_folder_;
};

TEST_F(SkinTest, SizeLimitsFollowTheSkin) {
    struct Case {
        int id;
        bool rotated;
        QSize minimum, maximum;
    };
    const Case cases[] = {
        {0, false, {240, 360}, {640, 960}},
        {1, false, {281, 551}, {469, 919}},
        {1, true, {551, 281}, {919, 469}},
    };
    for (const Case& c : cases) {
        VQSkinnedDialog window(c.id, nullptr, nullptr);
        window.set_skin(c.id, c.rotated);
        EXPECT_EQ(window.minimumSize(), c.minimum) << c.id << " " << c.rotated;
        EXPECT_EQ(window.maximumSize(), c.maximum) << c.id << " " << c.rotated;
    }
}

TEST_F(SkinTest, FirstStartPlacesThePhoneByTheScreenHeight) {
    struct Case {
        int screen_height;
        QRect expected;
    };
    // Two thirds of the height, at least 678, at most 90 %; width by the
    // picture's proportions; centred, 30 pixels up.
    const Case cases[] = {
        {1080, QRect((1920 - 367) / 2, 150, 367, 720)},
        {768, QRect((1920 - 345) / 2, (768 - 678) / 2 - 30, 345, 678)},
        {700, QRect((1920 - 321) / 2, (700 - 630) / 2 - 30, 321, 630)},
    };
    for (const Case& c : cases) {
        config().reset();
        use_screen(1920, c.screen_height);
        VQSkinnedDialog window(1, nullptr, nullptr);
        const QRect expected = c.expected;
        EXPECT_EQ(QRect(window.pos(), window.size()), expected) << c.screen_height;
        EXPECT_EQ(config().get_screen_height(-1), c.screen_height);
        EXPECT_EQ(config().get_window_size(-1, -1), expected.size());
        EXPECT_EQ(config().get_window_position(-1, -1), expected.topLeft());
    }
}

TEST_F(SkinTest, StoredGeometryIsReusedOnlyOnTheSameScreenHeight) {
    config().set_screen_height(1080);
    config().set_window_size(500, 800);
    config().set_window_position(40, 50);
    {
        VQSkinnedDialog phone(1, nullptr, nullptr);
        // The phone's width follows the stored height: 800 x 375 / 735.
        EXPECT_EQ(phone.size(), QSize(408, 800));
        EXPECT_EQ(phone.pos(), QPoint(40, 50));
    }
    config().set_window_size(400, 700);
    {
        VQSkinnedDialog standard(0, nullptr, nullptr);
        EXPECT_EQ(standard.size(), QSize(400, 700));
    }
    config().set_window_position(40, 50);
    use_screen(1920, 1200);
    VQSkinnedDialog moved(1, nullptr, nullptr);
    EXPECT_EQ(moved.height(), 800);  // two thirds of 1200
    EXPECT_EQ(moved.pos(), QPoint((1920 - 408) / 2, (1200 - 800) / 2 - 30));
}

// A stored size outside the skin's limits would be squeezed into them (the
// phone out of its proportions): the first start's size is used instead,
// at the stored position.
TEST_F(SkinTest, AStoredSizeTheSkinDoesNotAllowIsIgnored) {
    struct Case {
        int skin;
        QSize stored;
        QSize expected;
    };
    // The defaults on 1080 lines: 480 x 720 and, for the phone, 367 x 720.
    const Case cases[] = {
        {0, {1000, 300}, {480, 720}}, {0, {200, 700}, {480, 720}},  {0, {640, 960}, {640, 960}},
        {0, {240, 361}, {240, 361}},  {1, {510, 1000}, {367, 720}}, {1, {255, 500}, {367, 720}},
        {1, {900, 600}, {306, 600}},
    };
    for (const Case& c : cases) {
        config().reset();
        config().set_screen_height(1080);
        config().set_window_size(c.stored.width(), c.stored.height());
        config().set_window_position(40, 50);
        VQSkinnedDialog window(c.skin, nullptr, nullptr);
        EXPECT_EQ(window.size(), c.expected)
            << c.skin << " " << c.stored.width() << "x" << c.stored.height();
        EXPECT_EQ(window.pos(), QPoint(40, 50));
        EXPECT_EQ(config().get_window_size(-1, -1), c.expected);
    }
}

// However the window system resizes the phone (a window manager's resize
// does not know its picture), it comes back to the picture's proportions.
TEST_F(SkinTest, ThePhoneKeepsItsProportionsWhateverResizesIt) {
    VQSkinnedDialog window(1, nullptr, nullptr);
    window.setGeometry(100, 100, 375, 735);
    show_and_settle(&window);
    const struct {
        QSize asked;
        QSize kept;
    } cases[] = {{{469, 551}, {281, 551}}, {{300, 800}, {408, 800}}, {{400, 784}, {400, 784}}};
    for (const auto& c : cases) {
        window.resize(c.asked);
        settle();
        EXPECT_EQ(window.size(), c.kept) << c.asked.width() << "x" << c.asked.height();
        EXPECT_EQ(config().get_window_size(-1, -1), c.kept);
    }
}

TEST_F(SkinTest, AStoredPositionOffTheDesktopIsBroughtBack) {
    config().set_screen_height(1080);
    config().set_window_size(367, 720);
    config().set_window_position(1800, -40);
    VQSkinnedDialog window(1, nullptr, nullptr);
    EXPECT_EQ(window.pos(), QPoint(1920 - 367, 0));
    EXPECT_EQ(config().get_window_position(-1, -1), QPoint(1920 - 367, 0));
}

TEST(ScreenGeometry, HoldingWithinTheDesktop) {
    const QSize desktop(1000, 800);
    struct Case {
        QRect in, out;
    };
    const Case cases[] = {
        {{10, 10, 200, 300}, {10, 10, 200, 300}},
        {{-5, -7, 200, 300}, {0, 0, 200, 300}},
        {{900, 700, 200, 300}, {800, 500, 200, 300}},
        {{50, 50, 1200, 900}, {0, 0, 1000, 800}},
    };
    for (const Case& c : cases) EXPECT_EQ(held_within_desktop(c.in, desktop), c.out) << c.in.x();
}

TEST(ScreenGeometry, CornersAreWithinSixtyPixelsSummed) {
    struct Case {
        int x, y, corner;
    };
    const Case cases[] = {
        {0, 0, kTopLeft},         {30, 29, kTopLeft},    {30, 30, kNoCorner},
        {375, 735, kBottomRight}, {350, 700, kNoCorner}, {370, 700, kBottomRight},
        {375, 0, kTopRight},      {0, 735, kBottomLeft}, {187, 367, kNoCorner},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corner_at(c.x, c.y, 375, 735), c.corner) << c.x << "," << c.y;
}

void send_mouse(QWidget* window, QEvent::Type type, QPoint local, Qt::MouseButton button,
                Qt::MouseButtons held) {
    QMouseEvent event(type, local, window->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

void send_mouse_at_global(QWidget* window, QEvent::Type type, QPoint global, Qt::MouseButton button,
                          Qt::MouseButtons held) {
    QMouseEvent event(type, window->mapFromGlobal(global), global, button, held, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

TEST_F(SkinTest, CornerResizeKeepsTheProportionsAndAnchorsTheOppositeCorner) {
    struct Case {
        QPoint press;  // window coordinates, near the corner
        QPoint mouse;  // global position the mouse reaches
        QRect expected;
    };
    // The window starts at (100, 100), 375 x 735 (scale 1); 1.1 gives 413 x 809.
    const Case cases[] = {
        {{370, 730}, {100 + 413, 100 + 809}, {100, 100, 413, 809}},
        {{5, 730}, {100 + 375 - 413, 100 + 809}, {62, 100, 413, 809}},
        {{370, 5}, {100 + 413, 100 + 735 - 809}, {100, 26, 413, 809}},
        {{5, 5}, {100 + 375 - 413, 100 + 735 - 809}, {62, 26, 413, 809}},
        // Past the largest scale: every corner ends at 1.25 (469 x 919).
        {{370, 730}, {1500, 1500}, {100, 100, 469, 919}},
        {{5, 5}, {-900, -900}, {100 + 375 - 469, 100 + 735 - 919, 469, 919}},
    };
    for (const Case& c : cases) {
        VQSkinnedDialog window(1, nullptr, nullptr);
        window.setGeometry(100, 100, 375, 735);
        auto* skin = static_cast<VQImageSkinImpl*>(window.skin());
        ASSERT_FALSE(skin->resize_timer()->is_active());

        send_mouse(&window, QEvent::MouseButtonPress, c.press, Qt::LeftButton, Qt::LeftButton);
        EXPECT_NE(skin->active_corner(), kNoCorner);
        EXPECT_TRUE(skin->resize_timer()->is_active());  // only while a corner is held
        send_mouse_at_global(&window, QEvent::MouseMove, c.mouse, Qt::NoButton, Qt::LeftButton);
        skin->resize_timer()->fire();
        EXPECT_EQ(window.geometry(), c.expected) << c.press.x() << "," << c.press.y();
        send_mouse_at_global(&window, QEvent::MouseButtonRelease, c.mouse, Qt::LeftButton,
                             Qt::NoButton);
        EXPECT_EQ(skin->active_corner(), kNoCorner);
        EXPECT_FALSE(skin->resize_timer()->is_active());
        EXPECT_EQ(window.geometry(), c.expected);
    }
}

TEST_F(SkinTest, PressingAwayFromTheCornersDragsTheWindow) {
    VQSkinnedDialog window(1, nullptr, nullptr);
    window.setGeometry(100, 100, 375, 735);
    auto* skin = static_cast<VQImageSkinImpl*>(window.skin());
    send_mouse(&window, QEvent::MouseButtonPress, {187, 60}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(skin->active_corner(), kNoCorner);
    send_mouse_at_global(&window, QEvent::MouseMove, {100 + 187 + 30, 100 + 60 + 20}, Qt::NoButton,
                         Qt::LeftButton);
    EXPECT_TRUE(skin->moving());
    EXPECT_EQ(window.pos(), QPoint(130, 120));
    send_mouse_at_global(&window, QEvent::MouseButtonRelease, {317, 180}, Qt::LeftButton,
                         Qt::NoButton);
    EXPECT_FALSE(skin->moving());
    EXPECT_EQ(window.size(), QSize(375, 735));
}

TEST_F(SkinTest, TurningTheStandardWindowSwapsItsSidesAroundItsCentre) {
    VQSkinnedDialog window(0, nullptr, nullptr);
    window.setGeometry(500, 300, 320, 480);
    window.set_skin(0, true);
    EXPECT_EQ(window.size(), QSize(480, 320));
    EXPECT_EQ(window.pos(), QPoint(500 - 80, 300 + 80));
    EXPECT_EQ(window.maximumSize(), QSize(960, 640));
    EXPECT_EQ(window.minimumSize(), QSize(360, 240));
    EXPECT_TRUE(window.skin()->rotated());
}

TEST_F(SkinTest, TurningThePhoneSwapsInTheLandscapePhone) {
    VQSkinnedDialog window(1, nullptr, nullptr);
    window.set_skin(1, true);
    EXPECT_NE(dynamic_cast<VQRotatedIPhoneSkinImpl*>(window.skin()), nullptr);
    EXPECT_EQ(window.skin()->base_size(), QSize(735, 375));
    window.set_skin(1, false);
    EXPECT_NE(dynamic_cast<VQIPhoneSkinImpl*>(window.skin()), nullptr);
}

TEST_F(SkinTest, SkinNamesAndUnknownIds) {
    EXPECT_EQ(VQSkinnedDialog::skin_name(0), "Standard Windows");
    EXPECT_EQ(VQSkinnedDialog::skin_name(1), "Phone");
    EXPECT_EQ(VQSkinnedDialog::skin_name(2), "Gray");
    EXPECT_EQ(VQSkinnedDialog::skin_name(3), "");

    VQSkinnedDialog window(7, nullptr, nullptr);
    EXPECT_EQ(window.skin_id(), 1);
    EXPECT_NE(dynamic_cast<VQIPhoneSkinImpl*>(window.skin()), nullptr);
    EXPECT_TRUE(logged(zindrok::log::kWarn, "no skin 7; the phone skin is used"));
}

TEST_F(SkinTest, PhoneWindowIsClearOutsideThePhoneAndShowsItsContentOnTheScreen) {
    VQSkinnedDialog window(1, nullptr, nullptr);
    window.content_widget()->setStyleSheet("background-color: rgb(0, 255, 0);");
    window.setGeometry(100, 100, 375, 735);
    show_and_settle(&window);
    const QImage picture = grab(&window);
    ASSERT_EQ(picture.size(), QSize(375, 735));
    EXPECT_EQ(picture.pixelColor(2, 2).alpha(), 0);  // outside the rounded outline
    EXPECT_EQ(picture.pixelColor(372, 732).alpha(), 0);
    // The phone's body, drawn at its natural size.
    EXPECT_EQ(picture.pixelColor(187, 60),
              QImage(":/images/phone_background.png").pixelColor(187, 60));
    EXPECT_EQ(picture.pixelColor(187, 60).alpha(), 255);
    // The content fills the phone's screen area, 29..348 x 131..610.
    const QRect content = colour_box(picture, QColor(0, 255, 0));
    EXPECT_NEAR(content.left(), 29, 1);
    EXPECT_NEAR(content.top(), 131, 1);
    EXPECT_NEAR(content.right(), 347, 1);
    EXPECT_NEAR(content.bottom(), 609, 1);
}

TEST_F(SkinTest, MovesAndResizesLandInTheSettingsFile) {
    VQSkinnedDialog window(1, nullptr, nullptr);
    window.setGeometry(100, 100, 375, 735);
    show_and_settle(&window);
    window.move(220, 140);
    settle();
    EXPECT_EQ(config().get_window_position(-1, -1), window.pos());
    window.resize(400, 784);
    settle();
    EXPECT_EQ(config().get_window_size(-1, -1), QSize(400, 784));
    // Read back from the file by a second store.
    DesktopConfig reread;
    EXPECT_EQ(reread.get_window_size(-1, -1), QSize(400, 784));
    EXPECT_EQ(reread.get_window_position(-1, -1), window.pos());
}

TEST_F(SkinTest, AFrameThatDoesNotLoadLeavesNoCornerAndNoTimer) {
    VQSkinnedDialog window(1, nullptr, nullptr);
    auto* skin = static_cast<VQImageSkinImpl*>(window.skin());
    skin->set_frame(QPixmap(":/images/no_such_picture.png"), 375, 735, 29, 131, 348, 610, nullptr,
                    nullptr, nullptr, nullptr, true);
    EXPECT_EQ(skin->cached_frame(), nullptr);
    EXPECT_EQ(skin->active_corner(), kNoCorner);
    EXPECT_FALSE(skin->moving());
    EXPECT_FALSE(skin->resize_timer()->is_active());
    EXPECT_TRUE(logged(zindrok::log::kWarn, "did not load"));
}

TEST_F(KitTest, TitleBarPlacesItsButtonsFromTheRight) {
    QWidget window;
    window.resize(300, 100);
    VQTitleBar bar(&window);
    show_and_settle(&window);
    bar.resize(300, 33);
    settle();
    EXPECT_EQ(bar.height(), 33);
    EXPECT_EQ(bar.minimise_button()->geometry(), QRect(224, 8, 20, 20));
    EXPECT_EQ(bar.maximise_button()->geometry(), QRect(248, 8, 20, 20));
    EXPECT_EQ(bar.close_button()->geometry(), QRect(272, 8, 20, 20));
    EXPECT_EQ(bar.title()->geometry(), QRect(28, 4, 184, 29));
}

TEST_F(KitTest, WindowButtonsDrawThreeDifferentPictures) {
    for (int kind : {VQWinButton::kMinimise, VQWinButton::kMaximise, VQWinButton::kClose}) {
        VQWinButton button(kind, nullptr);
        button.resize(20, 20);
        show_and_settle(&button);
        const QImage normal = button.picture(VQWinButton::kNormal).toImage();
        const QImage pressed = button.picture(VQWinButton::kPressed).toImage();
        EXPECT_EQ(normal.size(), QSize(20, 20));
        EXPECT_NE(normal, pressed) << kind;
        QTest::mousePress(&button, Qt::LeftButton);
        EXPECT_EQ(button.state(), VQWinButton::kPressed);
        QTest::mouseRelease(&button, Qt::LeftButton);
        EXPECT_EQ(button.state(), VQWinButton::kHover);
    }
}

}  // namespace
}  // namespace vemba_qt::test
