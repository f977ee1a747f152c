// Contact filtering: the adapter's contact list, the compressed list as
// Python's base64 and zlib read it, and a failed chunk that restarts the
// contact manager's pass.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/tasks/contact_filtering_tasks.h"
#include "client_core/session/xmpp/tasks/zipped_xml_element.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/loop/task.h"
#include "stack/xml/stanza_parser.h"
#include "stack/xml/xmllint_test_support.h"

namespace zindrok::xmpp {
namespace {

using stack::xml::Element;

contacts::Contact makeContact(size_t i) {
    contacts::Contact contact;
    contact.setFirstName("F" + std::to_string(i));
    contact.setLastName("L&<" + std::to_string(i));
    if (i % 2 == 0) {
        contact.addEmail("a" + std::to_string(i) + "@x.org");
        contact.addEmail("b@x.org");
    }
    if (i % 3 == 0)
        contact.addPhoneNumber(contacts::PhoneNumber("1", "555" + std::to_string(i), -2));
    return contact;
}

// Keyed "h00000", "h00001", ... so the order is the numbering.
contacts::ContactMap makeContacts(size_t count) {
    contacts::ContactMap contacts;
    for (size_t i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "h%05zu", i);
        contacts.emplace(key, makeContact(i));
    }
    return contacts;
}

// What /usr/bin/python3's base64 and zlib make of a packed text.
std::string pythonUnpack(const std::string& packed) {
    char path[] = "/tmp/vemba-zipped-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "<mkstemp failed>";
    close(fd);
    std::ofstream(path) << packed;
    const std::string command =
        "/usr/bin/python3 -c 'import base64,sys,zlib;"
        "sys.stdout.buffer.write(zlib.decompress(base64.b64decode("
        "open(sys.argv[1]).read(), validate=True)))' " +
        std::string(path);
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        if (pclose(pipe) != 0) out = "<python failed>";
    }
    unlink(path);
    return out;
}

TEST(ZippedXmlElementTest, PythonRestoresTheSourceText) {
    for (size_t count : {0, 1, 200}) {
        SCOPED_TRACE(count);
        Element list(vocab::kPlainContactList);
        ContactsForFilteringAdapter adapter(&list);
        contacts::ContactMap contacts = makeContacts(count);
        auto cursor = contacts.begin();
        EXPECT_EQ(adapter.adaptRange(contacts, cursor, 200), count);
        std::unique_ptr<Element> zipped = adapter.getZippedElement();
        ASSERT_NE(zipped, nullptr);
        EXPECT_EQ(zipped->Name(), vocab::kServiceZippedContactList);
        EXPECT_TRUE(zipped->Children().empty());
        const std::string packed = zipped->Attr(vocab::kAttrZippedContent);
        ASSERT_FALSE(packed.empty());
        EXPECT_EQ(packed.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        const std::string text = pythonUnpack(packed);
        EXPECT_EQ(text, list.Str());
        std::unique_ptr<Element> parsed = stack::xml::ParseElement(text);
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(parsed->Str(), list.Str());
    }
}

TEST(ContactFilteringTest, AdapterWritesFullAndHashOnlyContacts) {
    contacts::ContactMap contacts = makeContacts(4);
    contacts::Contact bare;
    bare.setFirstName("Bare");
    bare.setLastName("One");
    contacts["h00001"] = bare;
    Element list(vocab::kPlainContactList);
    ContactsForFilteringAdapter adapter(&list);
    auto cursor = contacts.begin();
    EXPECT_EQ(adapter.adaptRange(contacts, cursor, 2), 2u);
    EXPECT_EQ(cursor->first, "h00002");
    EXPECT_EQ(list.Str(),
              "<contact_list><contact first_name=\"F0\" last_name=\"L&amp;&lt;0\" "
              "hash=\"h00000\"><email>a0@x.org</email><email>b@x.org</email><phone_number "
              "country_code=\"1\" subscriber_number=\"5550\" type=\"-2\"/></contact><contact "
              "first_name=\"Bare\" last_name=\"One\" hash=\"h00001\"/></contact_list>");
    Element all(vocab::kPlainContactList);
    ContactsForFilteringAdapter allAdapter(&all);
    EXPECT_EQ(allAdapter.addAllContacts(contacts), 4u);
    EXPECT_EQ(all.Elements()[0]->Str(),
              "<contact hash=\"h00000\"><email>a0@x.org</email><email>b@x.org</email>"
              "<phone_number country_code=\"1\" subscriber_number=\"5550\"/></contact>");
    EXPECT_TRUE(stack::xml::testing::XmllintAccepts(list.Str()));
}

TEST(ContactFilteringTest, RequestCarriesTheChunkAndTheZippedList) {
    ContactFilteringChunk chunk{"s9", 4294967295u, true, false};
    StoredAccount account;
    account.countryId = "44";
    account.phoneNumber = "555";
    account.email = "me@x.org";
    account.isoCountryCode = "GB";
    Element list(vocab::kPlainContactList);
    auto zipped = std::make_unique<Element>(vocab::kServiceZippedContactList);
    zipped->SetAttr(vocab::kAttrZippedContent, "eJw=");
    auto iq = buildContactFilteringIq(chunk, account, std::move(zipped), "t8#1");
    EXPECT_EQ(iq->Str(),
              "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t8#1\"><filter_account "
              "xmlns=\"xmpp:iq:vemba:1\" session_id=\"s9\" chunk_seq_number=\"4294967295\" "
              "multi_group=\"1\" more_group=\"0\" country_id=\"44\" subscriber_number=\"555\" "
              "email=\"me@x.org\"><isocc xmlns=\"xmpp:iq:vemba:1\" country=\"GB\"/>"
              "<zipped_contact_list zipped_content=\"eJw=\"/></filter_account></iq>");
    EXPECT_TRUE(stack::xml::testing::XmllintAccepts(iq->Str()));
}

class ManualRunner : public stack::loop::TaskRunner {
  public:
    void wakeTasks() override {}
    void wakeTasksAt(int64_t) override {}
    int64_t currentTimeMs() override { return 1000; }
};

// The contact manager with a book of its own (no store driver).
class ManagerBookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        contacts::Contact::initialize();
        Singleton<contacts::ContactManager>::createLock();
    }
    void TearDown() override {
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        UserInfo::shutdown();
        contacts::Contact::shutdown();
    }
    contacts::ContactManager& managerWith(size_t count) {
        contacts::ContactManager& manager = *contacts::ContactManager::getInstance();
        for (size_t i = 0; i < count; ++i) manager.addContactFromSearch(makeContact(i));
        manager.resetFiltering();
        return manager;
    }
};

// An unconnected client refuses every send, as a dropped connection does.
TEST_F(ManagerBookTest, AFailedChunkStartsThePassOver) {
    contacts::ContactManager& manager = managerWith(250);
    for (bool compressionFails : {false, true}) {
        SCOPED_TRACE(compressionFails);
        manager.resetFiltering();
        std::string requestId;
        bool large = false, more = false;
        int32_t sequence = -1;
        Element first(vocab::kPlainContactList);
        ContactsForFilteringAdapter firstAdapter(&first);
        ASSERT_TRUE(manager.nextFilterBatch(firstAdapter, &requestId, &large, &more, &sequence));
        ASSERT_EQ(sequence, 0);

        ManualRunner runner;
        auto* client = new buzz::XmppClient(&runner);
        bool zipperCalled = false;
        ContactFilteringTask::Zipper zipper;
        if (compressionFails) {
            zipper = [&](const Element&, const stack::xml::QName&) {
                zipperCalled = true;
                return std::unique_ptr<Element>();
            };
        }
        const size_t pendingBefore = VembaXmppTask::pendingCount();
        auto* task = new ContactFilteringTask(nullptr, client, zipper);
        task->start();
        runner.runTasks();
        EXPECT_EQ(zipperCalled, compressionFails);
        // A compression failure sends (and records) nothing.
        EXPECT_EQ(VembaXmppTask::pendingCount(), pendingBefore + (compressionFails ? 0 : 1));
        EXPECT_TRUE(manager.isFilterState("FilteringReset")) << "no request is outstanding";

        Element again(vocab::kPlainContactList);
        ContactsForFilteringAdapter againAdapter(&again);
        ASSERT_TRUE(manager.nextFilterBatch(againAdapter, &requestId, &large, &more, &sequence));
        EXPECT_EQ(sequence, 0);
        EXPECT_EQ(again.Elements().size(), 200u);
        EXPECT_TRUE(large);
        EXPECT_TRUE(more);
        runner.abortAll(true);
    }
}

}  // namespace
}  // namespace zindrok::xmpp
