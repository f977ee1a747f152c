// The video-mail service's replies, read by the response states of the list,
// play and upload requests as the HTTP client completes them. Properties:
//   - a list reply replaces the playable store with exactly the video mails
//     the reply reader gives (at most 10000), and any other reply leaves the
//     store as it was;
//   - a play reply changes only the requested video mail's address, and only
//     to the address the reader gives; a request that failed changes nothing;
//   - an upload reply stores the address (and id, or resume position) the
//     reader gives, and nothing when the reader gives nothing.
//
// Input: the first byte picks the request (mod 4: list, play, upload token,
// resume); the second is the HTTP status less 100 (0: 200), the third the
// client's error code (0 unless odd); the rest is the body.
#include <memory>
#include <string>

#include "client_core/common/network/http_client.h"
#include "client_core/session/video_mail/play_video_mail.h"
#include "client_core/session/video_mail/query_video_mail.h"
#include "client_core/session/video_mail/send_video_mail.h"
#include "client_core/session/video_mail/video_mail_protocol.h"
#include "client_core/session/video_mail/video_mail_store.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vemba::videomail;
namespace records = zindrok::videomail;

struct Setup {
    std::shared_ptr<CompoundContext> root = std::make_shared<CompoundContext>("Root", nullptr);
    std::shared_ptr<VideoMailSettings> settings = std::make_shared<VideoMailSettings>();
    Setup() {
        fuzz::QuietLogging();
        records::VideoMailStore::initialize();
        settings->baseUrl = "http://127.0.0.1:9/videomail";
        settings->accountId = "account";
    }
};

// The store's video mails as "id url" lines.
std::string Describe(const records::VideoMailStore& holder) {
    std::string text;
    for (const auto& mail : const_cast<records::VideoMailStore&>(holder).playable()->Snapshot())
        text += mail->videoMailId + " " + mail->url + "\n";
    return text;
}

records::PlayableVideoMailPtr Mail(const std::string& id, const std::string& url) {
    auto mail = std::make_shared<records::PlayableVideoMail>();
    mail->videoMailId = id;
    mail->url = url;
    return mail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 3) return 0;
    auto response = zindrok::network::http::http_response_t::create();
    response->status_code = data[1] == 0 ? 200 : 100 + data[1];
    const int error = data[2] % 2 == 1 ? zindrok::network::http::bad_response_body : 0;
    response->body.assign(reinterpret_cast<const char*>(data + 3), size - 3);
    // The response states read the body of any completed request, whatever
    // its status.
    const bool completed = error == 0;

    records::VideoMailStore& holder = *records::VideoMailStore::getInstance();
    auto playable = holder.playable();
    records::PlayableVideoMailStore::List before_list = {Mail("a", "http://old/a"),
                                                         Mail("b", "http://old/b")};
    playable->ReplaceAll(before_list, std::nullopt, std::nullopt);
    holder.uploadable()->Clear();
    const std::string before = Describe(holder);

    switch (data[0] % 4) {
        case 0: {
            auto context = makeQueryVideoMailContext(setup.root, setup.settings);
            auto state = std::make_shared<QueryVideoMailResponseState>(context);
            state->Parse(error, response);
            const auto reply = protocol::parseListReply(response->body, "fuzz");
            if (!completed || !reply) {
                FUZZ_CHECK(Describe(holder) == before, "a bad list reply changed the store");
                break;
            }
            FUZZ_CHECK(reply->videoMails.size() <= protocol::kMaxVideoMails,
                       "too many video mails");
            std::string expected;
            playable->ReplaceAll(reply->videoMails, reply->availableSpace, reply->usedSpace);
            expected = Describe(holder);
            state->Parse(error, response);
            FUZZ_CHECK(Describe(holder) == expected, "the store holds another list than the reply");
            break;
        }
        case 1: {
            auto context = std::make_shared<PlayVideoMailContext>(setup.root, setup.settings, "a");
            auto state = std::make_shared<PlayVideoMailResponseState>(context);
            state->Parse(error, response);
            const auto reply = protocol::parseDownloadReply(response->body);
            const std::string expected =
                completed && reply ? "a " + reply->url + "\nb http://old/b\n" : before;
            FUZZ_CHECK(Describe(holder) == expected,
                       "the play reply changed the store so:\n" + Describe(holder));
            break;
        }
        default: {
            auto record = std::make_shared<records::UploadableVideoMail>();
            record->uploadKey = "key";
            if (data[0] % 4 == 3) record->videoMailId = "resumed";
            holder.uploadable()->Add(record);
            auto context =
                std::make_shared<RequestUploadVideoMailContext>(setup.root, setup.settings, record);
            auto state = std::make_shared<RequestUploadVideoMailResponseState>(context);
            state->Parse(error, response);
            records::UploadableVideoMailPtr stored;
            FUZZ_CHECK(holder.uploadable()->FindByUploadKey("key", &stored), "the upload is gone");
            if (data[0] % 4 == 3) {
                const auto reply = protocol::parseResumeReply(response->body);
                const bool taken = completed && reply;
                FUZZ_CHECK(stored->url == (taken ? reply->url : std::string()) &&
                               stored->resumePosition == (taken ? reply->resumePosition : 0) &&
                               stored->videoMailId == "resumed",
                           "the resume reply was stored otherwise");
            } else {
                const auto reply = protocol::parseUploadTokenReply(response->body);
                const bool taken = completed && reply;
                FUZZ_CHECK(stored->url == (taken ? reply->url : std::string()) &&
                               stored->videoMailId == (taken ? reply->videoMailId : std::string()),
                           "the upload token reply was stored otherwise");
            }
            break;
        }
    }
    return 0;
}
