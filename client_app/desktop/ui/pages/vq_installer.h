#pragma once

#include <QString>
#include <QThread>
#include <string>

namespace vemba_qt {

// Checks a downloaded installer's signature and starts it, on a thread of its
// own; finished() tells the settings tab, which then reads launch_result().
class VQInstaller : public QThread {
    Q_OBJECT
  public:
    // The installer was not started: its signature did not verify.
    static constexpr int kNotVerified = -1;
    // The installer was not started: the version signed with it is not newer
    // than the running client (an old installer offered as a new one).
    static constexpr int kNotNewer = -2;

    explicit VQInstaller(QObject* parent = nullptr);
    ~VQInstaller() override;

    // The root installers must chain to; the release root unless a test
    // sets its own. Not while the thread runs.
    void set_trusted_root(const std::string& pem) { root_pem_ = pem; }
    // `skip_check`: start the installer even when its signature fails (the
    // "dev" service configuration).
    void start_install(const QString& path, bool skip_check);
    // After finished() has arrived.
    int launch_result() const;
    // The version signed with the last checked installer (empty when none
    // verified); after finished() has arrived.
    const std::string& signed_version() const { return signed_version_; }

  protected:
    void run() override;

  private:
    void install(const QString& path);

    // Written before start() and read after finished(); the thread owns them
    // in between.
    QMetaObject::Connection last_mark_;
    QString path_;
    std::string root_pem_;
    std::string client_version_;
    std::string signed_version_;
    bool skip_check_ = false;
    int launch_result_ = kNotVerified;
};

}  // namespace vemba_qt
