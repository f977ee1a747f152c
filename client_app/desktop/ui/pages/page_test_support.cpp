#include "client_app/desktop/ui/pages/page_test_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdlib>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_contact_list_model.h"
#include "client_app/desktop/ui/vq_message_receiver.h"
#include "client_core/common/driver/driver_registry.h"

namespace vemba_qt::test {

namespace {
// An event type no page posts: it marks the end of what was posted before.
constexpr int32_t kMarker = zindrok::xmpp::event::LOGIN_ERROR_TYPE;
}  // namespace

PageTest::PageTest(bool fake_time) : fake_time_(fake_time) {
    if (fake_time_) zindrok::pr::set_clock_source(&clock_);
}

PageTest::~PageTest() {
    if (fake_time_) zindrok::pr::set_clock_source(nullptr);
}

void PageTest::SetUp() {
    KitTest::SetUp();
    root_ = zindrok::storage_test::makeUserFolders("/tmp/vemba_pages_");
    ASSERT_FALSE(root_.empty());
    data_folder_.data_home = root_ + "/data";
    ASSERT_EQ(zindrok::driver::registerDriver(&data_folder_), zindrok::driver::kRegistered);
    zindrok::vemba_pc::DesktopConfig::instance().reset();
    jingle_handle_ =
        zindrok::vemba_pc::testing::Bus::attach(jingle_, zindrok::messaging::endpoint::kJingle);
    ui_ = std::make_unique<zindrok::vemba_pc::VQMessageReceiver>(&engine_);
    // Queued after the receiver's own connection: runs once the event is handled.
    QObject::connect(
        ui_.get(), &zindrok::vemba_pc::VQMessageReceiver::msg_recved, ui_.get(),
        [this] { ++handled_; }, Qt::QueuedConnection);
    ui_handle_ = zindrok::vemba_pc::testing::Bus::attach(*ui_, zindrok::messaging::endpoint::kUi);
    VQTimer::set_manual(true);
    prepare_engine();
    window_ = static_cast<VQMainDialog*>(VQMainDialog::create(&engine_, skin_id()));
    ASSERT_EQ(VQMainDialog::instance(), window_);
    show_and_settle(window_);
    window_->activateWindow();
    ASSERT_TRUE(wait_active(window_));
    requests();
}

void PageTest::TearDown() {
    zindrok::vemba_pc::testing::Bus::detach(ui_handle_);
    settle();
    delete VQMainDialog::instance();
    VQPage::set_main_stack(nullptr);
    ui_.reset();
    VQTimer::set_manual(false);
    zindrok::vemba_pc::testing::Bus::detach(jingle_handle_);
    KitTest::TearDown();
    zindrok::driver::unregisterDriver(&data_folder_);
    std::filesystem::remove_all(root_);
}

void PageTest::post_to_ui(zindrok::messaging::MsgPtr message) {
    ++posted_;
    zindrok::messaging::postMessage(zindrok::messaging::endpoint::kUi, std::move(message));
    wait_until([this] { return handled_ >= posted_; });
    ASSERT_EQ(handled_, posted_) << "the event did not reach the pages";
    settle();
}

std::vector<zindrok::messaging::MsgPtr> PageTest::requests() {
    settle();
    zindrok::messaging::postMessage(zindrok::messaging::endpoint::kJingle,
                                    std::make_shared<zindrok::xmpp::CatalogueMessage<kMarker>>(0));
    std::vector<zindrok::messaging::MsgPtr> taken;
    for (;;) {
        for (auto& message : jingle_.take(1)) {
            if (message->type() == kMarker) return taken;
            if (ignored_.count(message->type()) == 0) taken.push_back(message);
        }
    }
}

std::vector<int32_t> PageTest::request_types() {
    std::vector<int32_t> types;
    for (const auto& message : requests()) types.push_back(message->type());
    return types;
}

void PageTest::click_cell(VQContactList* list, int row, int column) {
    const QRect cell = list->visualRect(list->list_model()->index(row, column));
    ASSERT_FALSE(cell.isEmpty()) << "row " << row << " column " << column << " is not on screen";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    settle();
}

int PageTest::row_named(VQContactList* list, const std::string& name) {
    const auto& rows = list->list_model()->rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == name) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> PageTest::row_names(VQContactList* list) {
    std::vector<std::string> names;
    for (const ContactItem& row : list->list_model()->rows()) names.push_back(row.name);
    return names;
}

QAbstractButton* PageTest::dialog_button(const QString& text) const {
    QWidget* dialog = window_->confirm_page()->current_widget();
    if (dialog == nullptr) return nullptr;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->text() == text && button->isVisible()) return button;
    return nullptr;
}

QString PageTest::dialog_text() const {
    QWidget* dialog = window_->confirm_page()->current_widget();
    if (dialog == nullptr) return QString();
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    return texts.join("\n");
}

void PageTest::xdotool(const QStringList& args) {
    QProcess process;
    process.start("xdotool", args);
    ASSERT_TRUE(process.waitForFinished(10000)) << "xdotool did not run";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

bool shows_whole_text(const QLabel* label, const QString& text) {
    const QRect inside = label->contentsRect();
    int flags = static_cast<int>(label->alignment());
    if (label->wordWrap()) flags |= Qt::TextWordWrap;
    QRect needed = label->fontMetrics().boundingRect(inside, flags, text);
    if (label->wordWrap()) {
        // Words that fit the width are laid out inside it; centring may
        // spill a pixel from rounding.
        needed.setLeft(std::max(needed.left(), inside.left()));
        needed.setRight(std::min(needed.right(), inside.right()));
    }
    return (label->visibleRegion().boundingRect() & label->rect()).contains(needed);
}

QImage PageTest::save_artifact(const std::string& name) {
    settle();
    const QImage image = grab(window_);
    const char* folder = std::getenv("VEMBA_PAGE_ARTIFACTS");
    EXPECT_NE(folder, nullptr) << "VEMBA_PAGE_ARTIFACTS is not set";
    if (folder != nullptr) {
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(QString("%1/%2.png").arg(folder, QString::fromStdString(name))));
    }
    return image;
}

}  // namespace vemba_qt::test
