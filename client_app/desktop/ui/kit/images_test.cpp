#include <QImage>
#include <QSet>

#include "client_app/desktop/ui/kit/kit_test_support.h"

namespace vemba_qt::test {
namespace {

struct NamedImage {
    const char* path;
    int width;
    int height;
};

// Every image the user interface names, at the size its widgets are laid out
// for.
const NamedImage kImages[] = {
    {":/images/vemba_logo_big.png", 32, 32},
    {":/images/vemba_alert_systemtray.png", 16, 16},
    {":/images/vemba_alert_taskbar.png", 32, 32},
    {":/images/vemba_rounded_corner_icon.png", 80, 80},
    {":/images/contacts.png", 30, 30},
    {":/images/recents.png", 30, 30},
    {":/images/invite.png", 30, 30},
    {":/images/settings.png", 30, 30},
    {":/images/wait_indicator.png", 24, 24},
    {":/images/switch_btn_off.png", 70, 20},
    {":/images/switch_btn_on.png", 70, 20},
    {":/images/check_flag.png", 11, 12},
    {":/images/check_mark.png", 25, 21},
    {":/images/caution.png", 24, 23},
    {":/images/arrow_normal.png", 9, 13},
    {":/images/arrow_pressed.png", 9, 13},
    {":/images/settings_background.png", 7, 1},
    {":/images/confirm_dialog.png", 60, 80},
    {":/images/confirm_dialog_bg.png", 8, 8},
    {":/images/confirm_dialog_btn_normal.png", 24, 24},
    {":/images/confirm_dialog_btn_pressed.png", 24, 24},
    {":/images/phone_background.png", 375, 735},
    {":/images/Close_Normal.png", 20, 20},
    {":/images/Close_Press.png", 20, 20},
    {":/images/Minimize_Normal.png", 20, 20},
    {":/images/Minimize_Press.png", 20, 20},
    {":/images/Back_Normal.png", 32, 24},
    {":/images/Back_Pressed.png", 32, 24},
    {":/images/Func_Normal.png", 24, 24},
    {":/images/Func_Pressed.png", 24, 24},
    {":/images/Func_Disabled.png", 24, 24},
    {":/images/LongButton_Normal.png", 24, 24},
    {":/images/LongButton_Pressed.png", 24, 24},
    {":/images/LongButton_Disabled.png", 24, 24},
    {":/images/Switch_Left_Normal.png", 24, 24},
    {":/images/Switch_Left_Pressed.png", 24, 24},
    {":/images/Switch_Right_Normal.png", 24, 24},
    {":/images/Switch_Right_Pressed.png", 24, 24},
    {":/images/endcall_icon.png", 24, 24},
    {":/images/endcall_normal.png", 48, 48},
    {":/images/endcall_pressed.png", 48, 48},
    {":/images/video_bar_bg_normal.png", 16, 16},
    {":/images/video_bar_bg_pressed.png", 16, 16},
    {":/images/video_rotate_icon.png", 20, 20},
    {":/images/video_rotate_icon_highlight.png", 20, 20},
    {":/images/contacts_btn_call.png", 30, 30},
    {":/images/set_btn.png", 30, 30},
    {":/images/multiselect.png", 20, 20},
    {":/images/outbound_icon.png", 12, 10},
    {":/images/search_icon.png", 16, 16},
    {":/images/x_btn_normal.png", 14, 14},
    {":/images/x_btn_clicked.png", 14, 14},
    {":/images/audio_call_bar_top.png", 24, 24},
    {":/images/audio_call_bar_bottom.png", 24, 24},
    {":/images/call_screen_top_bar.png", 8, 19},
    {":/images/call_screen_bottom_bar.png", 8, 19},
    {":/images/Audio_Call_Mute_Normal.png", 60, 60},
    {":/images/Audio_Call_Mute_Pressed.png", 60, 60},
    {":/images/Audio_Call_Video_Normal.png", 60, 60},
    {":/images/Audio_Call_Video_Pressed.png", 60, 60},
    {":/images/Audio_Call_Video_Disable.png", 60, 60},
    {":/images/incoming_call_answer.png", 30, 30},
    {":/images/incoming_call_answer_pressed.png", 30, 30},
    {":/images/incoming_call_decline.png", 30, 30},
    {":/images/incoming_call_decline_pressed.png", 30, 30},
    {":/images/video_mute_icon.png", 24, 24},
    {":/images/video_endcall_icon.png", 24, 24},
    {":/images/video_video_icon.png", 24, 24},
    {":/images/video_video_disabled_icon.png", 24, 24},
    {":/images/video_button_tips.png", 222, 48},
    {":/images/video_button_tips_close_normal.png", 17, 17},
    {":/images/video_button_tips_close_pressed.png", 17, 17},
};

class ImageSetTest : public KitTest {};

// Drawn pictures, not blocks of one colour: every image but the plain
// backgrounds holds more than one colour or a shape on a clear ground.
TEST_F(ImageSetTest, EveryNamedImageLoadsAtItsSizeAndIsDrawn) {
    const QSet<QString> plain = {":/images/settings_background.png",
                                 ":/images/confirm_dialog_bg.png",
                                 ":/images/transparent_background.png"};
    for (const NamedImage& named : kImages) {
        SCOPED_TRACE(named.path);
        const QImage image = QImage(named.path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(named.width, named.height));
        if (plain.contains(named.path)) continue;
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 2);
    }
}

TEST_F(ImageSetTest, PhoneFrameIsTransparentOutsideThePhoneAndOverItsScreen) {
    const QImage phone(":/images/phone_background.png");
    ASSERT_FALSE(phone.isNull());
    EXPECT_EQ(qAlpha(phone.pixel(0, 0)), 0);  // outside the rounded corner
    EXPECT_EQ(qAlpha(phone.pixel(374, 734)), 0);
    EXPECT_EQ(qAlpha(phone.pixel(29, 131)), 0);     // screen, top left
    EXPECT_EQ(qAlpha(phone.pixel(347, 609)), 0);    // screen, bottom right
    EXPECT_EQ(qAlpha(phone.pixel(28, 300)), 255);   // frame left of the screen
    EXPECT_EQ(qAlpha(phone.pixel(200, 130)), 255);  // frame above it
    EXPECT_EQ(qAlpha(phone.pixel(348, 300)), 255);  // frame right of it
    EXPECT_EQ(qAlpha(phone.pixel(200, 610)), 255);  // frame below it
}

}  // namespace
}  // namespace vemba_qt::test
