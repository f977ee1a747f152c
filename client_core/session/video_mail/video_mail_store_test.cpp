#include "client_core/session/video_mail/video_mail_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zindrok::videomail {
namespace {

PlayableVideoMailPtr playable(const std::string& id, const std::string& url = "") {
    auto v = std::make_shared<PlayableVideoMail>();
    v->videoMailId = id;
    v->url = url;
    return v;
}

UploadableVideoMailPtr upload(const std::string& id, const std::string& key) {
    auto r = std::make_shared<UploadableVideoMail>();
    r->videoMailId = id;
    r->uploadKey = key;
    return r;
}

TEST(PlayableVideoMailStore, FindOnEmptyStoreLeavesOutPointer) {
    PlayableVideoMailStore store;
    auto sentinel = playable("sentinel");
    PlayableVideoMailPtr out = sentinel;
    EXPECT_FALSE(store.Find("a", &out));
    EXPECT_EQ(out, sentinel);
    EXPECT_FALSE(store.Remove("a"));
}

TEST(PlayableVideoMailStore, LookupsMatchWholeIdExactlyAndFirstDuplicate) {
    PlayableVideoMailStore store;
    store.Add(playable("id", "first"));
    store.Add(playable("ID", "upper"));
    store.Add(playable("id", "second"));
    store.Add(playable(std::string("id\0x", 4), "embedded-nul"));
    struct Case {
        std::string id;
        bool found;
        std::string url;
    } cases[] = {
        {"id", true, "first"}, {"ID", true, "upper"},
        {"i", false, ""},      {"id ", false, ""},
        {"", false, ""},       {std::string("id\0x", 4), true, "embedded-nul"},
    };
    for (const auto& c : cases) {
        PlayableVideoMailPtr out;
        EXPECT_EQ(store.Find(c.id, &out), c.found) << c.id;
        if (c.found) {
            EXPECT_EQ(out->url, c.url) << c.id;
        }
    }
    // Removing a duplicated id removes only the first; the second is found next.
    EXPECT_TRUE(store.Remove("id"));
    PlayableVideoMailPtr out;
    ASSERT_TRUE(store.Find("id", &out));
    EXPECT_EQ(out->url, "second");
    EXPECT_EQ(store.Snapshot().size(), 3u);
}

TEST(PlayableVideoMailStore, ClearKeepsSpaceFigures) {
    PlayableVideoMailStore store;
    store.SetAvailableSpace(int64_t{1} << 40);
    store.SetUsedSpace(-5);
    store.Add(playable("a"));
    store.Clear();
    EXPECT_TRUE(store.Snapshot().empty());
    EXPECT_EQ(store.GetAvailableSpace(), int64_t{1} << 40);
    EXPECT_EQ(store.GetUsedSpace(), -5);
}

TEST(PlayableVideoMailStore, SnapshotSharesEntriesButNotTheList) {
    PlayableVideoMailStore store;
    store.Add(playable("a"));
    auto snapshot = store.Snapshot();
    store.Add(playable("b"));
    store.Remove("a");
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0]->videoMailId, "a");
    EXPECT_EQ(store.Snapshot().size(), 1u);
}

TEST(PlayableVideoMailStore, ReplaceSwapsFirstMatchingEntry) {
    PlayableVideoMailStore store;
    auto original = playable("a", "list-url");
    store.Add(original);
    store.Add(playable("a", "dup"));
    EXPECT_TRUE(store.Replace(playable("a", "download-url")));
    EXPECT_FALSE(store.Replace(playable("missing")));
    auto snapshot = store.Snapshot();
    EXPECT_EQ(snapshot[0]->url, "download-url");
    EXPECT_EQ(snapshot[1]->url, "dup");
    EXPECT_EQ(original->url, "list-url");  // a reader holding the old entry sees it unchanged
}

TEST(PlayableVideoMailStore, ReplaceAllKeepsFiguresThatAreNotGiven) {
    PlayableVideoMailStore store;
    store.SetAvailableSpace(10);
    store.SetUsedSpace(20);
    store.ReplaceAll({playable("x"), playable("y")}, std::nullopt, 7);
    EXPECT_EQ(store.GetAvailableSpace(), 10);
    EXPECT_EQ(store.GetUsedSpace(), 7);
    ASSERT_EQ(store.Snapshot().size(), 2u);
    store.ReplaceAll({}, 1, std::nullopt);
    EXPECT_TRUE(store.Snapshot().empty());
    EXPECT_EQ(store.GetAvailableSpace(), 1);
    EXPECT_EQ(store.GetUsedSpace(), 7);
}

// A reader taking snapshots while a writer replaces the list sees the old list
// or the new one, never a part of either.
TEST(PlayableVideoMailStore, SnapshotDuringReplacementIsWhole) {
    PlayableVideoMailStore store;
    const PlayableVideoMailStore::List small = {playable("s1")};
    const PlayableVideoMailStore::List large = {playable("l1"), playable("l2"), playable("l3"),
                                                playable("l4")};
    store.ReplaceAll(small, 1, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            auto snapshot = store.Snapshot();
            if (snapshot.size() != small.size() && snapshot.size() != large.size()) ++bad;
            for (const auto& v : snapshot)
                if (v->videoMailId.empty()) ++bad;
        }
    });
    for (int i = 0; i < 2000; ++i) store.ReplaceAll(i % 2 ? small : large, i, i);
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(UploadableVideoMailStore, KeysAreNotConfused) {
    UploadableVideoMailStore store;
    store.Add(upload("vm-1", "key-1"));
    store.Add(upload("", "key-2"));
    struct Case {
        const char* what;
        bool byKey;
        std::string text;
        bool found;
    } cases[] = {
        {"id by id", false, "vm-1", true},
        {"key by id", false, "key-1", false},
        {"key by key", true, "key-1", true},
        {"id by key", true, "vm-1", false},
        {"unassigned id matches empty", false, "", true},
    };
    for (const auto& c : cases) {
        UploadableVideoMailPtr out;
        bool found = c.byKey ? store.FindByUploadKey(c.text, &out) : store.Find(c.text, &out);
        EXPECT_EQ(found, c.found) << c.what;
    }
    EXPECT_FALSE(store.Remove("key-1"));
    EXPECT_FALSE(store.RemoveByUploadKey("vm-1"));
    EXPECT_EQ(store.Snapshot().size(), 2u);
    EXPECT_TRUE(store.Remove("vm-1"));
    auto record = upload("other-id", "key-2");
    EXPECT_TRUE(store.Remove(record));  // a record is removed by its upload key
    EXPECT_TRUE(store.Snapshot().empty());
}

TEST(VideoMailStore, InstanceLivesBetweenInitializeAndShutdown) {
    EXPECT_EQ(VideoMailStore::getInstance(), nullptr);
    VideoMailStore::initialize();
    VideoMailStore* store = VideoMailStore::getInstance();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(VideoMailStore::getInstance(), store);
    auto held = store->playable();
    held->Add(playable("kept"));
    VideoMailStore::shutdown();
    EXPECT_EQ(VideoMailStore::getInstance(), nullptr);
    // A store held by a caller outlives the holder.
    EXPECT_EQ(held->Snapshot().size(), 1u);
    VideoMailStore::initialize();
    ASSERT_NE(VideoMailStore::getInstance(), nullptr);
    EXPECT_TRUE(VideoMailStore::getInstance()->playable()->Snapshot().empty());
    VideoMailStore::shutdown();
}

}  // namespace
}  // namespace zindrok::videomail
