// The harness of the page tests: the real main window with every page, the
// message router with the engine bridge's receiver under "ui", and a
// recording receiver under "jingle". Events go in as catalogue messages
// posted to "ui"; the requests the pages post are read back as messages.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "client_app/desktop/engine/engine_test_support.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_base/sys/clock.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

class QAbstractButton;
class QLabel;
class QModelIndex;

namespace zindrok::vemba_pc {
class VQMessageReceiver;
}

namespace vemba_qt {
class VQContactList;
class VQMainDialog;
}  // namespace vemba_qt

namespace vemba_qt::test {

// Whether the part of `label` one can see holds all of `text`, laid out at
// the label's width in its font, wrapped when the label wraps.
bool shows_whole_text(const QLabel* label, const QString& text);

class PageTest : public KitTest {
  protected:
    // Local time of the fake clock: Wednesday 2026-06-10 18:30 in New York
    // (the tests run with TZ=America/New_York).
    static constexpr int64_t kNowMs = 1781130600000;

    // Without fake time the process clock is the system's (a camera driver
    // that sleeps on it needs that).
    explicit PageTest(bool fake_time = true);
    ~PageTest() override;
    void SetUp() override;
    void TearDown() override;
    // Runs before the main window is built: a test's drivers go in here.
    virtual void prepare_engine() {}
    // The skin the main window is built with.
    virtual int skin_id() const { return 0; }

    // Posts event N to "ui" with the payload `fill` sets, and waits until the
    // engine bridge has handed it to the pages.
    template <int32_t N, class Fill>
    void post_event(Fill&& fill) {
        auto message = std::make_shared<zindrok::xmpp::CatalogueMessage<N>>(0);
        fill(*message->mutable_payload());
        post_to_ui(message);
    }
    template <int32_t N>
    void post_event() {
        post_event<N>([](auto&) {});
    }
    void post_to_ui(zindrok::messaging::MsgPtr message);

    // Everything posted to "jingle" since the last call, in order, but for
    // the types in `ignored_`.
    std::vector<zindrok::messaging::MsgPtr> requests();
    std::vector<int32_t> request_types();
    // The one request of type N among `messages`; fails the test otherwise.
    template <int32_t N>
    static const zindrok::xmpp::CataloguePayload<N>* only(
        const std::vector<zindrok::messaging::MsgPtr>& messages) {
        const zindrok::xmpp::CataloguePayload<N>* found = nullptr;
        int count = 0;
        for (const auto& message : messages)
            if (message->type() == N) {
                ++count;
                found = zindrok::xmpp::payloadFor<N>(*message);
            }
        EXPECT_EQ(count, 1) << "requests of type " << N;
        return count == 1 ? found : nullptr;
    }

    // A left click in a cell of the list, through the view's viewport.
    static void click_cell(VQContactList* list, int row, int column);
    // The row whose name is `name`, -1 when none.
    static int row_named(VQContactList* list, const std::string& name);
    // The shown names of the list's rows, in order.
    static std::vector<std::string> row_names(VQContactList* list);
    // The button with that text on the overlay's current dialog; null if none.
    QAbstractButton* dialog_button(const QString& text) const;
    // The title and text of the overlay's current dialog (empty when none).
    QString dialog_text() const;
    // Runs xdotool with `args` on the test display: input through the X
    // server, as a user's keyboard or pointer gives it.
    static void xdotool(const QStringList& args);
    // Saves the window as drawn to test-artifacts/pages/<name>.png.
    QImage save_artifact(const std::string& name);

    std::string root_;
    zindrok::pr::fake_clock clock_{kNowMs};
    zindrok::storage_test::TestDataFolder data_folder_;
    zindrok::vemba_pc::testing::Bus bus_;
    zindrok::vemba_pc::testing::RecordingReceiver jingle_;
    uint32_t jingle_handle_ = 0;
    uint32_t ui_handle_ = 0;
    zindrok::vemba_pc::VembaEngine engine_;
    std::unique_ptr<zindrok::vemba_pc::VQMessageReceiver> ui_;
    bool fake_time_;
    // What the main window posts by itself when the desktop moves the focus
    // (other tests' windows share it): foreground, background, contacts.
    std::set<int32_t> ignored_ = {30006, 30086, 30081};
    int posted_ = 0;
    int handled_ = 0;
    VQMainDialog* window_ = nullptr;
};

}  // namespace vemba_qt::test
