// The process-wide stores of the user's video mails (playable) and of the
// uploads in progress (uploadable), reached through one holder.
//
// Threads: the XMPP session processor, the network poll thread and the media
// engine thread. Each store's lock guards its list and figures for the whole
// of every operation; no operation holds both locks or calls out under one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_core/session/video_mail/video_mail_records.h"

namespace zindrok::videomail {

class PlayableVideoMailStore : public std::enable_shared_from_this<PlayableVideoMailStore> {
  public:
    using List = std::vector<PlayableVideoMailPtr>;

    bool Add(const PlayableVideoMailPtr& videoMail);
    void Clear();  // the space figures stay
    // The first entry with exactly this id; `out` is left alone when none.
    bool Find(const std::string& id, PlayableVideoMailPtr* out);
    bool Remove(const std::string& id);
    bool Remove(const PlayableVideoMailPtr& videoMail);
    // Puts `replacement` in the place of the first entry with the same id.
    bool Replace(const PlayableVideoMailPtr& replacement);
    // Swaps in a whole list (and the figures given) in one locked step, so a
    // snapshot shows the old list or the new one, never a part.
    void ReplaceAll(List videoMails, std::optional<int64_t> availableSpace,
                    std::optional<int64_t> usedSpace);
    List Snapshot();

    void SetAvailableSpace(int64_t value);
    int64_t GetAvailableSpace();
    void SetUsedSpace(int64_t value);
    int64_t GetUsedSpace();

  private:
    pr::mutex lock_{"PlayableVideoMailStore", true};
    int64_t availableSpace_ = 0;  // guarded by lock_
    int64_t usedSpace_ = 0;       // guarded by lock_
    List videoMails_;             // guarded by lock_
};

class UploadableVideoMailStore : public std::enable_shared_from_this<UploadableVideoMailStore> {
  public:
    using List = std::vector<UploadableVideoMailPtr>;

    bool Add(const UploadableVideoMailPtr& record);
    bool FindByUploadKey(const std::string& key, UploadableVideoMailPtr* out);
    bool Find(const std::string& videoMailId, UploadableVideoMailPtr* out);
    bool Remove(const std::string& videoMailId);
    bool RemoveByUploadKey(const std::string& key);
    // Puts `replacement` in the place of the first record with its upload key.
    bool ReplaceByUploadKey(const UploadableVideoMailPtr& replacement);
    bool Remove(const UploadableVideoMailPtr& record);
    void Clear();
    List Snapshot();

  private:
    pr::mutex lock_{"UploadableVideoMailStore", true};
    List uploads_;  // guarded by lock_
};

// The holder. initialize() before the first getInstance(), no getInstance()
// after shutdown(); in between getInstance() makes the instance on first use.
class VideoMailStore {
  public:
    static void initialize();
    // Null before initialize() and after shutdown() (logged).
    static VideoMailStore* getInstance();
    static void shutdown();

    std::shared_ptr<PlayableVideoMailStore> playable() const { return playable_; }
    std::shared_ptr<UploadableVideoMailStore> uploadable() const { return uploadable_; }

  private:
    std::shared_ptr<PlayableVideoMailStore> playable_ = std::make_shared<PlayableVideoMailStore>();
    std::shared_ptr<UploadableVideoMailStore> uploadable_ =
        std::make_shared<UploadableVideoMailStore>();
};

}  // namespace zindrok::videomail
