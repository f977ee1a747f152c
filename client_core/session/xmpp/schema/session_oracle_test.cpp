// The session records against codecs we did not write: protoc's --encode and
// --decode, and Debian's python3-protobuf, all working from session.proto. The
// descriptor the build compiled is counted by python3-protobuf as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client_core/session/xmpp/schema/record_codec.h"
#include "client_core/session/xmpp/schema/record_table_test_support.h"
#include "client_core/session/xmpp/schema/session.pb.h"
#include "client_core/session/xmpp/schema/session_schema.h"
#include "client_core/session/xmpp/schema/wire_bytes_test_support.h"

namespace zindrok::xmpp {
namespace {

namespace fs = std::filesystem;
using google::protobuf::MessageLite;
using testing::hex;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// A scratch folder of its own per test process.
class Scratch {
  public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "vemba-schema-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

// Runs a shell command line; its exit status (0 success).
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string protocCommand(const std::string& args) {
    return quote(VEMBA_PROTOC) + " -I " + quote(VEMBA_SCHEMA_DIR) + " " + args + " session.proto";
}

// protoc --encode / --decode of one record through files.
std::string protocEncode(const Scratch& s, const std::string& type, const std::string& text) {
    writeFile(s.dir() / "in.txt", text);
    const std::string cmd = protocCommand("--encode=zindrok.xmpp." + type) + " < " +
                            quote((s.dir() / "in.txt").string()) + " > " +
                            quote((s.dir() / "out.bin").string());
    EXPECT_EQ(run(cmd), 0) << cmd;
    return readFile(s.dir() / "out.bin");
}

std::string protocDecode(const Scratch& s, const std::string& type, const std::string& bytes) {
    writeFile(s.dir() / "in.bin", bytes);
    const std::string cmd = protocCommand("--decode=zindrok.xmpp." + type) + " < " +
                            quote((s.dir() / "in.bin").string()) + " > " +
                            quote((s.dir() / "out.txt").string());
    EXPECT_EQ(run(cmd), 0) << cmd;
    return readFile(s.dir() / "out.txt");
}

void setHeader(Base* base, int32_t type, int64_t sequence) {
    base->set_type(type);
    base->set_sequence(sequence);
}

void fillCountry(CountryCode* c) {
    c->set_country_name("Afghanistan");
    c->set_country_code("93");
    c->set_country_id("235");
}

// Records that use every field kind of the schema, each with the text that
// protoc prints for it.
struct Sample {
    const char* type;
    std::function<std::unique_ptr<MessageLite>()> build;
    const char* text;
};

template <class T>
std::unique_ptr<MessageLite> own(T record) {
    return std::make_unique<T>(std::move(record));
}

const Sample kSamples[] = {
    {"MediaSessionPayload",
     [] {
         MediaSessionPayload p;
         setHeader(p.mutable_base(), 35025, 1234567890123);
         p.set_account_id("alice@vemba");
         p.set_text_3("t3");
         p.set_text_4("session-1");
         p.set_flag_5(false);
         p.set_direction(MediaSessionPayload::DIRECTION_SEND);
         p.set_speaker_on(true);
         p.set_display_name("Alice \xC3\x85ngstr\xC3\xB6m");
         p.set_device_contact_id(-2);
         p.set_text_10("Connecting");
         p.set_text_11("Low Bandwidth");
         p.set_muted(true);
         p.set_timestamp(-1);
         p.set_text_14("call-9");
         p.set_video_state(VIDEO_STATE_CAMERA_2);
         p.set_flag_16(true);
         p.set_animation_available(true);
         p.set_flag_18(false);
         p.set_flag_19(true);
         return own(p);
     },
     "base {\n  type: 35025\n  sequence: 1234567890123\n}\n"
     "account_id: \"alice@vemba\"\ntext_3: \"t3\"\ntext_4: \"session-1\"\nflag_5: false\n"
     "direction: DIRECTION_SEND\nspeaker_on: true\n"
     "display_name: \"Alice \\303\\205ngstr\\303\\266m\"\ndevice_contact_id: -2\n"
     "text_10: \"Connecting\"\ntext_11: \"Low Bandwidth\"\nmuted: true\ntimestamp: -1\n"
     "text_14: \"call-9\"\nvideo_state: VIDEO_STATE_CAMERA_2\nflag_16: true\n"
     "animation_available: true\nflag_18: false\nflag_19: true\n"},
    {"RegisterUserPayload",
     [] {
         RegisterUserPayload p;
         setHeader(p.mutable_base(), 35031, 2);
         p.set_address_book_access_allowed(true);
         Contact* c = p.mutable_contact();
         c->set_first_name("Jo");
         c->set_last_name("Doe");
         c->set_email("jo@example.org");
         fillCountry(c->mutable_phone_number()->mutable_country_code());
         c->mutable_phone_number()->set_subscriber_number("+93700");
         p.set_locale("en_US");
         fillCountry(p.add_country_codes());
         CountryCode* c2 = p.add_country_codes();
         c2->set_country_name("Albania");
         c2->set_country_code("355");
         c2->set_country_id("1");
         p.set_number_9(1);
         OperationalAlert* a = p.add_alerts();
         a->set_alert_number(2);
         a->set_text_2("Please validate");
         a->set_alert_type(OperationalAlert::ALERT_TYPE_64);
         a->set_text_4("Title");
         p.set_address_book_cloud_storage_allowed(true);
         p.set_flag_12(false);
         return own(p);
     },
     "base {\n  type: 35031\n  sequence: 2\n}\naddress_book_access_allowed: true\n"
     "contact {\n  first_name: \"Jo\"\n  last_name: \"Doe\"\n  phone_number {\n"
     "    country_code {\n      country_name: \"Afghanistan\"\n      country_code: \"93\"\n"
     "      country_id: \"235\"\n    }\n    subscriber_number: \"+93700\"\n  }\n"
     "  email: \"jo@example.org\"\n}\nlocale: \"en_US\"\n"
     "country_codes {\n  country_name: \"Afghanistan\"\n  country_code: \"93\"\n"
     "  country_id: \"235\"\n}\ncountry_codes {\n  country_name: \"Albania\"\n"
     "  country_code: \"355\"\n  country_id: \"1\"\n}\nnumber_9: 1\n"
     "alerts {\n  alert_number: 2\n  text_2: \"Please validate\"\n  alert_type: ALERT_TYPE_64\n"
     "  text_4: \"Title\"\n}\naddress_book_cloud_storage_allowed: true\nflag_12: false\n"},
    {"ContactStore",
     [] {
         ContactStore s;
         ContactItem* i = s.add_items();
         i->set_first_name("Ann");
         i->set_last_name("Lee");
         i->set_account_id("ann");
         i->add_emails("a@x.org");
         i->add_emails("ann@y.org");
         ContactItemPhoneNumber* n = i->add_phone_numbers();
         n->set_country_code("1");
         n->set_subscriber_number("+15550100");
         n->set_type(PHONE_TYPE_2);
         i->set_device_contact_id(-1);
         i->set_contact_flag(true);
         ContactItem* j = s.add_items();
         j->set_first_name("");
         j->set_last_name("");
         j->set_account_id("");
         j->set_device_contact_id(2147483647);
         j->set_contact_flag(false);
         return own(s);
     },
     "items {\n  first_name: \"Ann\"\n  last_name: \"Lee\"\n  account_id: \"ann\"\n"
     "  emails: \"a@x.org\"\n  emails: \"ann@y.org\"\n  phone_numbers {\n    country_code: \"1\"\n"
     "    subscriber_number: \"+15550100\"\n    type: PHONE_TYPE_2\n  }\n"
     "  device_contact_id: -1\n  contact_flag: true\n}\n"
     "items {\n  first_name: \"\"\n  last_name: \"\"\n  account_id: \"\"\n"
     "  device_contact_id: 2147483647\n  contact_flag: false\n}\n"},
    {"PersistentContactList",
     [] {
         PersistentContactList l;
         PersistentContact* c = l.add_contacts();
         c->set_text_1("Ann");
         c->set_text_2("Lee");
         c->set_text_3("0f3a");
         c->set_text_4("ann");
         c->set_text_5("9b");
         return own(l);
     },
     "contacts {\n  text_1: \"Ann\"\n  text_2: \"Lee\"\n  text_3: \"0f3a\"\n  text_4: \"ann\"\n"
     "  text_5: \"9b\"\n}\n"},
    {"ContactsPayload",
     [] {
         ContactsPayload p;
         setHeader(p.mutable_base(), 35037, 7);
         Contact* c = p.add_contacts();
         c->set_first_name("Bo");
         c->set_account_id("bo");
         c->mutable_phone_number()->set_type(PHONE_TYPE_4);
         c->set_device_contact_id(-1);
         p.set_contacts_flag(false);
         p.set_source(CONTACTS_SOURCE_UNSET);
         return own(p);
     },
     "base {\n  type: 35037\n  sequence: 7\n}\ncontacts {\n  first_name: \"Bo\"\n"
     "  account_id: \"bo\"\n  phone_number {\n    type: PHONE_TYPE_4\n  }\n"
     "  device_contact_id: -1\n}\ncontacts_flag: false\nsource: CONTACTS_SOURCE_UNSET\n"},
    {"VembaDeviceTokenPayload",
     [] {
         VembaDeviceTokenPayload p;
         setHeader(p.mutable_base(), 30088, 3);
         p.set_device_token("tok");
         p.set_device_token_type(DEVICE_TOKEN_TYPE_NONE);
         return own(p);
     },
     "base {\n  type: 30088\n  sequence: 3\n}\ndevice_token: \"tok\"\n"
     "device_token_type: DEVICE_TOKEN_TYPE_NONE\n"},
    {"CallEntriesPayload",
     [] {
         CallEntriesPayload p;
         setHeader(p.mutable_base(), 35093, 11);
         p.set_result_type(CallEntriesPayload::CALL_LOG_RESULT_OK);
         p.set_error_state(CallEntriesPayload::CALL_LOG_ERROR_SERVER);
         CallEntry* e = p.add_entries();
         e->set_account_id("carl");
         e->set_display_name("Carl");
         e->set_phone_number("+4670");
         e->set_email("c@z");
         e->set_call_type(CallEntry::CALL_TYPE_OUTGOING_UNANSWERED);
         e->set_start_time(uint64_t{1} << 40);
         e->set_duration(4294967295u);
         e->set_device_contact_id(-1);
         e->set_first_name("Carl");
         e->set_last_name("K");
         e->set_peer_id("carl@vemba/pc");
         e->set_call_id("c1");
         p.add_entries();
         return own(p);
     },
     "base {\n  type: 35093\n  sequence: 11\n}\nresult_type: CALL_LOG_RESULT_OK\n"
     "error_state: CALL_LOG_ERROR_SERVER\nentries {\n  account_id: \"carl\"\n"
     "  display_name: \"Carl\"\n  phone_number: \"+4670\"\n  email: \"c@z\"\n"
     "  call_type: CALL_TYPE_OUTGOING_UNANSWERED\n  start_time: 1099511627776\n"
     "  duration: 4294967295\n  device_contact_id: -1\n  first_name: \"Carl\"\n"
     "  last_name: \"K\"\n  peer_id: \"carl@vemba/pc\"\n  call_id: \"c1\"\n}\nentries {\n}\n"},
    {"UnreadMissedCallNumberPayload",
     [] {
         UnreadMissedCallNumberPayload p;
         setHeader(p.mutable_base(), 35117, -3);
         p.set_unread_count(2);
         p.set_unread_time(std::numeric_limits<uint64_t>::max());
         return own(p);
     },
     "base {\n  type: 35117\n  sequence: -3\n}\nunread_count: 2\n"
     "unread_time: 18446744073709551615\n"},
    {"NotificationMessagePayload",
     [] {
         NotificationMessagePayload p;
         setHeader(p.mutable_base(), 35108, 4);
         p.set_title("Hello");
         p.set_message("line 1\nline \"2\"");
         p.set_value_4(std::numeric_limits<uint64_t>::max());
         p.set_value_5(0);
         return own(p);
     },
     "base {\n  type: 35108\n  sequence: 4\n}\ntitle: \"Hello\"\n"
     "message: \"line 1\\nline \\\"2\\\"\"\nvalue_4: 18446744073709551615\nvalue_5: 0\n"},
    {"AppLogEntriesPayload",
     [] {
         AppLogEntriesPayload p;
         setHeader(p.mutable_base(), 35116, 1);
         AppLogEntry* e = p.add_entries();
         e->set_entry_number(4);
         e->set_text(">>>> Logger Memory Usage = 5 bytes <<<<");
         e = p.add_entries();
         e->set_entry_number(16);
         e->set_text("hello");
         return own(p);
     },
     "base {\n  type: 35116\n  sequence: 1\n}\nentries {\n  entry_number: 4\n"
     "  text: \">>>> Logger Memory Usage = 5 bytes <<<<\"\n}\nentries {\n  entry_number: 16\n"
     "  text: \"hello\"\n}\n"},
    {"InviteEmailSelectionPayload",
     [] {
         InviteEmailSelectionPayload p;
         setHeader(p.mutable_base(), 35041, 5);
         p.add_contacts()->set_email("a@b");
         p.add_contacts()->set_email("c@d");
         p.add_selected(false);
         p.add_selected(true);
         return own(p);
     },
     "base {\n  type: 35041\n  sequence: 5\n}\ncontacts {\n  email: \"a@b\"\n}\n"
     "contacts {\n  email: \"c@d\"\n}\nselected: false\nselected: true\n"},
    {"InviteSendPayload",
     [] {
         InviteSendPayload p;
         setHeader(p.mutable_base(), 30053, 6);
         Invitee* i = p.add_invitees();
         i->set_text_1("A");
         i->set_text_2("B");
         i->set_text_3("a@b");
         i->set_text_4("");
         p.set_text_5("Jo wants to see you on Vemba");
         p.set_text_6("Join me");
         p.set_send_flag(true);
         return own(p);
     },
     "base {\n  type: 30053\n  sequence: 6\n}\ninvitees {\n  text_1: \"A\"\n  text_2: \"B\"\n"
     "  text_3: \"a@b\"\n  text_4: \"\"\n}\ntext_5: \"Jo wants to see you on Vemba\"\n"
     "text_6: \"Join me\"\nsend_flag: true\n"},
    {"PlayVideoMailPayload",
     [] {
         PlayVideoMailPayload p;
         setHeader(p.mutable_base(), 35180, 8);
         VideoMailEntry* e = p.mutable_video_mail();
         e->set_video_mail_id("vm1");
         e->mutable_sender()->set_account_id("dan");
         e->mutable_sender()->set_first_name("CallerFN_1");
         e->set_number_4(30);
         e->set_number_5(123456);
         e->set_value_6(uint64_t{5} << 32);
         e->set_value_7(1);
         e->set_flag_8(true);
         e->set_flag_9(false);
         return own(p);
     },
     "base {\n  type: 35180\n  sequence: 8\n}\nvideo_mail {\n  video_mail_id: \"vm1\"\n"
     "  sender {\n    first_name: \"CallerFN_1\"\n    account_id: \"dan\"\n  }\n  number_4: 30\n"
     "  number_5: 123456\n  value_6: 21474836480\n  value_7: 1\n  flag_8: true\n"
     "  flag_9: false\n}\n"},
    {"VideoMailsPayload",
     [] {
         VideoMailsPayload p;
         setHeader(p.mutable_base(), 35151, 9);
         p.set_value_2(-5000000000);
         p.set_value_3(5000000000);
         p.set_mails_kind(VideoMailsPayload::MAILS_KIND_1);
         p.set_mails_state(VideoMailsPayload::MAILS_STATE_3);
         VideoMailEntry* e = p.add_entries();
         e->set_video_mail_id("v");
         e->mutable_sender();
         e->set_number_4(1);
         e->set_number_5(2);
         e->set_value_6(3);
         e->set_value_7(4);
         return own(p);
     },
     "base {\n  type: 35151\n  sequence: 9\n}\nvalue_2: -5000000000\nvalue_3: 5000000000\n"
     "mails_kind: MAILS_KIND_1\nmails_state: MAILS_STATE_3\nentries {\n  video_mail_id: \"v\"\n"
     "  sender {\n  }\n  number_4: 1\n  number_5: 2\n  value_6: 3\n  value_7: 4\n}\n"},
    {"DeleteVideoMailPayload",
     [] {
         DeleteVideoMailPayload p;
         setHeader(p.mutable_base(), 30155, 10);
         p.set_delete_mode(DeleteVideoMailPayload::DELETE_MODE_2);
         p.add_video_mail_ids("v1");
         p.add_video_mail_ids("");
         return own(p);
     },
     "base {\n  type: 30155\n  sequence: 10\n}\ndelete_mode: DELETE_MODE_2\n"
     "video_mail_ids: \"v1\"\nvideo_mail_ids: \"\"\n"},
    {"VideoMailErrorPayload",
     [] {
         VideoMailErrorPayload p;
         setHeader(p.mutable_base(), 35155, 12);
         p.set_error_code(-7);
         p.set_error_text("oops");
         p.set_error_kind(VIDEO_MAIL_ERROR_KIND_10);
         return own(p);
     },
     "base {\n  type: 35155\n  sequence: 12\n}\nerror_code: -7\nerror_text: \"oops\"\n"
     "error_kind: VIDEO_MAIL_ERROR_KIND_10\n"},
    {"TerminatedMediaPyaload",
     [] {
         TerminatedMediaPyaload p;
         setHeader(p.mutable_base(), 10020, 13);
         p.set_account_id("eve");
         p.set_display_name("Eve");
         p.set_missed(true);
         p.set_flag_5(true);
         return own(p);
     },
     "base {\n  type: 10020\n  sequence: 13\n}\naccount_id: \"eve\"\ndisplay_name: \"Eve\"\n"
     "missed: true\nflag_5: true\n"},
    {"ReceiveBuddyListPayload",
     [] {
         ReceiveBuddyListPayload p;
         setHeader(p.mutable_base(), 1, 1);
         Buddy* b = p.mutable_buddies_list()->add_buddies();
         b->set_text_1("f@vemba");
         b->set_text_2("F");
         b->set_text_3("both");
         b->set_text_4("");
         return own(p);
     },
     "base {\n  type: 1\n  sequence: 1\n}\nbuddies_list {\n  buddies {\n    text_1: \"f@vemba\"\n"
     "    text_2: \"F\"\n    text_3: \"both\"\n    text_4: \"\"\n  }\n}\n"},
};

TEST(SessionOracle, ProtocEncodesAndDecodesTheSameBytes) {
    Scratch scratch;
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.type);
        const std::unique_ptr<MessageLite> record = s.build();
        ASSERT_TRUE(record->IsInitialized());
        const std::string ours = serializeRecord(*record);
        EXPECT_EQ(protocDecode(scratch, s.type, ours), s.text);
        const std::string theirs = protocEncode(scratch, s.type, s.text);
        EXPECT_EQ(hex(theirs), hex(ours));

        const std::unique_ptr<MessageLite> parsed(record->New());
        EXPECT_TRUE(parseRecord(*parsed, theirs));
        EXPECT_EQ(hex(serializeRecord(*parsed)), hex(ours));
    }
}

TEST(SessionOracle, PythonProtobufEncodesTheSameBytes) {
    Scratch scratch;
    const fs::path gen = scratch.dir() / "gen";
    const fs::path cases = scratch.dir() / "cases";
    fs::create_directories(gen);
    fs::create_directories(cases);
    ASSERT_EQ(run(protocCommand("--python_out=" + quote(gen.string()))), 0);

    std::vector<std::string> ours;
    for (std::size_t i = 0; i < std::size(kSamples); ++i) {
        const std::string n = (cases / std::to_string(100 + i)).string();
        ours.push_back(serializeRecord(*kSamples[i].build()));
        writeFile(n + ".type", kSamples[i].type);
        writeFile(n + ".bin", ours.back());
        writeFile(n + ".txt", kSamples[i].text);
    }
    const std::string cmd = "PYTHONPATH=" + quote(gen.string()) + " " + quote(VEMBA_PYTHON3) + " " +
                            quote(std::string(VEMBA_SCHEMA_DIR) + "/session_oracle.py") + " " +
                            quote(cases.string()) + " > /dev/null";
    ASSERT_EQ(run(cmd), 0) << cmd;
    for (std::size_t i = 0; i < std::size(kSamples); ++i) {
        SCOPED_TRACE(kSamples[i].type);
        const std::string n = (cases / std::to_string(100 + i)).string();
        EXPECT_EQ(hex(readFile(n + ".reencoded.bin")), hex(ours[i]));
        EXPECT_EQ(hex(readFile(n + ".fromtext.bin")), hex(ours[i]));
    }
}

TEST(SessionOracle, DescriptorDeclaresWhatTheRecordsDescribe) {
    Scratch scratch;
    const fs::path out = scratch.dir() / "counts.txt";
    const std::string cmd = quote(VEMBA_PYTHON3) + " " +
                            quote(std::string(VEMBA_SCHEMA_DIR) + "/session_descriptor.py") + " " +
                            quote(VEMBA_SESSION_DESC) + " > " + quote(out.string());
    ASSERT_EQ(run(cmd), 0) << cmd;

    std::map<std::string, long> counts;
    std::vector<std::string> records;
    std::istringstream in(readFile(out));
    for (std::string key, value; in >> key >> value;) {
        if (key == "record") {
            records.push_back(value);
        } else if (key == "package") {
            counts["package " + value] = 1;
            in >> value;
        } else {
            counts[key] = std::stol(value);
        }
    }
    long required = 0;
    for (const auto& r : testing::kRecords) {
        std::istringstream items(r.required);
        for (std::string item; items >> item;) ++required;
    }
    const std::map<std::string, long> expected = {
        {"package zindrok.xmpp", 1},
        {"lite", 1},
        {"syntax_proto2", 1},
        {"records", 93},
        {"fields", 346},
        {"base_headers", 76},
        {"enums_top_level", 7},
        {"enums_nested", 14},
        {"max_fields", 19},
        {"singular_message", 87},
        {"singular_string", 120},
        {"singular_bool", 40},
        {"singular_enum", 24},
        {"singular_int32", 18},
        {"singular_uint32", 12},
        {"singular_uint64", 8},
        {"singular_int64", 6},
        {"repeated", 31},
        {"repeated_message", 28},
        {"repeated_string", 2},
        {"repeated_bool", 1},
        {"nonzero_defaults", 10},
        {"string_defaults", 0},
        {"packed", 0},
        {"nested_records", 0},
        {"records_with_gaps_or_disorder", 0},
        {"required", required},
    };
    EXPECT_EQ(counts, expected);

    std::vector<std::string> names;
    for (const auto& r : testing::kRecords) names.emplace_back(r.name);
    EXPECT_EQ(records, names);
}

TEST(SessionOracle, VersionTextIsTheInstalledCompilers) {
    Scratch scratch;
    const fs::path out = scratch.dir() / "version.txt";
    ASSERT_EQ(run(quote(VEMBA_PROTOC) + " --version > " + quote(out.string())), 0);
    EXPECT_EQ(readFile(out), "libprotoc " + protobufVersionText() + "\n");
}

}  // namespace
}  // namespace zindrok::xmpp
