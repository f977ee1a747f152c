// Every page of the main window as a person meets it, in both skins: each is
// brought up the way the core brings it (its events), saved under
// test-artifacts/look/<skin>/ for a person to look at, and checked for what a
// test can know: no block of one saturated colour where a picture or frame
// should be, every text label readable against what lies behind it (4.5:1),
// and no label's text wider than the label.
#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_modal_dialog.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_call_notify_dialog.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"

namespace vemba_qt::test {
namespace {

using zindrok::xmpp::Contact;
namespace ev = zindrok::xmpp::event;

// WCAG's relative luminance and contrast ratio.
double luminance(QColor c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool saturated(QRgb c) {
    const QColor colour(c);
    return colour.hsvSaturationF() >= 0.5 && colour.valueF() >= 0.35;
}

// The first 40 x 40 square of one saturated colour, null when there is none:
// what a placeholder block looks like.
QRect saturated_block(const QImage& image) {
    const int w = image.width(), h = image.height();
    // run[x]: same-coloured pixels from x rightwards on the current row;
    // tall[x]: rows down to this one whose run at x is 40 long, same colour.
    std::vector<int> run(w), tall(w, 0);
    std::vector<QRgb> above(w, 0);
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = w - 1; x >= 0; --x)
            run[x] = (x + 1 < w && row[x + 1] == row[x]) ? run[x + 1] + 1 : 1;
        for (int x = 0; x < w; ++x) {
            const bool wide = run[x] >= 40 && saturated(row[x]);
            tall[x] = wide ? ((tall[x] > 0 && above[x] == row[x]) ? tall[x] + 1 : 1) : 0;
            above[x] = row[x];
            if (tall[x] >= 40) return QRect(x, y - 39, 40, 40);
        }
    }
    return QRect();
}

// The colour most pixels of `area` have, leaving out those near the text's
// own colour (a gradient may have fewer pixels of each shade than the text):
// what lies behind a text.
QColor ground(const QImage& image, const QRect& area, QColor ink) {
    std::map<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xff000000;
            const int distance = std::abs(qRed(c) - ink.red()) + std::abs(qGreen(c) - ink.green()) +
                                 std::abs(qBlue(c) - ink.blue());
            if (distance > 90) ++counts[c];
        }
    }
    QRgb best = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) best = colour, most = count;
    return QColor(best);
}

struct Skin {
    const char* name;
    int id;
};

class LookTest : public PageTest, public ::testing::WithParamInterface<Skin> {
  protected:
    int skin_id() const override { return GetParam().id; }

    // Saves the window (or `top`, a window of its own) and checks it.
    void look_at(const std::string& name, QWidget* top = nullptr) {
        settle();
        if (top == nullptr) top = window_;
        const QImage image = grab(top);
        const char* folder = std::getenv("VEMBA_LOOK_ARTIFACTS");
        ASSERT_NE(folder, nullptr) << "VEMBA_LOOK_ARTIFACTS is not set";
        const QString dir = QString("%1/%2").arg(folder, GetParam().name);
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(QString("%1/%2.png").arg(dir, QString::fromStdString(name))));
        ++shots_;

        SCOPED_TRACE(name);
        const QRect block = saturated_block(image);
        EXPECT_TRUE(block.isNull())
            << "a block of one saturated colour at " << block.x() << "," << block.y();
        // With a dialog on the overlay only the dialog can be read.
        QWidget* dialog = top == window_ ? window_->confirm_page()->current_widget() : nullptr;
        QWidget* readable = dialog != nullptr ? dialog : top;
        for (QLabel* label : readable->findChildren<QLabel*>()) check_label(top, image, label);
        for (QAbstractButton* button : readable->findChildren<QAbstractButton*>())
            check_button(top, image, button);
    }

    // Shown and in use: a disabled control need not stand out.
    static bool shown(QWidget* top, QWidget* widget) {
        return widget->isVisible() && widget->isEnabled() && !widget->visibleRegion().isEmpty() &&
               widget->window() == top && widget->width() > 0;
    }

    void check_label(QWidget* top, const QImage& image, QLabel* label) {
        const VQLabel* eliding = qobject_cast<VQLabel*>(label);
        const QString text = eliding != nullptr && !eliding->full_text().isEmpty()
                                 ? eliding->full_text()
                                 : label->text();
        if (!shown(top, label) || text.trimmed().isEmpty() || text.contains('<')) return;
        ++labels_;
        const std::string what = text.toStdString();
        if (!label->wordWrap()) {
            const int widest = label->fontMetrics().horizontalAdvance(text.split('\n').first());
            EXPECT_LE(widest, label->contentsRect().width() + 1) << "cut: \"" << what << "\"";
        }
        const QColor ink = label->palette().color(label->foregroundRole());
        const QRect area(label->mapTo(top, QPoint()), label->size());
        const QColor behind = ground(image, area, ink);
        EXPECT_GE(contrast(ink, behind), 4.5) << "\"" << what << "\" " << ink.name().toStdString()
                                              << " on " << behind.name().toStdString();
    }

    void check_button(QWidget* top, const QImage& image, QAbstractButton* button) {
        const QString text = button->text();
        if (!shown(top, button) || text.trimmed().isEmpty()) return;
        ++labels_;
        const std::string what = text.toStdString();
        // Inside the face's border slices.
        EXPECT_LE(button->fontMetrics().horizontalAdvance(text), button->width() - 8)
            << "cut: \"" << what << "\"";
        const QColor ink = button->palette().color(QPalette::ButtonText);
        // Inside the rim a focused button's frame draws.
        const QRect area =
            QRect(button->mapTo(top, QPoint()), button->size()).adjusted(3, 3, -3, -3);
        // The face behind the text: its middle band, away from any picture.
        const QRect band = area.adjusted(6, area.height() - 24, -6, -4);
        const QColor behind = ground(image, button->height() > 40 ? band : area, ink);
        EXPECT_GE(contrast(ink, behind), 4.5)
            << "\"" << what << "\" " << ink.name().toStdString() << " on "
            << behind.name().toStdString() << " at " << area.x() << "," << area.y() << " "
            << area.width() << "x" << area.height();
    }

    void front(int page_id) {
        VQPage::page(page_id)->set_front_page(page_id, VQSlidingStackedWidget::immediate);
        settle();
    }
    void close_dialogs() {
        while (window_->confirm_page()->current_widget() != nullptr) VQConfirmDialog::hide_all();
        settle();
    }

    int shots_ = 0;
    int labels_ = 0;
};

Contact person(const std::string& first, const std::string& last, const std::string& account,
               const std::string& number) {
    Contact contact;
    contact.set_first_name(first);
    contact.set_last_name(last);
    if (!account.empty()) contact.set_account_id(account);
    contact.mutable_phone_number()->set_subscriber_number(number);
    return contact;
}

TEST_P(LookTest, EveryPageIsDrawnReadableAndUncut) {
    // Signing up: the form with its first-run tips, the country list.
    post_event<ev::DISPLAY_REGISTER_USER_TYPE>([](zindrok::xmpp::RegisterUserPayload& p) {
        for (auto [code, name, id] :
             {std::tuple{"1", "United States", "US"}, std::tuple{"44", "United Kingdom", "GB"},
              std::tuple{"49", "Germany", "DE"}}) {
            auto* country = p.add_country_codes();
            country->set_country_code(code);
            country->set_country_name(name);
            country->set_country_id(id);
        }
    });
    look_at("register_tips");
    close_dialogs();
    look_at("register_form");
    front(8);
    look_at("country_selector");

    // Verification.
    post_event<ev::VALIDATION_CODE_REQUIRED_TYPE>(
        [](zindrok::xmpp::ValidationCodeRequiredPayload& p) { p.set_required_number(1); });
    close_dialogs();
    look_at("verify_landing");
    post_event<ev::VALIDATION_CODE_INPUT_TYPE>();
    close_dialogs();
    look_at("verify_enter_code");

    // The tabs.
    post_event<ev::UPDATE_VEMBA_USERS_TYPE>([](zindrok::xmpp::ContactsPayload& p) {
        p.set_source(zindrok::xmpp::ContactsSource(0));
        *p.add_contacts() = person("Ada", "Lovelace", "ada@vemba", "2125550101");
        *p.add_contacts() = person("Grace", "Hopper", "grace@vemba", "2125550102");
        *p.add_contacts() = person("Alan", "Turing", "", "2125550103");
    });
    front(100);
    close_dialogs();
    look_at("contacts");
    post_event<ev::UPDATE_CALL_LOG_TYPE>([](zindrok::xmpp::CallEntriesPayload& p) {
        auto* e = p.add_entries();
        e->set_first_name("Ada");
        e->set_account_id("ada@vemba");
        e->set_call_type(zindrok::xmpp::CallEntry::CallType(0));
        e->set_start_time(1781114700);
        e->set_duration(65);
    });
    post_event<ev::DISPLAY_CALL_LOG_TYPE>();
    close_dialogs();
    look_at("recents");
    front(102);
    look_at("invite_search");
    front(104);
    look_at("invite_landing");
    front(10);
    look_at("invite_selection");
    front(11);
    look_at("invite_preview");
    post_event<ev::UPDATE_VEMBA_ALERTS_TYPE>([](auto& p) {
        p.add_alerts()->set_text_2("Planned maintenance tonight, see http://example.org/status");
    });
    post_event<ev::DISPLAY_SETTINGS_TYPE>([](auto& p) {
        *p.mutable_contact() = person("Ada", "Lovelace", "", "2125550101");
        p.mutable_contact()->mutable_phone_number()->mutable_country_code()->set_country_code("1");
        p.mutable_contact()->set_email("ada@example.org");
    });
    look_at("settings");
    for (auto [id, name] : {std::pair{5, "settings_audio_camera"}, std::pair{6, "settings_camera"},
                            std::pair{9, "settings_alerts"}, std::pair{12, "settings_skins"},
                            std::pair{15, "settings_sort"}}) {
        front(id);
        look_at(name);
    }

    // A call: ringing, dialing, talking, with video.
    post_event<ev::CALL_RECEIVED_TYPE>([](zindrok::xmpp::MediaSessionPayload& p) {
        p.set_display_name("Grace Hopper");
        p.set_account_id("grace@vemba");
    });
    look_at("incoming_call");
    post_event<ev::SEND_CALL_INVITATION_TYPE>([](zindrok::xmpp::MediaSessionPayload& p) {
        p.set_display_name("Ada Lovelace");
        p.set_account_id("ada@vemba");
    });
    look_at("call_dialing");
    post_event<ev::AUDIO_IN_INITIALIZATION_TYPE>();
    post_event<ev::AUDIO_IN_PROGRESS_TYPE>([](zindrok::xmpp::MediaSessionPayload& p) {
        p.set_display_name("Ada Lovelace");
        p.set_account_id("ada@vemba");
    });
    look_at("call_audio");
    post_event<ev::AUDIO_VIDEO_IN_PROGRESS_TYPE>([](zindrok::xmpp::MediaSessionPayload& p) {
        p.set_display_name("Ada Lovelace");
        p.set_account_id("ada@vemba");
    });
    post_event<ev::NETWORK_LOW_BANDWIDTH_TYPE>();
    look_at("call_video");
    post_event<ev::CALL_DISCONNECTING_TYPE>();

    // Dialogs: a question on the overlay, the pop-up of a call, the notice.
    front(100);
    (new VQConfirmDialog("Confirm",
                         "Are you sure you want to clear account information on this computer?",
                         "Yes", "No", false))
        ->show(false);
    look_at("dialog_confirm");
    close_dialogs();
    VQCallNotifyDialog popup("Grace Hopper", nullptr);
    show_and_settle(&popup);
    look_at("dialog_incoming_popup", &popup);
    popup.hide();
    VQModalDialog notice("Vemba", "Vemba will be running in the background.", "OK",
                         "Don't show this again", nullptr);
    show_and_settle(&notice);
    look_at("dialog_notice", &notice);
    notice.hide();

    EXPECT_EQ(shots_, 24);
    EXPECT_GE(labels_, 90);
}

INSTANTIATE_TEST_SUITE_P(Skins, LookTest, ::testing::Values(Skin{"phone", 1}, Skin{"standard", 0}),
                         [](const ::testing::TestParamInfo<Skin>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace vemba_qt::test
