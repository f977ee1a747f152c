// Every page of the main window as a person meets it, in both skins: each is
// brought up the way the core brings it (its events), saved under
// test-artifacts/look/<skin>/ for a person to look at, and checked for what a
// test can know: no block of one saturated colour where a picture or frame
// should be, every text label readable against what lies behind it (4.5:1),
// and no label's text wider or taller than the part of the label one sees.
#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_edit.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_modal_dialog.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_call_notify_dialog.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_contact_list_model.h"
#include "client_app/desktop/ui/pages/vq_settings_tab.h"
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

// The text painted into `area` on `behind`: the commonest colour that stands
// well apart from the ground (a glyph's solid core, not its blended edges).
QColor painted_ink(const QImage& image, const QRect& area, QColor behind) {
    std::map<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xff000000;
            const int distance = std::abs(qRed(c) - behind.red()) +
                                 std::abs(qGreen(c) - behind.green()) +
                                 std::abs(qBlue(c) - behind.blue());
            if (distance > 60) ++counts[c];
        }
    }
    QRgb best = behind.rgb();
    int most = 0;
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
        for (QLineEdit* edit : readable->findChildren<QLineEdit*>()) check_edit(top, image, edit);
        if (dialog == nullptr)
            for (VQContactList* list : top->findChildren<VQContactList*>())
                if (shown(top, list)) check_list_text(top, image, list);
    }

    // The brought-up page is the one named, not what was in front before.
    void look_at_page(const std::string& name, int page_id) {
        finish_slide();
        EXPECT_EQ(VQTabPage::current_page_id(), page_id) << name;
        look_at(name);
    }

    // Text the list's delegate paints (section bands, names, second lines,
    // the count line): its colour against the row's ground.
    void check_list_text(QWidget* top, const QImage& image, VQContactList* list) {
        const auto& rows = list->list_model()->rows();
        const QRect view(list->viewport()->mapTo(top, QPoint()), list->viewport()->size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const ContactItem& row = rows[i];
            if (row.name.empty() && row.subtitle.empty() && row.detail.empty()) continue;
            for (int column = 0; column <= 2; ++column) {
                QRect cell =
                    list->visualRect(list->list_model()->index(static_cast<int>(i), column));
                cell.translate(view.topLeft());
                cell &= view;
                if (cell.width() < 8 || cell.height() < 8) continue;
                // Leave out the row's bottom line.
                cell.adjust(0, 0, 0, -1);
                const QColor behind = ground(image, cell, QColor(128, 128, 128));
                const QColor ink = painted_ink(image, cell, behind);
                if (ink == behind) continue;  // nothing painted there
                ++list_texts_;
                EXPECT_GE(contrast(ink, behind), 4.5)
                    << "list row " << i << " (\"" << row.name << "\") column " << column << ": "
                    << ink.name().toStdString() << " on " << behind.name().toStdString();
            }
        }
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
        if (label->wordWrap()) {
            EXPECT_TRUE(shows_whole_text(label, text)) << "cut: \"" << what << "\"";
        } else if (elided_by_design_.count(label) == 0) {
            const int widest = label->fontMetrics().horizontalAdvance(text.split('\n').first());
            EXPECT_LE(widest, label->contentsRect().width() + 1) << "cut: \"" << what << "\"";
        }
        const QColor ink = label->palette().color(label->foregroundRole());
        const QRect area(label->mapTo(top, QPoint()), label->size());
        const QColor behind = ground(image, area, ink);
        EXPECT_GE(contrast(ink, behind), 4.5) << "\"" << what << "\" " << ink.name().toStdString()
                                              << " on " << behind.name().toStdString();
    }

    // A field's text or hint against the field's ground.
    void check_edit(QWidget* top, const QImage& image, QLineEdit* edit) {
        if (!shown(top, edit) || edit->text().trimmed().isEmpty()) return;
        ++labels_;
        // A hint is read whole, as a label is.
        const auto* hinted = qobject_cast<VQEdit*>(edit);
        if (hinted != nullptr && hinted->showing_hint()) {
            EXPECT_EQ(edit->text().toStdString(), hinted->hint().toStdString()) << "cut hint";
            const QMargins margins = edit->textMargins();
            // QLineEdit keeps 2 px of its own on each side of the text.
            const int room = edit->contentsRect().width() - margins.left() - margins.right() - 4;
            EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), room)
                << "cut hint: \"" << edit->text().toStdString() << "\"";
        }
        const QColor ink = edit->palette().color(QPalette::Text);
        const QRect area = QRect(edit->mapTo(top, QPoint()), edit->size()).adjusted(2, 2, -2, -2);
        const QColor behind = ground(image, area, ink);
        EXPECT_GE(contrast(ink, behind), 4.5)
            << "field \"" << edit->text().toStdString() << "\" " << ink.name().toStdString()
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
        QColor ink = button->palette().color(QPalette::ButtonText);
        // Inside the rim a focused button's frame draws.
        const QRect area =
            QRect(button->mapTo(top, QPoint()), button->size()).adjusted(3, 3, -3, -3);
        // The face behind the text: its middle band, away from any picture.
        const QRect band = area.adjusted(6, area.height() - 24, -6, -4);
        QColor behind = ground(image, button->height() > 40 ? band : area, ink);
        // A style sheet's colour for the checked state is not in the palette:
        // read it off the face.
        if (button->isChecked()) {
            behind = ground(image, area, QColor(128, 128, 128));
            ink = painted_ink(image, area, behind);
        }
        EXPECT_GE(contrast(ink, behind), 4.5)
            << "\"" << what << "\" " << ink.name().toStdString() << " on "
            << behind.name().toStdString() << " at " << area.x() << "," << area.y() << " "
            << area.width() << "x" << area.height();
    }

    // Brings a page forward as its button or link does (a tab page brings its
    // tab forward too).
    void front(int page_id) {
        VQPage::page(page_id)->set_front_page(VQSlidingStackedWidget::immediate);
        finish_slide();
    }
    void finish_slide() {
        settle();
        // A slide in progress ends where it goes.
        if (QParallelAnimationGroup* slide = VQPage::main_stack()->animation_group())
            slide->setCurrentTime(VQSlidingStackedWidget::kSlideMs);
        settle();
    }
    void close_dialogs() {
        while (window_->confirm_page()->current_widget() != nullptr) VQConfirmDialog::hide_all();
        settle();
    }

    int shots_ = 0;
    int labels_ = 0;
    int list_texts_ = 0;
    // Labels that show a long text elided (the settings' alerts row).
    std::set<const QLabel*> elided_by_design_;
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
    look_at_page("register_tips", 4);
    close_dialogs();
    look_at_page("register_form", 4);
    front(8);
    look_at_page("country_selector", 8);

    // Verification.
    post_event<ev::VALIDATION_CODE_REQUIRED_TYPE>(
        [](zindrok::xmpp::ValidationCodeRequiredPayload& p) { p.set_required_number(1); });
    close_dialogs();
    look_at_page("verify_landing", 13);
    post_event<ev::VALIDATION_CODE_INPUT_TYPE>();
    close_dialogs();
    look_at_page("verify_enter_code", 14);

    // The tabs.
    post_event<ev::UPDATE_VEMBA_USERS_TYPE>([](zindrok::xmpp::ContactsPayload& p) {
        p.set_source(zindrok::xmpp::ContactsSource(0));
        *p.add_contacts() = person("Ada", "Lovelace", "ada@vemba", "2125550101");
        *p.add_contacts() = person("Grace", "Hopper", "grace@vemba", "2125550102");
        *p.add_contacts() = person("Alan", "Turing", "", "2125550103");
    });
    front(100);
    close_dialogs();
    look_at_page("contacts", 100);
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
    front(101);
    look_at_page("recents", 101);
    post_event<ev::SEARCH_AND_ADD_MAIN_TYPE>();
    post_event<ev::PHONENUMBER_CONTACT_SEARCH_TYPE>([](zindrok::xmpp::ContactSearchPayload& p) {
        auto* country = p.add_country_codes();
        country->set_country_code("1");
        country->set_country_name("United States");
        country->set_country_id("US");
        *p.mutable_selected_country_code() = *country;
    });
    look_at_page("invite_search", 102);
    post_event<ev::INVITE_DISPLAY_MAIN_TYPE>();
    look_at_page("invite_landing", 104);
    post_event<ev::INVITE_EMAIL_SELECTION_TYPE>([](zindrok::xmpp::InviteEmailSelectionPayload& p) {
        for (auto [first, last, email] : {std::tuple{"Ann", "Lee", "ann@example.com"},
                                          std::tuple{"Bob", "Stone", "bob@example.com"},
                                          std::tuple{"Cleo", "Ma", "cleo@example.com"}}) {
            Contact* contact = p.add_contacts();
            *contact = person(first, last, "", "");
            contact->set_email(email);
            p.add_selected(std::string(first) != "Bob");
        }
    });
    look_at_page("invite_selection", 10);
    post_event<ev::INVITE_EMAIL_COMPOSER_TYPE>([](zindrok::xmpp::InviteEmailComposerPayload& p) {
        p.set_text_4("Ada Lovelace");
        for (auto [first, last, email] : {std::tuple{"Ann", "Lee", "ann@example.com"},
                                          std::tuple{"Cleo", "Ma", "cleo@example.com"}}) {
            auto* invitee = p.add_invitees();
            invitee->set_text_1(first);
            invitee->set_text_2(last);
            invitee->set_text_3(email);
            invitee->set_text_4("");
        }
    });
    look_at_page("invite_preview", 11);
    post_event<ev::UPDATE_VEMBA_ALERTS_TYPE>([](auto& p) {
        p.add_alerts()->set_text_2("Planned maintenance tonight, see http://example.org/status");
    });
    post_event<ev::DISPLAY_SETTINGS_TYPE>([](auto& p) {
        *p.mutable_contact() = person("Ada", "Lovelace", "", "2125550101");
        p.mutable_contact()->mutable_phone_number()->mutable_country_code()->set_country_code("1");
        p.mutable_contact()->set_email("ada@example.org");
    });
    front(103);
    elided_by_design_.insert(
        static_cast<VQSettingsTab*>(VQPage::page(103))->alerts_link()->caption());
    look_at_page("settings", 103);
    for (auto [id, name] : {std::pair{5, "settings_audio_camera"}, std::pair{6, "settings_camera"},
                            std::pair{9, "settings_alerts"}, std::pair{12, "settings_skins"},
                            std::pair{15, "settings_sort"}}) {
        front(id);
        look_at_page(name, id);
    }

    // A call: ringing, dialing, talking, with video.
    post_event<ev::CALL_RECEIVED_TYPE>([](zindrok::xmpp::MediaSessionPayload& p) {
        p.set_display_name("Grace Hopper");
        p.set_account_id("grace@vemba");
    });
    look_at_page("incoming_call", 1);
    post_event<ev::SEND_CALL_INVITATION_TYPE>([](zindrok::xmpp::MediaSessionPayload& p) {
        p.set_display_name("Ada Lovelace");
        p.set_account_id("ada@vemba");
    });
    look_at_page("call_dialing", 2);
    post_event<ev::AUDIO_IN_INITIALIZATION_TYPE>();
    post_event<ev::AUDIO_IN_PROGRESS_TYPE>([](zindrok::xmpp::MediaSessionPayload& p) {
        p.set_display_name("Ada Lovelace");
        p.set_account_id("ada@vemba");
    });
    look_at_page("call_audio", 2);
    post_event<ev::AUDIO_VIDEO_IN_PROGRESS_TYPE>([](zindrok::xmpp::MediaSessionPayload& p) {
        p.set_display_name("Ada Lovelace");
        p.set_account_id("ada@vemba");
    });
    post_event<ev::NETWORK_LOW_BANDWIDTH_TYPE>();
    look_at_page("call_video", 3);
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
    // Contacts, recents, the invitation lists and the country list.
    EXPECT_GE(list_texts_, 20);
}

TEST_P(LookTest, ConfirmDialogShowsItsWholeText) {
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"short", "Saved."},
        {"just over one line", "Your invitation was sent."},
        {"several lines",
         "Your invitation was not sent: This email address is not valid: ann.example.com"},
        {"own line breaks", "Your friend is not on Vemba.\r\nInvite them by email."},
    };
    front(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* dialog = new VQConfirmDialog("Invite", c.text, "OK", "", true);
        dialog->show(false);
        settle();
        QLabel* shown_text = nullptr;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text() == c.text) shown_text = label;
        ASSERT_NE(shown_text, nullptr);
        EXPECT_TRUE(shows_whole_text(shown_text, c.text))
            << "label " << shown_text->width() << "x" << shown_text->height() << " in a dialog "
            << dialog->width() << "x" << dialog->height();
        close_dialogs();
    }
}

INSTANTIATE_TEST_SUITE_P(Skins, LookTest, ::testing::Values(Skin{"phone", 1}, Skin{"standard", 0}),
                         [](const ::testing::TestParamInfo<Skin>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace vemba_qt::test
