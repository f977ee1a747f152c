// The list query and the delete: both answered with the user's list, which
// replaces the playable store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client_core/session/video_mail/http_context.h"
#include "client_core/session/video_mail/video_mail_settings.h"

namespace vemba::videomail {

// Replaces the playable store's list with a valid reply in one step; a bad
// reply leaves the store as it was. False for a bad reply.
bool parseBody(const std::string& body, const char* what);

class QueryVideoMailRequestState : public HTTPRequestState {
  public:
    QueryVideoMailRequestState(std::shared_ptr<Context> context,
                               std::shared_ptr<const VideoMailSettings> settings);
    void Prepare() override;

  private:
    std::shared_ptr<const VideoMailSettings> settings_;
};

class QueryVideoMailResponseState : public HTTPResponseState {
  public:
    explicit QueryVideoMailResponseState(std::shared_ptr<Context> context);
    void Parse(int errorCode, HttpResponsePtr response) override;
};

class DeleteVideoMailContext : public HTTPContext {
  public:
    DeleteVideoMailContext(std::shared_ptr<Context> owner,
                           std::shared_ptr<const VideoMailSettings> settings, std::string mode,
                           std::vector<std::string> videoMailIds);
    const std::string& Mode() const { return mode_; }
    const std::vector<std::string>& VideoMailIds() const { return videoMailIds_; }

  private:
    const std::string mode_;
    const std::vector<std::string> videoMailIds_;
};

class DeleteVideoMailRequestState : public HTTPRequestState {
  public:
    DeleteVideoMailRequestState(std::shared_ptr<Context> context,
                                std::shared_ptr<const VideoMailSettings> settings);
    void Prepare() override;

  private:
    std::shared_ptr<const VideoMailSettings> settings_;
};

class DeleteVideoMailResponseState : public HTTPResponseState {
  public:
    explicit DeleteVideoMailResponseState(std::shared_ptr<Context> context);
    void Parse(int errorCode, HttpResponsePtr response) override;
};

// The query context: a plain HTTP context with the query states.
std::shared_ptr<HTTPContext> makeQueryVideoMailContext(
    std::shared_ptr<Context> owner, std::shared_ptr<const VideoMailSettings> settings);

}  // namespace vemba::videomail
