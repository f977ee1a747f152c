// The records the video-mail stores hold: one video mail of the user's list,
// and one upload in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/contacts/contact.h"

namespace zindrok::videomail {

// One video mail of the user's list. Once in the store an entry is not edited:
// a writer builds a copy and replaces the entry under the store lock, so
// readers of a snapshot never see a half-written one.
struct PlayableVideoMail : std::enable_shared_from_this<PlayableVideoMail> {
    std::string videoMailId;  // the store key
    std::string url;          // list address; the play request puts the download address here
    contacts::Contact caller;
    int32_t duration = 0;
    int32_t size = 0;
    int64_t timeCreated = 0;
    int64_t timeUploaded = 0;
    bool read = false;
    bool available = true;
};

// One upload in progress. Two keys: the id the server assigned (empty until
// then) and the upload key of the request that asked for it.
struct UploadableVideoMail : std::enable_shared_from_this<UploadableVideoMail> {
    std::string videoMailId;
    std::string url;
    std::vector<contacts::Contact> recipients;
    int32_t duration = 0;
    int32_t size = 0;  // bytes
    std::string mimeType;
    int64_t timeCreated = 0;
    std::string uploadKey;
    int32_t resumePosition = 0;
};

using PlayableVideoMailPtr = std::shared_ptr<PlayableVideoMail>;
using UploadableVideoMailPtr = std::shared_ptr<UploadableVideoMail>;

}  // namespace zindrok::videomail
