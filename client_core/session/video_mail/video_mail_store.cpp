#include "client_core/session/video_mail/video_mail_store.h"

#include <algorithm>

#include "client_base/util/singleton.h"

namespace zindrok::videomail {

namespace {

template <class List, class Key>
typename List::iterator firstWith(List& list, Key key) {
    return std::find_if(list.begin(), list.end(), key);
}

}  // namespace

bool PlayableVideoMailStore::Add(const PlayableVideoMailPtr& videoMail) {
    pr::scoped_lock guard(lock_);
    videoMails_.push_back(videoMail);
    return true;
}

void PlayableVideoMailStore::Clear() {
    pr::scoped_lock guard(lock_);
    videoMails_.clear();
}

bool PlayableVideoMailStore::Find(const std::string& id, PlayableVideoMailPtr* out) {
    pr::scoped_lock guard(lock_);
    auto it =
        firstWith(videoMails_, [&](const PlayableVideoMailPtr& v) { return v->videoMailId == id; });
    if (it == videoMails_.end()) return false;
    if (out != nullptr) *out = *it;
    return true;
}

bool PlayableVideoMailStore::Remove(const std::string& id) {
    pr::scoped_lock guard(lock_);
    auto it =
        firstWith(videoMails_, [&](const PlayableVideoMailPtr& v) { return v->videoMailId == id; });
    if (it == videoMails_.end()) return false;
    videoMails_.erase(it);
    return true;
}

bool PlayableVideoMailStore::Remove(const PlayableVideoMailPtr& videoMail) {
    if (!videoMail) return false;
    return Remove(videoMail->videoMailId);
}

bool PlayableVideoMailStore::Replace(const PlayableVideoMailPtr& replacement) {
    if (!replacement) return false;
    pr::scoped_lock guard(lock_);
    auto it = firstWith(videoMails_, [&](const PlayableVideoMailPtr& v) {
        return v->videoMailId == replacement->videoMailId;
    });
    if (it == videoMails_.end()) return false;
    *it = replacement;
    return true;
}

void PlayableVideoMailStore::ReplaceAll(List videoMails, std::optional<int64_t> availableSpace,
                                        std::optional<int64_t> usedSpace) {
    List old;
    {
        pr::scoped_lock guard(lock_);
        old.swap(videoMails_);
        videoMails_.swap(videoMails);
        if (availableSpace) availableSpace_ = *availableSpace;
        if (usedSpace) usedSpace_ = *usedSpace;
    }
    // `old` lets go of the previous entries outside the lock.
}

PlayableVideoMailStore::List PlayableVideoMailStore::Snapshot() {
    pr::scoped_lock guard(lock_);
    return videoMails_;
}

void PlayableVideoMailStore::SetAvailableSpace(int64_t value) {
    pr::scoped_lock guard(lock_);
    availableSpace_ = value;
}

int64_t PlayableVideoMailStore::GetAvailableSpace() {
    pr::scoped_lock guard(lock_);
    return availableSpace_;
}

void PlayableVideoMailStore::SetUsedSpace(int64_t value) {
    pr::scoped_lock guard(lock_);
    usedSpace_ = value;
}

int64_t PlayableVideoMailStore::GetUsedSpace() {
    pr::scoped_lock guard(lock_);
    return usedSpace_;
}

bool UploadableVideoMailStore::Add(const UploadableVideoMailPtr& record) {
    pr::scoped_lock guard(lock_);
    uploads_.push_back(record);
    return true;
}

bool UploadableVideoMailStore::FindByUploadKey(const std::string& key,
                                               UploadableVideoMailPtr* out) {
    pr::scoped_lock guard(lock_);
    auto it =
        firstWith(uploads_, [&](const UploadableVideoMailPtr& r) { return r->uploadKey == key; });
    if (it == uploads_.end()) return false;
    if (out != nullptr) *out = *it;
    return true;
}

bool UploadableVideoMailStore::Find(const std::string& videoMailId, UploadableVideoMailPtr* out) {
    pr::scoped_lock guard(lock_);
    auto it = firstWith(
        uploads_, [&](const UploadableVideoMailPtr& r) { return r->videoMailId == videoMailId; });
    if (it == uploads_.end()) return false;
    if (out != nullptr) *out = *it;
    return true;
}

bool UploadableVideoMailStore::Remove(const std::string& videoMailId) {
    pr::scoped_lock guard(lock_);
    auto it = firstWith(
        uploads_, [&](const UploadableVideoMailPtr& r) { return r->videoMailId == videoMailId; });
    if (it == uploads_.end()) return false;
    uploads_.erase(it);
    return true;
}

bool UploadableVideoMailStore::RemoveByUploadKey(const std::string& key) {
    pr::scoped_lock guard(lock_);
    auto it =
        firstWith(uploads_, [&](const UploadableVideoMailPtr& r) { return r->uploadKey == key; });
    if (it == uploads_.end()) return false;
    uploads_.erase(it);
    return true;
}

bool UploadableVideoMailStore::ReplaceByUploadKey(const UploadableVideoMailPtr& replacement) {
    if (!replacement) return false;
    pr::scoped_lock guard(lock_);
    auto it = firstWith(uploads_, [&](const UploadableVideoMailPtr& r) {
        return r->uploadKey == replacement->uploadKey;
    });
    if (it == uploads_.end()) return false;
    *it = replacement;
    return true;
}

bool UploadableVideoMailStore::Remove(const UploadableVideoMailPtr& record) {
    if (!record) return false;
    return RemoveByUploadKey(record->uploadKey);
}

void UploadableVideoMailStore::Clear() {
    pr::scoped_lock guard(lock_);
    uploads_.clear();
}

UploadableVideoMailStore::List UploadableVideoMailStore::Snapshot() {
    pr::scoped_lock guard(lock_);
    return uploads_;
}

void VideoMailStore::initialize() { Singleton<VideoMailStore>::createLock(); }

VideoMailStore* VideoMailStore::getInstance() { return Singleton<VideoMailStore>::getInstance(); }

void VideoMailStore::shutdown() { Singleton<VideoMailStore>::destroyInstanceAndLock(); }

}  // namespace zindrok::videomail
