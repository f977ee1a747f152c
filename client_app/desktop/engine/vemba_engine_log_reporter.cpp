#include "client_app/desktop/engine/vemba_engine_log_reporter.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/thread.h"
#include "client_core/common/smtp/smtp.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/user_info.h"
#include "platform/desktop/data_folder.h"

namespace zindrok::vemba_pc {

using util::EnvironmentConfig;

VembaEngineLogReporter* VembaEngineLogReporter::instance() {
    pr::thread::register_current_thread(nullptr);
    static VembaEngineLogReporter* reporter = new VembaEngineLogReporter();
    return reporter;
}

std::string VembaEngineLogReporter::log_directory() {
    return vemba::desktop::vemba_data_folder(EnvironmentConfig::getServerConfigName());
}

bool VembaEngineLogReporter::scheduleEmail() {
    const std::string attachment = log_directory() + getAttachmentName();
    std::error_code error;
    std::filesystem::remove(attachment, error);
    ZK_LOG_DEBUG(win_ui, "email attachment");

    const std::string packed = getPackedFilePath();
    if (packed.empty() || std::rename(packed.c_str(), attachment.c_str()) != 0) {
        ZK_LOG_WARN(win_ui, "No packed log to mail; nothing sent");
        return false;
    }

    xmpp::UserInfo* user = xmpp::UserInfo::getInstance();
    const std::string phone = user ? user->getPhoneNumber() : "";
    const std::string server = EnvironmentConfig::getLogMailServer();
    const std::string account = EnvironmentConfig::getLogMailUser();
    const std::string mailbox = EnvironmentConfig::getLogMailAddress();

    ZK_LOG_DEBUG(win_ui, "begin to send email");
    bool sent = false;
    if (phone.size() <= 1) {
        ZK_LOG_WARN(win_ui, "No phone number: the log is not mailed");
    } else if (server.empty() || mailbox.empty()) {
        ZK_LOG_WARN(win_ui, "No mail account configured: the log is not mailed");
    } else {
        smtp::CSmtp mail;
        mail.setServer(server, static_cast<unsigned short>(EnvironmentConfig::getLogMailPort()));
        mail.setCaFile(EnvironmentConfig::getLogMailCaFile());
        mail.setLogin(account);
        mail.setPassword(EnvironmentConfig::getLogMailPassword());
        mail.setSenderName(account);
        mail.setSenderMail(mailbox);
        mail.setReplyTo(mailbox);
        mail.setSubject(kSubject);
        mail.addRecipient(getLogEMail());
        mail.setPriority(kPriority);
        mail.setMailer(kMailer);
        mail.addBodyLine(user->getCountryCode() + phone);
        mail.addBodyLine("");
        mail.addBodyLine(user->getEmail());
        mail.addAttachment(attachment);
        bool stopping = false;
        {
            std::lock_guard<std::mutex> guard(threadLock_);
            stopping = stopping_;
            if (!stopping) sending_ = &mail;
        }
        if (stopping) {
            ZK_LOG_WARN(win_ui, "The log was not mailed: the program ends");
        } else {
            try {
                mail.send();
                sent = true;
            } catch (const smtp::ECSmtp& failure) {
                ZK_LOG_WARN(win_ui, "The log was not mailed: %s", failure.errorText().c_str());
            }
            std::lock_guard<std::mutex> guard(threadLock_);
            sending_ = nullptr;
        }
    }
    std::filesystem::remove(attachment, error);
    ZK_LOG_DEBUG(win_ui, "send email");
    restartLogging();
    ZK_LOG_DEBUG(win_ui, "restart log system");
    return sent;
}

void VembaEngineLogReporter::enableInBackground(const std::string& uri) {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (stopping_) {
        ZK_LOG_WARN(win_ui, "A log-control address came at the end: dropped");
        return;
    }
    pending_.push_back(uri);
    if (!thread_.joinable()) thread_ = std::thread([this] { runBackground(); });
    changed_.notify_all();
}

void VembaEngineLogReporter::runBackground() {
    pthread_setname_np(pthread_self(), "LogMailer");
    std::unique_lock<std::mutex> guard(threadLock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) break;
        const std::string uri = pending_.front();
        pending_.pop_front();
        busy_ = true;
        guard.unlock();
        enableUri(uri, true);
        guard.lock();
        busy_ = false;
        changed_.notify_all();
    }
    if (!pending_.empty()) {
        ZK_LOG_WARN(win_ui, "%zu log-control addresses dropped at the end", pending_.size());
        pending_.clear();
    }
    changed_.notify_all();
}

bool VembaEngineLogReporter::waitUntilIdle(int64_t timeout_ms) {
    std::unique_lock<std::mutex> guard(threadLock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [this] { return pending_.empty() && !busy_; });
}

void VembaEngineLogReporter::stopBackground() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(threadLock_);
        stopping_ = true;
        if (sending_ != nullptr) sending_->abort();
        ending = std::move(thread_);
        changed_.notify_all();
    }
    if (ending.joinable()) ending.join();
}

void enable_log_uri(const std::string& uri) {
    VembaEngineLogReporter::instance()->enableInBackground(uri);
}

void stop_log_mailer() { VembaEngineLogReporter::instance()->stopBackground(); }

}  // namespace zindrok::vemba_pc
