// The session records against the byte vectors, enum table, defaults and
// required-field sets of their descriptions, through the project's parse helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/schema/record_codec.h"
#include "client_core/session/xmpp/schema/record_table_test_support.h"
#include "client_core/session/xmpp/schema/session.pb.h"
#include "client_core/session/xmpp/schema/wire_bytes_test_support.h"

// The largest single allocation of this test program since the last reset: a
// parse must not reserve what its input only claims to hold.
namespace {
std::atomic<std::size_t> g_largestAllocation{0};
}  // namespace

void* operator new(std::size_t size) {
    std::size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
// The blocks come from malloc above, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace zindrok::xmpp {
namespace {

using google::protobuf::MessageLite;
using testing::hex;
using testing::kRecords;
using testing::varintEntry;
using testing::wire;

template <class T>
std::unique_ptr<MessageLite> own(T record) {
    return std::make_unique<T>(std::move(record));
}

void setHeader(Base* base, int32_t type, int64_t sequence) {
    base->set_type(type);
    base->set_sequence(sequence);
}

// ---------------------------------------------------------------------------
// Byte vectors that hold in both directions: the record built through its
// accessors encodes to the bytes, and the bytes parse back to a record that
// encodes to them again.

struct EncodeVector {
    const char* name;
    std::function<std::unique_ptr<MessageLite>()> build;
    const char* bytes;
    bool initialized;
};

const EncodeVector kEncodeVectors[] = {
    {"header",
     [] {
         Base b;
         setHeader(&b, 30007, 5);
         return own(b);
     },
     "08 B7 EA 01 10 05", true},
    {"payload with only its header",
     [] {
         OptionalPayload p;
         setHeader(p.mutable_base(), 30007, 5);
         return own(p);
     },
     "0A 06 08 B7 EA 01 10 05", true},
    {"header-only trigger",
     [] {
         TriggerContacts p;
         setHeader(p.mutable_base(), 30007, 5);
         return own(p);
     },
     "0A 06 08 B7 EA 01 10 05", true},
    {"contacts header",
     [] {
         ContactsPayload p;
         setHeader(p.mutable_base(), 35037, 7);
         return own(p);
     },
     "0A 06 08 DD 91 02 10 07", true},
    {"contacts source -1 takes ten bytes",
     [] {
         ContactsPayload p;
         setHeader(p.mutable_base(), 35037, 7);
         p.set_source(CONTACTS_SOURCE_UNSET);
         return own(p);
     },
     "0A 06 08 DD 91 02 10 07 20 FF FF FF FF FF FF FF FF FF 01", true},
    {"contacts flag and source 2",
     [] {
         ContactsPayload p;
         setHeader(p.mutable_base(), 35037, 7);
         p.set_contacts_flag(true);
         p.set_source(CONTACTS_SOURCE_FILTERED);
         return own(p);
     },
     "0A 06 08 DD 91 02 10 07 18 01 20 02", true},
    {"contacts flag false and source -1 both present",
     [] {
         ContactsPayload p;
         setHeader(p.mutable_base(), 35037, 7);
         p.set_contacts_flag(false);
         p.set_source(CONTACTS_SOURCE_UNSET);
         return own(p);
     },
     "0A 06 08 DD 91 02 10 07 18 00 20 FF FF FF FF FF FF FF FF FF 01", true},
    {"media session with header and account",
     [] {
         MediaSessionPayload p;
         setHeader(p.mutable_base(), 30007, 5);
         p.set_account_id("bob");
         return own(p);
     },
     "0A 06 08 B7 EA 01 10 05 12 03 \"bob\"", true},
    {"media session field 16 has a two-byte tag",
     [] {
         MediaSessionPayload p;
         p.set_flag_16(true);
         return own(p);
     },
     "80 01 01", false},
    {"media session animation available",
     [] {
         MediaSessionPayload p;
         p.set_animation_available(true);
         return own(p);
     },
     "88 01 01", false},
    {"media session flag 19",
     [] {
         MediaSessionPayload p;
         p.set_flag_19(true);
         return own(p);
     },
     "98 01 01", false},
    {"media session negative contact id is sign-extended",
     [] {
         MediaSessionPayload p;
         p.set_direction(MediaSessionPayload::DIRECTION_RECEIVE);
         p.set_device_contact_id(-5);
         return own(p);
     },
     "30 02 48 FB FF FF FF FF FF FF FF FF 01", false},
    {"contact item",
     [] {
         ContactItem item;
         item.set_first_name("");
         item.set_last_name("");
         item.set_account_id("");
         item.set_device_contact_id(-1);
         item.set_contact_flag(false);
         return own(item);
     },
     "0A 00 12 00 1A 00 30 FF FF FF FF FF FF FF FF FF 01 38 00", true},
    {"contact store of one item",
     [] {
         ContactStore store;
         ContactItem* item = store.add_items();
         item->set_first_name("");
         item->set_last_name("");
         item->set_account_id("");
         item->set_device_contact_id(-1);
         item->set_contact_flag(false);
         return own(store);
     },
     "0A 13 0A 00 12 00 1A 00 30 FF FF FF FF FF FF FF FF FF 01 38 00", true},
    {"empty contact store", [] { return own(ContactStore()); }, "", true},
    {"country",
     [] {
         CountryCode c;
         c.set_country_name("Afghanistan");
         c.set_country_code("93");
         c.set_country_id("235");
         return own(c);
     },
     "0A 0B \"Afghanistan\" 12 02 39 33 1A 03 32 33 35", true},
    {"call entry",
     [] {
         CallEntry e;
         e.set_account_id("alice");
         e.set_call_type(CallEntry::CALL_TYPE_OUTGOING);
         e.set_start_time(1700000000);
         return own(e);
     },
     "0A 05 \"alice\" 28 02 30 80 E2 CF AA 06", true},
    {"call entry without a local contact",
     [] {
         CallEntry e;
         e.set_device_contact_id(-1);
         return own(e);
     },
     "40 FF FF FF FF FF FF FF FF FF 01", true},
    {"call entry list of two empty entries",
     [] {
         CallEntryList list;
         list.add_entries();
         list.add_entries();
         return own(list);
     },
     "0A 00 0A 00", true},
    {"unread missed calls keep a time stamp above 2^32",
     [] {
         UnreadMissedCallNumberPayload p;
         setHeader(p.mutable_base(), 30115, 9);
         p.set_unread_count(3);
         p.set_unread_time((uint64_t{1} << 32) + 1);
         return own(p);
     },
     "0A 06 08 A3 EB 01 10 09 10 03 18 81 80 80 80 10", true},
    {"app log entry with the largest level",
     [] {
         AppLogEntry e;
         e.set_entry_number(std::numeric_limits<uint32_t>::max());
         e.set_text("x");
         return own(e);
     },
     "08 FF FF FF FF 0F 12 01 \"x\"", true},
    {"app log with its summary entry",
     [] {
         AppLogEntriesPayload p;
         setHeader(p.mutable_base(), 35116, 1);
         AppLogEntry* summary = p.add_entries();
         summary->set_entry_number(4);
         AppLogEntry* line = p.add_entries();
         line->set_entry_number(16);
         line->set_text("hello");
         summary->set_text(">>>> Logger Memory Usage = 5 bytes <<<<");
         return own(p);
     },
     "0A 06 08 AC 92 02 10 01 12 2B 08 04 12 27 \">>>> Logger Memory Usage = 5 bytes <<<<\" "
     "12 09 08 10 12 05 \"hello\"",
     true},
    {"notification with the largest 64-bit value",
     [] {
         NotificationMessagePayload p;
         setHeader(p.mutable_base(), 30106, 2);
         p.set_title("Hi");
         p.set_message("Call me");
         p.set_value_4(std::numeric_limits<uint64_t>::max());
         return own(p);
     },
     "0A 06 08 9A EB 01 10 02 12 02 \"Hi\" 1A 07 \"Call me\" 20 FF FF FF FF FF FF FF FF FF 01",
     true},
    {"device token of type -1",
     [] {
         VembaDeviceTokenPayload p;
         setHeader(p.mutable_base(), 30088, 3);
         p.set_device_token("tok");
         p.set_device_token_type(DEVICE_TOKEN_TYPE_NONE);
         return own(p);
     },
     "0A 06 08 88 EB 01 10 03 12 03 \"tok\" 18 FF FF FF FF FF FF FF FF FF 01", true},
    {"delivery set explicitly to its default is written",
     [] {
         ValidationCodeDeliveryPayload p;
         setHeader(p.mutable_base(), 30098, 1);
         p.set_delivery(ValidationCodeDeliveryPayload::DELIVERY_ANY);
         return own(p);
     },
     "0A 06 08 92 EB 01 10 01 10 04", true},
    {"delivery left at its default is not written",
     [] {
         ValidationCodeDeliveryPayload p;
         setHeader(p.mutable_base(), 30098, 1);
         return own(p);
     },
     "0A 06 08 92 EB 01 10 01", false},
    {"bool set to false is present",
     [] {
         LoginPayload p;
         setHeader(p.mutable_base(), 30005, 1);
         p.set_flag_11(false);
         return own(p);
     },
     "0A 06 08 B5 EA 01 10 01 58 00", true},
    {"string made present and left empty",
     [] {
         OptionalPayload p;
         setHeader(p.mutable_base(), 30007, 5);
         p.mutable_text();
         return own(p);
     },
     "0A 06 08 B7 EA 01 10 05 12 00", true},
    {"repeated bools one entry each",
     [] {
         InviteEmailSelectionPayload p;
         setHeader(p.mutable_base(), 35041, 4);
         p.add_contacts()->set_email("a@b");
         p.add_selected(true);
         p.add_selected(false);
         return own(p);
     },
     "0A 06 08 E1 91 02 10 04 12 05 2A 03 \"a@b\" 18 01 18 00", true},
    {"registration fields in number order",
     [] {
         RegisterUserPayload p;
         p.set_flag_12(false);
         p.add_alerts();
         p.set_address_book_cloud_storage_allowed(true);
         p.set_number_9(1);
         p.add_country_codes()->set_country_name("A");
         p.set_locale("en_US");
         p.mutable_contact()->set_first_name("Jo");
         p.set_address_book_access_allowed(true);
         setHeader(p.mutable_base(), 30043, 2);
         return own(p);
     },
     "0A 06 08 DB EA 01 10 02 10 01 1A 04 0A 02 \"Jo\" 2A 05 \"en_US\" 32 03 0A 01 \"A\" "
     "48 01 52 00 58 01 60 00",
     false},
    {"terminated call notice with its misspelled name",
     [] {
         TerminatedMediaPyaload p;
         setHeader(p.mutable_base(), 10020, 8);
         p.set_account_id("a");
         p.set_display_name("A");
         p.set_missed(true);
         p.set_flag_5(false);
         return own(p);
     },
     "0A 05 08 A4 4E 10 08 12 01 \"a\" 1A 01 \"A\" 20 01 28 00", true},
    {"video mail sizes above 2^32 and negative space",
     [] {
         VideoMailsPayload p;
         setHeader(p.mutable_base(), 35150, 1);
         p.set_value_2(-1);
         p.set_value_3(0);
         p.set_mails_kind(VideoMailsPayload::MAILS_KIND_0);
         p.set_mails_state(VideoMailsPayload::MAILS_STATE_0);
         VideoMailEntry* e = p.add_entries();
         e->set_video_mail_id("v");
         e->mutable_sender()->set_account_id("s");
         e->set_number_4(30);
         e->set_number_5(7);
         e->set_value_6(uint64_t{1} << 33);
         e->set_value_7(1);
         return own(p);
     },
     "0A 06 08 CE 92 02 10 01 10 FF FF FF FF FF FF FF FF FF 01 18 00 20 00 28 00 "
     "32 14 0A 01 \"v\" 1A 03 1A 01 \"s\" 20 1E 28 07 30 80 80 80 80 20 38 01",
     true},
};

void PrintTo(const EncodeVector& v, std::ostream* os) { *os << v.name; }

class EncodeVectors : public ::testing::TestWithParam<EncodeVector> {};

TEST_P(EncodeVectors, EncodeAndParseBack) {
    const EncodeVector& v = GetParam();
    const std::string expected = wire(v.bytes);
    const std::unique_ptr<MessageLite> built = v.build();
    EXPECT_EQ(hex(serializeRecord(*built)), hex(expected));
    EXPECT_EQ(built->IsInitialized(), v.initialized);

    const std::unique_ptr<MessageLite> parsed(built->New());
    EXPECT_EQ(parseRecord(*parsed, expected), v.initialized);
    EXPECT_EQ(hex(serializeRecord(*parsed)), hex(expected));
}

std::string vectorName(const ::testing::TestParamInfo<EncodeVector>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Session, EncodeVectors, ::testing::ValuesIn(kEncodeVectors), vectorName);

// ---------------------------------------------------------------------------
// Inputs that parse into something other than themselves: dropped enum values,
// unknown entries, packed bools, repeated entries, broken input.

struct ParseVector {
    const char* name;
    std::unique_ptr<MessageLite> (*make)();
    std::string input;
    bool ok;
    const char* reencoded;  // what the parsed record encodes to
    std::function<void(const MessageLite&)> check;
};

const std::string kHeader = "0A 06 08 DD 91 02 10 07 ";

template <class T>
const T& as(const MessageLite& m) {
    return static_cast<const T&>(m);
}

const ParseVector kParseVectors[] = {
    {"out-of-range source is dropped", &testing::makeRecord<ContactsPayload>, kHeader + "20 05",
     true, "0A 06 08 DD 91 02 10 07",
     [](const MessageLite& m) {
         EXPECT_FALSE(as<ContactsPayload>(m).has_source());
         EXPECT_EQ(as<ContactsPayload>(m).source(), CONTACTS_SOURCE_UNSET);
     }},
    {"out-of-range direction keeps the earlier value", &testing::makeRecord<MediaSessionPayload>,
     kHeader + "12 01 \"a\" 30 02 30 07 78 03 78 01", true,
     "0A 06 08 DD 91 02 10 07 12 01 \"a\" 30 02 78 01",
     [](const MessageLite& m) {
         EXPECT_EQ(as<MediaSessionPayload>(m).direction(), MediaSessionPayload::DIRECTION_RECEIVE);
         EXPECT_EQ(as<MediaSessionPayload>(m).video_state(), VIDEO_STATE_CAMERA_1);
     }},
    {"out-of-range direction alone stays absent", &testing::makeRecord<MediaSessionPayload>,
     kHeader + "12 01 \"a\" 30 07", true, "0A 06 08 DD 91 02 10 07 12 01 \"a\"",
     [](const MessageLite& m) {
         EXPECT_FALSE(as<MediaSessionPayload>(m).has_direction());
         EXPECT_EQ(as<MediaSessionPayload>(m).direction(), MediaSessionPayload::DIRECTION_BOTH);
     }},
    {"phone number type 5 is dropped", &testing::makeRecord<PhoneNumber>, "18 05", true, "",
     [](const MessageLite& m) { EXPECT_FALSE(as<PhoneNumber>(m).has_type()); }},
    {"call type 4 is dropped", &testing::makeRecord<CallEntry>, "28 04", true, "",
     [](const MessageLite& m) {
         EXPECT_FALSE(as<CallEntry>(m).has_call_type());
         EXPECT_EQ(as<CallEntry>(m).call_type(), CallEntry::CALL_TYPE_INCOMING);
     }},
    {"background state 2 leaves the call to be told", &testing::makeRecord<BackgroundPayload>,
     kHeader + "10 02", true, "0A 06 08 DD 91 02 10 07",
     [](const MessageLite& m) {
         EXPECT_EQ(as<BackgroundPayload>(m).background_state(),
                   BackgroundPayload::BACKGROUND_NOTIFY_CALL);
     }},
    {"packed bools are read, written one by one", &testing::makeRecord<InviteEmailSelectionPayload>,
     kHeader + "1A 03 01 00 01 18 00", true, "0A 06 08 DD 91 02 10 07 18 01 18 00 18 01 18 00",
     [](const MessageLite& m) {
         EXPECT_EQ(as<InviteEmailSelectionPayload>(m).selected_size(), 4);
     }},
    {"second text wins", &testing::makeRecord<OptionalPayload>, kHeader + "12 01 \"a\" 12 01 \"b\"",
     true, "0A 06 08 DD 91 02 10 07 12 01 \"b\"",
     [](const MessageLite& m) { EXPECT_EQ(as<OptionalPayload>(m).text(), "b"); }},
    {"two header entries merge", &testing::makeRecord<OptionalPayload>, "0A 02 08 05 0A 02 10 07",
     true, "0A 04 08 05 10 07",
     [](const MessageLite& m) {
         EXPECT_EQ(as<OptionalPayload>(m).base().type(), 5);
         EXPECT_EQ(as<OptionalPayload>(m).base().sequence(), 7);
     }},
    {"entries in any order", &testing::makeRecord<Base>, "10 07 08 05", true, "08 05 10 07",
     nullptr},
    {"undeclared field 20 is dropped", &testing::makeRecord<MediaSessionPayload>,
     kHeader + "12 01 \"a\" A0 01 01", true, "0A 06 08 DD 91 02 10 07 12 01 \"a\"", nullptr},
    {"undeclared entries of every wire type are dropped", &testing::makeRecord<OptionalPayload>,
     kHeader + "19 01 02 03 04 05 06 07 08 25 01 02 03 04 2A 02 AB CD 33 08 01 34 38 05", true,
     "0A 06 08 DD 91 02 10 07", nullptr},
    {"declared field with another wire type is dropped", &testing::makeRecord<OptionalPayload>,
     kHeader + "10 05", true, "0A 06 08 DD 91 02 10 07",
     [](const MessageLite& m) { EXPECT_FALSE(as<OptionalPayload>(m).has_text()); }},
    {"unknown entries deep inside are dropped", &testing::makeRecord<ContactsPayload>,
     "0A 08 08 DD 91 02 10 07 18 01 12 0A 0A 01 \"A\" 22 02 18 09 B8 01 05", true,
     "0A 06 08 DD 91 02 10 07 12 05 0A 01 \"A\" 22 00",
     [](const MessageLite& m) {
         const Contact& c = as<ContactsPayload>(m).contacts(0);
         EXPECT_TRUE(c.has_phone_number());
         EXPECT_FALSE(c.phone_number().has_type());
     }},
    {"zero tag inside the input fails", &testing::makeRecord<OptionalPayload>,
     kHeader + "00 12 01 \"a\"", false, "0A 06 08 DD 91 02 10 07", nullptr},
    {"end-group tag at the top fails", &testing::makeRecord<OptionalPayload>, kHeader + "0C", false,
     "0A 06 08 DD 91 02 10 07", nullptr},
    {"truncated input fails", &testing::makeRecord<OptionalPayload>, "0A 06 08 DD 91", false,
     nullptr, nullptr},
    {"overlong varint fails", &testing::makeRecord<OptionalPayload>,
     kHeader + "38 FF FF FF FF FF FF FF FF FF FF 01", false, nullptr, nullptr},
    {"string longer than the input fails", &testing::makeRecord<OptionalPayload>,
     kHeader + "12 7F \"abc\"", false, nullptr, nullptr},
    {"header without its sequence fails", &testing::makeRecord<OptionalPayload>,
     "0A 04 08 DD 91 02", false, "0A 04 08 DD 91 02", nullptr},
};

void PrintTo(const ParseVector& v, std::ostream* os) { *os << v.name; }

class ParseVectors : public ::testing::TestWithParam<ParseVector> {};

TEST_P(ParseVectors, Parse) {
    const ParseVector& v = GetParam();
    const std::unique_ptr<MessageLite> record = v.make();
    EXPECT_EQ(parseRecord(*record, wire(v.input)), v.ok);
    if (v.reencoded != nullptr) {
        EXPECT_EQ(hex(serializeRecord(*record)), hex(wire(v.reencoded)));
    }
    if (v.check) v.check(*record);
}

std::string parseVectorName(const ::testing::TestParamInfo<ParseVector>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Session, ParseVectors, ::testing::ValuesIn(kParseVectors),
                         parseVectorName);

// ---------------------------------------------------------------------------
// Enums: every field that uses an enum, with the enum's valid set and the
// field's default from the enum table. Each field must keep exactly the valid
// values on parse and drop the rest; the cases are each valid value, the
// minimum - 1, the maximum + 1 and every gap.

struct EnumField {
    const char* name;
    std::vector<int> valid;
    bool (*is_valid)(int);
    std::unique_ptr<MessageLite> (*make)();
    int number;
    int default_value;
    std::function<bool(const MessageLite&)> has;
    std::function<int(const MessageLite&)> get;
};

#define VEMBA_ENUM_FIELD(Record, field, number, Enum, default_value, ...)                   \
    EnumField {                                                                             \
#Record "." #field, {__VA_ARGS__}, &Enum##_IsValid, &testing::makeRecord<Record>, number, \
            default_value, [](const MessageLite& m) { return as<Record>(m).has_##field(); },    \
            [](const MessageLite& m) { return static_cast<int>(as<Record>(m).field()); } \
    }

const EnumField kEnumFields[] = {
    VEMBA_ENUM_FIELD(MediaSessionPayload, video_state, 15, VideoState, 0, 0, 1, 2),
    VEMBA_ENUM_FIELD(VideoModePayload, video_mode, 2, VideoMode, 0, 0, 1, 2),
    VEMBA_ENUM_FIELD(ContactsPayload, source, 4, ContactsSource, -1, -1, 0, 1, 2, 3, 4),
    VEMBA_ENUM_FIELD(FilteredContactsUpdatePayload, source, 3, ContactsSource, -1, -1, 0, 1, 2, 3,
                     4),
    VEMBA_ENUM_FIELD(PhoneNumber, type, 3, PhoneType, 0, 0, 1, 2, 3, 4),
    VEMBA_ENUM_FIELD(ContactItemPhoneNumber, type, 3, PhoneType, 0, 0, 1, 2, 3, 4),
    VEMBA_ENUM_FIELD(VembaDeviceTokenPayload, device_token_type, 3, DeviceTokenType, -1, -1, 0, 1,
                     2, 3),
    VEMBA_ENUM_FIELD(InviteOptionsPayload, kind_2, 2, InviteOption, 0, 0, 1),
    VEMBA_ENUM_FIELD(InviteOptionsPayload, kind_3, 3, InviteOption, 0, 0, 1),
    VEMBA_ENUM_FIELD(VideoMailErrorPayload, error_kind, 4, VideoMailErrorKind, 1, 1, 2, 3, 4, 5, 6,
                     7, 8, 9, 10),
    VEMBA_ENUM_FIELD(MediaSessionPayload, direction, 6, MediaSessionPayload_Direction, 3, 0, 1, 2,
                     3),
    VEMBA_ENUM_FIELD(OperationalAlert, alert_type, 3, OperationalAlert_Type, 0, 0, 1, 2, 4, 6, 8,
                     10, 16, 32, 64),
    VEMBA_ENUM_FIELD(InCallAlertPayload, type, 5, InCallAlertPayload_Type, 0, 0, 1, 2, 3),
    VEMBA_ENUM_FIELD(ValidationResultPayload, result, 2, ValidationResultPayload_Result, 0, 0, 1, 2,
                     3, 4, 5),
    VEMBA_ENUM_FIELD(BackgroundPayload, background_state, 2, BackgroundPayload_Kind, 0, 0, 1),
    VEMBA_ENUM_FIELD(CallEntry, call_type, 5, CallEntry_CallType, 0, 0, 1, 2, 3),
    VEMBA_ENUM_FIELD(CallEntriesPayload, result_type, 2, CallEntriesPayload_ResultType, 0, 0, 1),
    VEMBA_ENUM_FIELD(CallEntriesPayload, error_state, 3, CallEntriesPayload_ErrorState, 0, 0, 1, 2,
                     3),
    VEMBA_ENUM_FIELD(PushNotificationPayload, type, 5, PushNotificationPayload_Type, 0, 0, 1, 2, 3),
    VEMBA_ENUM_FIELD(ValidationCodeDeliveryPayload, delivery, 2,
                     ValidationCodeDeliveryPayload_Delivery, 4, 0, 1, 2, 3, 4),
    VEMBA_ENUM_FIELD(VideoMailsPayload, mails_kind, 4, VideoMailsPayload_Kind, 0, 0, 1),
    VEMBA_ENUM_FIELD(VideoMailsPayload, mails_state, 5, VideoMailsPayload_State, 0, 0, 1, 2, 3),
    VEMBA_ENUM_FIELD(DeleteVideoMailPayload, delete_mode, 2, DeleteVideoMailPayload_Mode, 1, 0, 1,
                     2),
    VEMBA_ENUM_FIELD(StopRecordingVideoMailPayload, stop_reason, 2,
                     StopRecordingVideoMailPayload_Reason, 1, 1, 2, 3),
};

#undef VEMBA_ENUM_FIELD

TEST(SessionEnums, ParseKeepsExactlyTheValidSet) {
    for (const EnumField& f : kEnumFields) {
        SCOPED_TRACE(f.name);
        const int lo = f.valid.front();
        const int hi = f.valid.back();
        std::vector<int> cases;
        for (int v = lo - 1; v <= hi + 1; ++v) cases.push_back(v);
        cases.push_back(std::numeric_limits<int32_t>::min());
        cases.push_back(std::numeric_limits<int32_t>::max());

        const std::unique_ptr<MessageLite> fresh = f.make();
        EXPECT_FALSE(f.has(*fresh));
        EXPECT_EQ(f.get(*fresh), f.default_value);

        for (const int v : cases) {
            SCOPED_TRACE(v);
            const bool valid = std::find(f.valid.begin(), f.valid.end(), v) != f.valid.end();
            EXPECT_EQ(f.is_valid(v), valid);

            // Parsed into a fresh record and after an earlier valid entry.
            const std::unique_ptr<MessageLite> record = f.make();
            parseRecord(*record, varintEntry(f.number, v));
            EXPECT_EQ(f.has(*record), valid);
            EXPECT_EQ(f.get(*record), valid ? v : f.default_value);
            EXPECT_EQ(serializeRecord(*record), valid ? varintEntry(f.number, v) : "");

            parseRecord(*record, varintEntry(f.number, hi) + varintEntry(f.number, v));
            EXPECT_TRUE(f.has(*record));
            EXPECT_EQ(f.get(*record), valid ? v : hi);
        }
    }
}

// ---------------------------------------------------------------------------
// Defaults.

struct NonZeroDefault {
    const char* name;
    std::unique_ptr<MessageLite> (*make)();
    std::function<void(MessageLite&)> set_other;
    std::function<bool(const MessageLite&)> has;
    std::function<bool(const MessageLite&)> at_default;
};

#define VEMBA_DEFAULT(Record, field, other, expected)                                   \
    NonZeroDefault {                                                                    \
#Record "." #field, &testing::makeRecord<Record>,                                     \
            [](MessageLite& m) { static_cast<Record&>(m).set_##field(other); },               \
            [](const MessageLite& m) { return as<Record>(m).has_##field(); },                 \
            [](const MessageLite& m) { return as<Record>(m).field() == (expected); } \
    }

const NonZeroDefault kNonZeroDefaults[] = {
    VEMBA_DEFAULT(MediaSessionPayload, direction, MediaSessionPayload::DIRECTION_NONE,
                  MediaSessionPayload::DIRECTION_BOTH),
    VEMBA_DEFAULT(VembaDeviceTokenPayload, device_token_type, DEVICE_TOKEN_TYPE_VEMBA_PUSH,
                  DEVICE_TOKEN_TYPE_NONE),
    VEMBA_DEFAULT(ContactsPayload, source, CONTACTS_SOURCE_FILTERED, CONTACTS_SOURCE_UNSET),
    VEMBA_DEFAULT(FilteredContactsUpdatePayload, source, CONTACTS_SOURCE_FILTERED,
                  CONTACTS_SOURCE_UNSET),
    VEMBA_DEFAULT(PutAppInForegroundPayload, foreground_flag, false, true),
    VEMBA_DEFAULT(ValidationCodeDeliveryPayload, delivery,
                  ValidationCodeDeliveryPayload::DELIVERY_SMS,
                  ValidationCodeDeliveryPayload::DELIVERY_ANY),
    VEMBA_DEFAULT(DeleteVideoMailPayload, delete_mode, DeleteVideoMailPayload::DELETE_MODE_0,
                  DeleteVideoMailPayload::DELETE_AND_QUERY),
    VEMBA_DEFAULT(LeaveVideoMailPayload, leave_flag, false, true),
    VEMBA_DEFAULT(StopRecordingVideoMailPayload, stop_reason,
                  StopRecordingVideoMailPayload::STOP_AND_LEAVE,
                  StopRecordingVideoMailPayload::STOP_REASON_1),
    VEMBA_DEFAULT(VideoMailErrorPayload, error_kind, VIDEO_MAIL_ERROR_KIND_10,
                  VIDEO_MAIL_ERROR_KIND_1),
};

#undef VEMBA_DEFAULT

TEST(SessionDefaults, NonZeroDefaultsAreReadWhileAbsentAndRestoredByClear) {
    for (const NonZeroDefault& d : kNonZeroDefaults) {
        SCOPED_TRACE(d.name);
        const std::unique_ptr<MessageLite> record = d.make();
        EXPECT_FALSE(d.has(*record));
        EXPECT_TRUE(d.at_default(*record));
        EXPECT_EQ(record->ByteSizeLong(), 0u);

        d.set_other(*record);
        EXPECT_TRUE(d.has(*record));
        EXPECT_FALSE(d.at_default(*record));

        record->Clear();
        EXPECT_FALSE(d.has(*record));
        EXPECT_TRUE(d.at_default(*record));
    }
}

TEST(SessionDefaults, AbsentHeaderReadsTheDefaultInstance) {
    const MediaSessionPayload fresh;
    EXPECT_FALSE(fresh.has_base());
    EXPECT_EQ(&fresh.base(), &Base::default_instance());
    EXPECT_EQ(fresh.base().type(), 0);
    EXPECT_FALSE(fresh.IsInitialized());

    const PlayVideoMailPayload& play = PlayVideoMailPayload::default_instance();
    EXPECT_FALSE(play.has_video_mail());
    EXPECT_EQ(&play.video_mail(), &VideoMailEntry::default_instance());
    EXPECT_EQ(&play.video_mail().sender(), &Contact::default_instance());
}

// ---------------------------------------------------------------------------
// Type names and required-field sets of all 93 records.

TEST(SessionRecords, TypeNamesOfAllRecordsInDeclarationOrder) {
    ASSERT_EQ(std::size(kRecords), 93u);
    for (const auto& r : kRecords) {
        const std::string expected = std::string("zindrok.xmpp.") + r.name;
        EXPECT_EQ(r.make()->GetTypeName(), expected);
        EXPECT_EQ(r.defaultInstance().GetTypeName(), expected);
        EXPECT_EQ(std::unique_ptr<MessageLite>(r.defaultInstance().New())->GetTypeName(), expected);
    }
}

std::string requiredEntry(const std::string& item) {
    const int number = std::stoi(item);
    const char kind = item.back();
    std::string entry;
    switch (kind) {
        case 'v':
            return varintEntry(number, 1);
        case 's':
        case 'b':
            entry = "";
            break;
        case 'h':
            entry = wire("08 01 10 01");
            break;
        case 'E':
            entry = wire("0A 00 1A 00 20 01 28 01 30 01 38 01");
            break;
        default:
            ADD_FAILURE() << "bad kind in " << item;
    }
    std::string out(1, static_cast<char>((number << 3) | 2));
    out.push_back(static_cast<char>(entry.size()));
    return out + entry;
}

TEST(SessionRecords, RequiredFieldSets) {
    int payloads = 0;
    for (const auto& r : kRecords) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> items;
        std::istringstream in(r.required);
        for (std::string item; in >> item;) items.push_back(item);
        if (!items.empty() && items.front() == "1h") ++payloads;

        std::string all;
        for (const auto& item : items) all += requiredEntry(item);
        const std::unique_ptr<MessageLite> record = r.make();
        // With every required field present, and with nothing else, the
        // record is complete: no other field is required.
        EXPECT_TRUE(parseRecord(*record, all));
        EXPECT_TRUE(record->IsInitialized());
        EXPECT_EQ(serializeRecord(*record), all);
        EXPECT_EQ(r.make()->IsInitialized(), items.empty());
        for (std::size_t skip = 0; skip < items.size(); ++skip) {
            SCOPED_TRACE(items[skip]);
            std::string without;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i != skip) without += requiredEntry(items[i]);
            }
            EXPECT_FALSE(parseRecord(*record, without));
            EXPECT_FALSE(record->IsInitialized());
        }
    }
    EXPECT_EQ(payloads, 76);
}

struct NestedCase {
    const char* name;
    std::function<std::unique_ptr<MessageLite>()> build;
    bool initialized;
};

template <class T>
T withHeader() {
    T p;
    setHeader(p.mutable_base(), 1, 1);
    return p;
}

const NestedCase kNestedCases[] = {
    {"header without sequence",
     [] {
         OptionalPayload p;
         p.mutable_base()->set_type(30007);
         return own(p);
     },
     false},
    {"registration complete",
     [] {
         auto p = withHeader<RegisterUserPayload>();
         p.set_address_book_access_allowed(true);
         p.add_alerts();
         return own(p);
     },
     true},
    {"registration with a country lacking its id",
     [] {
         auto p = withHeader<RegisterUserPayload>();
         p.set_address_book_access_allowed(true);
         CountryCode* c = p.add_country_codes();
         c->set_country_name("Afghanistan");
         c->set_country_code("93");
         return own(p);
     },
     false},
    {"contact whose phone country is incomplete",
     [] {
         Contact c;
         c.mutable_phone_number()->mutable_country_code()->set_country_code("93");
         return own(c);
     },
     false},
    {"contact without phone number", [] { return own(Contact()); }, true},
    {"login completed with an incomplete contact",
     [] {
         auto p = withHeader<LoginCompletedPayload>();
         p.set_address_book_access_allowed(false);
         p.add_contacts()->mutable_phone_number()->mutable_country_code();
         return own(p);
     },
     false},
    {"login call with an empty peer",
     [] {
         auto p = withHeader<LoginCallPayload>();
         p.set_peer_id("");
         return own(p);
     },
     true},
    {"app log entry without text",
     [] {
         auto p = withHeader<AppLogEntriesPayload>();
         p.add_entries()->set_entry_number(4);
         return own(p);
     },
     false},
    {"invitee with only its address",
     [] {
         auto p = withHeader<InviteContactsSelectedPayload>();
         p.add_invitees()->set_text_3("a@b");
         return own(p);
     },
     false},
    {"video mail entry without sender",
     [] {
         auto p = withHeader<VideoMailsPayload>();
         p.set_value_2(0);
         p.set_value_3(0);
         p.set_mails_kind(VideoMailsPayload::MAILS_KIND_0);
         p.set_mails_state(VideoMailsPayload::MAILS_STATE_0);
         VideoMailEntry* e = p.add_entries();
         e->set_video_mail_id("v");
         e->set_number_4(30);
         e->set_number_5(1);
         e->set_value_6(1);
         e->set_value_7(1);
         return own(p);
     },
     false},
    {"leave video mail for an incomplete recipient",
     [] {
         auto p = withHeader<LeaveVideoMailPayload>();
         p.add_recipients()->mutable_phone_number()->mutable_country_code();
         return own(p);
     },
     false},
    {"buddy with all texts empty",
     [] {
         Buddy b;
         b.set_text_1("");
         b.set_text_2("");
         b.set_text_3("");
         b.set_text_4("");
         return own(b);
     },
     true},
    {"buddy from a subscription",
     [] {
         Buddy b;
         b.set_text_1("a@b");
         b.set_text_3("subscribed");
         return own(b);
     },
     false},
};

TEST(SessionRecords, NestedRecordsMustBeComplete) {
    for (const NestedCase& c : kNestedCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<MessageLite> record = c.build();
        EXPECT_EQ(record->IsInitialized(), c.initialized);
        // Encoding never tests completeness; parsing does.
        const std::string bytes = serializeRecord(*record);
        const std::unique_ptr<MessageLite> parsed(record->New());
        EXPECT_EQ(parseRecord(*parsed, bytes), c.initialized);
    }
}

// ---------------------------------------------------------------------------
// Limits of the parse helper.

TEST(SessionParser, RefusesInputAboveTheSizeLimit) {
    OptionalPayload p = withHeader<OptionalPayload>();
    p.set_text(std::string(100, 'a'));
    const std::string bytes = serializeRecord(p);
    OptionalPayload parsed;
    EXPECT_FALSE(parseRecord(parsed, bytes, {.max_bytes = bytes.size() - 1}));
    EXPECT_FALSE(parsed.has_text());
    EXPECT_TRUE(parseRecord(parsed, bytes, {.max_bytes = bytes.size()}));
    EXPECT_EQ(parsed.text().size(), 100u);

    // The largest limit anyone may ask for is the runtime's 64 MiB.
    const std::string huge(kMaxRecordBytes + 1, '\0');
    EXPECT_FALSE(parseRecord(parsed, huge, {.max_bytes = huge.size()}));
}

TEST(SessionParser, RefusesRecordsNestedDeeperThanTheLimit) {
    // header -> entry -> sender -> phone number -> country: four levels below
    // the payload.
    PlayVideoMailPayload p = withHeader<PlayVideoMailPayload>();
    VideoMailEntry* e = p.mutable_video_mail();
    e->set_video_mail_id("v");
    e->set_number_4(1);
    e->set_number_5(1);
    e->set_value_6(1);
    e->set_value_7(1);
    CountryCode* c = e->mutable_sender()->mutable_phone_number()->mutable_country_code();
    c->set_country_name("n");
    c->set_country_code("1");
    c->set_country_id("2");
    const std::string bytes = serializeRecord(p);

    PlayVideoMailPayload parsed;
    EXPECT_TRUE(parseRecord(parsed, bytes));
    EXPECT_TRUE(parseRecord(parsed, bytes, {.max_depth = 4}));
    EXPECT_FALSE(parseRecord(parsed, bytes, {.max_depth = 3}));
}

TEST(SessionParser, NestedUnknownGroupsAreBoundedByTheDepthLimit) {
    auto groups = [](int depth) {
        std::string s = wire("0A 04 08 01 10 01");
        for (int i = 0; i < depth; ++i) s += wire("A3 01");  // field 20, start group
        for (int i = 0; i < depth; ++i) s += wire("A4 01");  // field 20, end group
        return s;
    };
    OptionalPayload parsed;
    EXPECT_TRUE(parseRecord(parsed, groups(10)));
    EXPECT_EQ(hex(serializeRecord(parsed)), "0A 04 08 01 10 01");
    EXPECT_FALSE(parseRecord(parsed, groups(100000)));
}

TEST(SessionParser, ALengthTheInputDoesNotHoldReservesNothing) {
    // 40 MB claimed, four bytes behind: in a known text field, in an unknown
    // field, and in a text field inside an unknown group.
    const std::string claim = wire("80 B4 89 13") + "abcd";
    const std::string header = wire("0A 04 08 01 10 01");
    for (const std::string& bytes : {header + wire("12") + claim, header + wire("AA 01") + claim,
                                     header + wire("A3 01 12") + claim}) {
        SCOPED_TRACE(hex(bytes));
        OptionalPayload parsed;
        g_largestAllocation = 0;
        EXPECT_FALSE(parseRecord(parsed, bytes));
        EXPECT_LT(g_largestAllocation.load(), 64u * 1024u);
    }
}

TEST(SessionParser, RefusalsAreLoggedAsErrors) {
    log::initialize();
    OptionalPayload parsed;
    EXPECT_FALSE(parseRecord(parsed, wire("0A 06 08 DD 91")));
    EXPECT_FALSE(parseRecord(parsed, wire("0A 02 08 01")));
    bool malformed = false;
    bool incomplete = false;
    for (const auto& [level, text] : log::memoryEntries()) {
        if (level != log::kError) continue;
        malformed |= text.find("Cannot parse zindrok.xmpp.OptionalPayload from 5 bytes") !=
                     std::string::npos;
        incomplete |= text.find(
                          "Can't parse message of type \"zindrok.xmpp.OptionalPayload\" "
                          "because it is missing required fields: (cannot determine "
                          "missing fields for lite message)") != std::string::npos;
    }
    EXPECT_TRUE(malformed);
    EXPECT_TRUE(incomplete);
    log::uninit();
}

TEST(SessionParser, EveryRecordHasACleaner) {
    for (const auto& r : kRecords) {
        EXPECT_TRUE(discardUnknownFields(*r.make())) << r.name;
    }
}

}  // namespace
}  // namespace zindrok::xmpp
