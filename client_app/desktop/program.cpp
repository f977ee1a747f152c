#include "client_app/desktop/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFont>
#include <QSystemTrayIcon>
#include <boost/property_tree/json_parser.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/engine/vemba_engine_log_reporter.h"
#include "client_app/desktop/ui/kit/kit_resources.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/single_app/qt_single_application.h"
#include "client_app/desktop/ui/vq_message_receiver.h"
#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_base/sys/malloc_setup.h"
#include "client_base/sys/regular_file.h"
#include "client_core/client/init/client_init.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/config/version.h"
#include "platform/crash/crash_reporter.h"
#include "platform/desktop/data_folder.h"

namespace zindrok::vemba_pc {

namespace {

constexpr const char* kLogControlPrefix = "vemba";
constexpr const char* kIconifiedArgument = "-r";
constexpr const char* kCrashApplicationName = "Vemba PC Client";

bool is_log_control(int argc, char** argv) {
    return argc >= 2 && std::strncmp(argv[1], kLogControlPrefix, 5) == 0;
}

// Takes down, on every way out of the run, what the run set up before the
// application object: the core, the runtime, the crash reporter and the
// data-folder driver, in that order.
class run_scope {
  public:
    explicit run_scope(DesktopDataFolder* data_folder) : data_folder_(data_folder) {
        driver::registerDriver(data_folder_);
    }
    ~run_scope() {
        shut_core_down();
        vemba::crash::uninstall(std::move(crash_record));
        driver::unregisterDriver(data_folder_);
    }
    run_scope(const run_scope&) = delete;
    run_scope& operator=(const run_scope&) = delete;

    void core_started() { core_started_ = true; }
    void shut_core_down() {
        if (!core_started_) return;
        core_started_ = false;
        init::client::shutdown();
        pr::shutdown();
    }

    std::unique_ptr<vemba::crash::install_record> crash_record;

  private:
    DesktopDataFolder* data_folder_;
    bool core_started_ = false;
};

// The configuration names the servers the program signs in at and the
// credentials it hands them: a file that another user owns or may write
// would let them choose those servers.
const char* config_file_refusal(const struct stat& info) {
    if (info.st_uid != geteuid()) return "it belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write it";
    return nullptr;
}

// Far above what a configuration holds.
constexpr size_t kMaxConfigBytes = 1 << 20;

}  // namespace

std::shared_ptr<config::Config> load_config_backend() {
    const char* path = std::getenv("VEMBA_CONFIG");
    if (path == nullptr || path[0] == '\0') return nullptr;
    auto backend = std::make_shared<config::PTreeConfig>();
    // Logging is not up yet: the lines go to the standard error.
    using stage = pr::file_read_failure::stage;
    std::string text;
    pr::file_read_failure failure;
    if (!pr::read_regular_file(path, kMaxConfigBytes, &text, &failure, config_file_refusal)) {
        const char* refusal = failure.refusal;
        switch (failure.what) {
            case stage::open:
                std::fprintf(stderr, "ERROR: cannot read the configuration %s: %s\n", path,
                             std::strerror(failure.error));
                return backend;
            case stage::not_regular:
                refusal = "it is not a regular file";
                break;
            case stage::too_large:
            case stage::grew:
                refusal = "it is larger than 1 MiB";
                break;
            case stage::status:
            case stage::read:
                refusal = std::strerror(failure.error);
                break;
            default:
                break;
        }
        std::fprintf(stderr, "ERROR: the configuration %s is not used: %s\n", path, refusal);
        return backend;
    }
    std::istringstream stream(text);
    try {
        boost::property_tree::read_json(stream, backend->tree());
    } catch (const boost::property_tree::ptree_error& error) {
        std::fprintf(stderr, "ERROR: cannot read the configuration %s: %s\n", path, error.what());
    }
    return backend;
}

std::string program_folder() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return "";
        if (static_cast<size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(length));
            const size_t slash = path.rfind('/');
            return slash == std::string::npos ? "" : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);  // no fixed limit on the path
    }
}

void configure_log_from_file() {
    const std::string folder = program_folder();
    if (folder.empty()) return;
    const std::string path = folder + "/logconf.txt";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ZK_LOG_DEBUG(win_ui, "Cannot open file '%s' for reading", path.c_str());
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    log::configFromString(text.str());
}

int run_program(int argc, char** argv) {
    // Before any thread: what a call's threads freed would otherwise stay
    // resident in arenas of their own, call after call.
    if (!pr::set_up_malloc())
        std::fprintf(stderr, "vemba: the allocator did not take its settings\n");
    std::shared_ptr<config::Config> backend = load_config_backend();
    // The per-user folders are known before the core's stores open their files.
    DesktopDataFolder data_folder;
    run_scope scope(&data_folder);

    pr::initialize();
    init::client::initialize(init::ConfigHolder{backend});
    scope.core_started();

    const std::string server_config_name = util::EnvironmentConfig::getServerConfigName();
    if (vemba::crash::wanted(server_config_name, argc, argv)) {
        const std::string version =
            util::getClientVersionString() + "_" + server_config_name + "_RELEASE";
        // Without a data folder of ours (logged) there is nowhere to keep the record.
        const std::string folder = vemba::desktop::vemba_data_folder(server_config_name);
        if (!folder.empty())
            scope.crash_record =
                vemba::crash::install(kCrashApplicationName, version, folder + "crash.txt");
    }

    configure_log_from_file();

    // The pages draw with the CPU. Without this the window system's OpenGL
    // layer would load the whole software renderer (some 50 MB resident) for
    // nothing; a user who sets the variable keeps their choice.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    int exit_code = 0;
    {
        vemba_qt::QtSingleApplication app(argc, argv, true);
        if (app.isRunning()) {
            if (argc == 1) {
                app.sendMessage(vemba_qt::QtSingleApplication::kRunMessage,
                                vemba_qt::QtSingleApplication::kSendTimeoutMs);
            } else if (is_log_control(argc, argv)) {
                app.sendMessage(QString(vemba_qt::QtSingleApplication::kUrlMessagePrefix) +
                                    QString::fromLatin1(argv[1]),
                                vemba_qt::QtSingleApplication::kSendTimeoutMs);
            }
            return 0;
        }
        // A desktop without a tray (a plain GNOME session has none) runs the
        // window alone, and closing the window quits (the main window).
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            ZK_LOG_INFO(win_ui, "No system tray found: the window alone; closing it quits");

        VembaEngine engine;
        engine.create_drivers();
        VQMessageReceiver receiver(&engine);
        const uint32_t handle = messaging::HandleTable::getInstance()->createHandle(&receiver);
        messaging::MessageRouter::getInstance()->registerReceiver("ui", handle);
        engine.start();
        engine.user.allow_access_address_book();
        if (is_log_control(argc, argv)) {
            // On the reporter's thread: a "logsend" does not hold the start.
            enable_log_uri(argv[1]);
        } else {
            VembaEngineLogReporter::instance()->resume();
        }

        app.setQuitOnLastWindowClosed(false);
        // The kit's images live in a static library: registered here, or
        // every icon, button face and frame of the window is missing.
        vemba_qt::init_kit_resources();
        QFont font("Arial");
        font.setWeight(50);
        font.setPixelSize(13);
        QApplication::setFont(font);

        int skin_id = DesktopConfig::instance().get_skin_id(-1);
        if (skin_id == -1) skin_id = 1;
        // A change of skin replaces this window (the old one deletes itself
        // later), so the run never owns it: it takes down whichever is
        // current at the end.
        QWidget* window = vemba_qt::VQMainDialog::create(&engine, skin_id);
        if (argc >= 2 && std::strcmp(argv[1], kIconifiedArgument) == 0) {
            window->showMinimized();
        } else {
            window->showNormal();
            window->raise();
            window->activateWindow();
        }
        engine.user.login();

        exit_code = app.exec();
        // A mail of the logs still on its way ends before the core does.
        stop_log_mailer();

        // Events the core posted for the window that the loop never handled
        // must not run against a stopped core.
        QCoreApplication::removePostedEvents(&receiver, QEvent::MetaCall);
        ZK_LOG_DEBUG(win_ui, "The event loop ended (%d): stopping the core", exit_code);
        engine.stop();
        // The receiver dies with this scope: nothing may route to it after.
        messaging::MessageRouter::getInstance()->unregisterReceiver("ui", handle);
        messaging::HandleTable::getInstance()->destroyHandle(handle);
        // The pages go before the drivers: the video page holds the renderer,
        // which belongs to the driver table and must outlive the page. A
        // window that a change of skin replaced just before the quit is still
        // waiting for its deferred delete: that goes first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete vemba_qt::VQMainDialog::instance();
        ZK_LOG_DEBUG(win_ui, "Destroying the drivers");
        engine.destroy_drivers();
        ZK_LOG_DEBUG(win_ui, "Shutting the core and the runtime down");
        scope.shut_core_down();
    }
    return exit_code;
}

}  // namespace zindrok::vemba_pc
