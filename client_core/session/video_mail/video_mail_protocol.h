// The wire format of the video-mail service: the requests (method, path with
// query, headers, body) and the readers of the replies.
//
// Replies are bounded (size, nesting, number of video mails); a reply that
// breaks a bound or is not JSON is logged and read as nothing.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/common/contacts/contact.h"
#include "client_core/common/network/http_client.h"
#include "client_core/session/video_mail/video_mail_records.h"

namespace vemba::videomail::protocol {

constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
constexpr int kMaxReplyDepth = 16;
constexpr std::size_t kMaxVideoMails = 10000;

struct Request {
    std::shared_ptr<zindrok::network::http::http_request_t> request;
    std::string pathAndQuery;  // relative to the service's base address
};

// Inserted into paths and queries: unreserved characters as they are, every
// other byte percent-encoded.
std::string percentEncode(const std::string& text);
// Text as the inside of a JSON string.
std::string jsonEscape(const std::string& text);

// "&devType=..." for the known device types, empty for any other.
std::string deviceTypeParameter(int deviceType);

std::string deleteBody(const std::string& accountId, const std::string& type,
                       const std::vector<std::string>& videoMailIds);
std::string uploadTokenBody(const std::string& accountId,
                            const zindrok::videomail::UploadableVideoMail& record);

Request listRequest(const std::string& accountId);
Request deleteRequest(const std::string& accountId, const std::string& type,
                      const std::vector<std::string>& videoMailIds);
Request downloadRequest(const std::string& videoMailId, const std::string& deviceUserName,
                        int deviceType);
Request uploadTokenRequest(const std::string& accountId,
                           const zindrok::videomail::UploadableVideoMail& record);
Request resumeRequest(const std::string& videoMailId);

// The base address and a path joined with one "/" between them.
std::string joinUrl(const std::string& base, const std::string& pathAndQuery);

struct ListReply {
    std::optional<int64_t> availableSpace;
    std::optional<int64_t> usedSpace;
    std::vector<zindrok::videomail::PlayableVideoMailPtr>
        videoMails;  // callers named as placeholders
};

struct DownloadReply {
    std::string url;
};

struct UploadTokenReply {
    std::string url;
    std::string videoMailId;
};

struct ResumeReply {
    std::string url;
    int32_t resumePosition = 0;
};

// Each returns nothing for a reply that is not a JSON object within the
// bounds, or (list) lacks "video_mails" as an array; `what` names the request
// in the log line.
std::optional<ListReply> parseListReply(const std::string& body, const char* what);
std::optional<DownloadReply> parseDownloadReply(const std::string& body);
std::optional<UploadTokenReply> parseUploadTokenReply(const std::string& body);
std::optional<ResumeReply> parseResumeReply(const std::string& body);

// A reply within the bounds parsed as JSON; nothing (logged with `what`) for
// one that breaks a bound or is not JSON.
std::optional<boost::property_tree::ptree> readReply(const std::string& body, const char* what);

}  // namespace vemba::videomail::protocol
