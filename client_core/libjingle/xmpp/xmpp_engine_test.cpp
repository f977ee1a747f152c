// The engine against a scripted server in memory: both login tables, their
// error codes, stanza routing after the login, and what reaches the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_core/libjingle/xmpp/sasl_mechanism.h"
#include "client_core/libjingle/xmpp/xmpp_engine_impl.h"
#include "stack/xml/stanza_parser.h"
#include "stack/xml/xmllint_test_support.h"
#include "stack/xmpp/xmpp_names.h"

namespace buzz {
namespace {

using namespace stack::xmpp;
namespace xml = stack::xml;

constexpr const char* kServerStart =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "from='xmpp.test' id='s1' version='1.0'>";
constexpr const char* kTlsFeatures =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>";
constexpr const char* kProceed = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
constexpr const char* kSaslFeatures =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism></mechanisms>"
    "</stream:features>";
constexpr const char* kSuccess = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
constexpr const char* kBindFeatures =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>";
constexpr const char* kPassword = "s3cret-Pa55";

class CaptureWriter : public zindrok::log::Writer {
  public:
    explicit CaptureWriter(std::vector<std::string>* lines) : Writer("capture"), lines_(lines) {}
    bool write(const zindrok::log::Record& record) override {
        lines_->push_back(record.text);
        return true;
    }

  private:
    std::vector<std::string>* lines_;
};

class EngineTest : public ::testing::Test, public OutputHandler, public SessionHandler {
  protected:
    void SetUp() override {
        zindrok::log::initialize([](const std::string& key) {
            return key == "log.config" ? std::string("all=trace,writer=/dev/null") : "";
        });
        zindrok::log::addWriter_(new CaptureWriter(&log_), "capture");
        Jid user("alice", "xmpp.test", "");
        engine_.SetOutputHandler(this);
        engine_.SetSessionHandler(this);
        engine_.SetUser(user);
        engine_.SetRequestedResource("desk");
        engine_.SetSaslHandler(std::make_unique<PlainSaslHandler>(user, kPassword, false));
    }
    void TearDown() override { zindrok::log::uninit(); }

    void WriteOutput(const char* bytes, size_t length) override { out_.append(bytes, length); }
    void LogOutput(const std::string& masked) override { masked_out_ += masked; }
    bool StartTls(const std::string& domain) override {
        tls_domains_.push_back(domain);
        return tls_starts_;
    }
    void CloseConnection() override { ++closes_; }
    void OnStateChange(int state) override { states_.push_back(state); }

    // As the client does: a TLS handshake the engine started has completed
    // before the next bytes arrive.
    void Feed(const std::string& text) {
        if (engine_.TlsPending()) engine_.TlsEstablished();
        engine_.HandleInput(text.data(), text.size());
    }
    // The id of the last IQ the engine wrote.
    std::string LastIqId() const {
        size_t at = out_.rfind("<iq ");
        size_t id = out_.find("id=\"", at);
        return out_.substr(id + 4, out_.find('"', id + 4) - id - 4);
    }
    std::string Result(const std::string& child = "") {
        return "<iq type='result' id='" + LastIqId() + "'>" + child + "</iq>";
    }
    // Runs the whole login up to the session reply.
    void LoginToOpen(bool registration) {
        registration ? engine_.ConnectWithRegistration() : engine_.Connect();
        Feed(kServerStart);
        Feed(kTlsFeatures);
        Feed(kProceed);
        Feed(kServerStart);
        Feed(kSaslFeatures);
        if (registration) Feed(Result());
        Feed(kSuccess);
        Feed(kServerStart);
        Feed(kBindFeatures);
        Feed(Result(
            "<bind "
            "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@xmpp.test/desk</jid></bind>"));
        Feed(Result());
    }
    int Error() const { return engine_.GetError(nullptr); }

    XmppEngineImpl engine_;
    std::string out_;
    std::string masked_out_;
    std::vector<std::string> tls_domains_;
    bool tls_starts_ = true;  // what StartTls answers
    std::vector<int> states_;
    std::vector<std::string> log_;
    int closes_ = 0;
};

// Every stream the engine wrote, as a document, is well-formed XML.
void ExpectWellFormed(const std::string& out) {
    size_t start = 0;
    while (start < out.size()) {
        size_t next = out.find("<stream:stream", start + 1);
        std::string doc = out.substr(start, next == std::string::npos ? next : next - start);
        if (doc.find("</stream:stream>") == std::string::npos) doc += "</stream:stream>";
        EXPECT_TRUE(xml::testing::XmllintAccepts(doc)) << doc;
        if (next == std::string::npos) break;
        start = next;
    }
}

TEST_F(EngineTest, PlainLoginReachesOpenAndSendsQueuedStanzasAfterTheSessionReply) {
    ASSERT_EQ(engine_.Connect(), kReturnOk);
    EXPECT_EQ(out_,
              "<stream:stream to=\"xmpp.test\" version=\"1.0\" "
              "xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\">\r\n");
    xml::Element early(qn::kMessage);
    early.SetAttr(qn::kAttrTo, "bob@xmpp.test");
    early.SetAttr(qn::kAttrId, "early");
    ASSERT_EQ(engine_.SendStanza(&early), kReturnOk);
    EXPECT_EQ(engine_.SendRaw(" "), kReturnBadState);

    Feed(kServerStart);
    Feed(kTlsFeatures);
    EXPECT_NE(out_.find("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>"),
              std::string::npos);
    Feed(kProceed);
    EXPECT_EQ(tls_domains_, std::vector<std::string>{"xmpp.test"});
    EXPECT_FALSE(engine_.IsEncrypted()) << "encrypted before the handshake completed";
    Feed(kServerStart);
    EXPECT_TRUE(engine_.IsEncrypted());
    Feed(kSaslFeatures);
    // base64("\0alice\0s3cret-Pa55")
    EXPECT_NE(out_.find("mechanism=\"PLAIN\">AGFsaWNlAHMzY3JldC1QYTU1</auth>"), std::string::npos);
    Feed(kSuccess);
    Feed(kServerStart);
    Feed(kBindFeatures);
    EXPECT_NE(out_.find("<resource>desk</resource>"), std::string::npos);
    size_t before_session = out_.size();
    Feed(Result(
        "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@xmpp.test/desk</jid></bind>"));
    EXPECT_EQ(out_.find("early"), std::string::npos) << "held until the session reply";
    EXPECT_NE(out_.find("<session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/>", before_session),
              std::string::npos);
    Feed(Result());
    EXPECT_EQ(engine_.GetState(), kStateOpen);
    EXPECT_EQ(engine_.FullJid().Str(), "alice@xmpp.test/desk");
    EXPECT_NE(out_.find("<message to=\"bob@xmpp.test\" id=\"early\"/>"), std::string::npos);
    EXPECT_EQ(states_, (std::vector<int>{kStateOpening, kStateOpen}));
    EXPECT_EQ(engine_.SendRaw(" "), kReturnOk);
    ExpectWellFormed(out_);
}

TEST_F(EngineTest, TheStreamHeaderNamesTheLanguageOnlyWhenOneIsConfigured) {
    ASSERT_EQ(engine_.SetLanguage("en"), kReturnOk);
    ASSERT_EQ(engine_.Connect(), kReturnOk);
    EXPECT_EQ(out_,
              "<stream:stream to=\"xmpp.test\" xml:lang=\"en\" version=\"1.0\" "
              "xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\">\r\n");
    ExpectWellFormed(out_);
}

// RFC 6121 dropped session establishment: the bind reply opens the session
// unless the server lists the feature without marking it optional.
TEST_F(EngineTest, TheSessionRequestGoesOutOnlyWhenTheServerNeedsIt) {
    struct Case {
        const char* name;
        const char* features;
        bool session_request;
    };
    const Case cases[] = {
        {"required", kBindFeatures, true},
        {"optional",
         "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
         "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>"
         "</stream:features>",
         false},
        {"absent",
         "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>",
         false},
    };
    for (bool registration : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (registration ? ", registration login" : ""));
            XmppEngineImpl engine;
            Jid user("alice", "xmpp.test", "");
            engine.SetOutputHandler(this);
            engine.SetUser(user);
            engine.SetSaslHandler(std::make_unique<PlainSaslHandler>(user, kPassword, false));
            auto feed = [&](const std::string& text) {
                if (engine.TlsPending()) engine.TlsEstablished();
                engine.HandleInput(text.data(), text.size());
            };
            out_.clear();
            registration ? engine.ConnectWithRegistration() : engine.Connect();
            for (const char* text :
                 {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures})
                feed(text);
            if (registration) feed(Result());
            feed(kSuccess);
            feed(kServerStart);
            xml::Element early(qn::kMessage);
            early.SetAttr(qn::kAttrId, "early");
            ASSERT_EQ(engine.SendStanza(&early), kReturnOk);
            feed(c.features);
            feed(
                Result("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                       "<jid>alice@xmpp.test/desk</jid></bind>"));
            const bool sent = out_.find("<session ") != std::string::npos;
            EXPECT_EQ(sent, c.session_request);
            if (sent) {
                EXPECT_EQ(engine.GetState(), kStateOpening);
                EXPECT_EQ(out_.find("early"), std::string::npos) << "held until the session reply";
                feed(Result());
            }
            EXPECT_EQ(engine.GetState(), kStateOpen);
            EXPECT_EQ(engine.FullJid().Str(), "alice@xmpp.test/desk");
            EXPECT_NE(out_.find("<message id=\"early\"/>"), std::string::npos);
            ExpectWellFormed(out_);
        }
    }
}

TEST_F(EngineTest, RegistrationLoginSendsTheRegisterQueryBeforeSasl) {
    LoginToOpen(true);
    EXPECT_EQ(engine_.GetState(), kStateOpen);
    size_t query = out_.find("<query xmlns=\"jabber:iq:register\">");
    ASSERT_NE(query, std::string::npos);
    EXPECT_NE(out_.find("<username>alice</username><password>s3cret-Pa55</password>"
                        "<email>alice@xmpp.test</email></query>",
                        query),
              std::string::npos);
    EXPECT_LT(query, out_.find("<auth "));
    ExpectWellFormed(out_);
}

TEST_F(EngineTest, NoPasswordOrSaslBodyReachesTheLog) {
    LoginToOpen(true);
    ASSERT_EQ(engine_.GetState(), kStateOpen);
    bool saw_auth = false;
    for (const std::string& line : log_) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("AGFsaWNlAHMzY3JldC1QYTU1"), std::string::npos) << line;
        if (line.find("Sending stanza: <auth") != std::string::npos) saw_auth = true;
    }
    EXPECT_TRUE(saw_auth) << "stanzas are logged at INFO";
    // The output offered for logging is the output with the secrets masked.
    EXPECT_EQ(masked_out_.find(kPassword), std::string::npos);
    EXPECT_EQ(masked_out_.find("AGFsaWNlAHMzY3JldC1QYTU1"), std::string::npos);
    EXPECT_NE(masked_out_.find("mechanism=\"PLAIN\">****</auth>"), std::string::npos);
    EXPECT_NE(masked_out_.find("<password>****</password>"), std::string::npos);
}

// The service's secret attributes, the relay credential and the SMS
// validation code, are masked in every stanza line and in the output offered
// for logging, whether they come or go.
TEST_F(EngineTest, TheServicesSecretAttributesAreMaskedWhereverTheyCome) {
    LoginToOpen(false);
    ASSERT_EQ(engine_.GetState(), kStateOpen);
    log_.clear();
    masked_out_.clear();
    Feed(
        "<iq type='result' id='0' to='alice@xmpp.test/r'><turnserver xmlns='xmpp:iq:vemba:1' "
        "turnserver='relay.test' turnauth='u:relay-s3cret'/></iq>");
    Feed(
        "<iq type='result' id='t#2' to='alice@xmpp.test/r'><dynamic_cfg "
        "xmlns='xmpp:iq:vemba:1'><turnserver turnserver='relay.test' turnauth='u:relay-s3cret'/>"
        "</dynamic_cfg></iq>");
    Feed(
        "<iq type='error' id='t#3'><vemba_registration xmlns='xmpp:iq:vemba:1'><contact "
        "first_name='A' validation_code='472913'/></vemba_registration><error type='cancel'/>"
        "</iq>");
    xml::Element iq(qn::kIq);
    iq.SetAttr(qn::kAttrType, "set");
    iq.SetAttr(qn::kAttrId, "t#4");
    xml::Element* contact = iq.AddElement(xml::QName("xmpp:iq:vemba:1", "vemba_registration"), true)
                                ->AddElement(xml::QName("xmpp:iq:vemba:1", "contact"));
    contact->SetAttr(xml::QName("", "first_name"), "A");
    contact->SetAttr(xml::QName("", "validation_code"), "472913");
    ASSERT_EQ(engine_.SendStanza(&iq), kReturnOk);
    EXPECT_NE(out_.find("validation_code=\"472913\""), std::string::npos) << "sent as it is";
    int masked = 0;
    for (const std::string& line : log_) {
        EXPECT_EQ(line.find("relay-s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("472913"), std::string::npos) << line;
        if ((line.find("turnserver=\"relay.test\"") != std::string::npos &&
             line.find("turnauth=\"****\"") != std::string::npos) ||
            (line.find("first_name=\"A\"") != std::string::npos &&
             line.find("validation_code=\"****\"") != std::string::npos)) {
            ++masked;
        }
    }
    EXPECT_EQ(masked, 4) << "the stanzas are logged, the secrets masked";
    EXPECT_EQ(masked_out_.find("472913"), std::string::npos);
    EXPECT_NE(masked_out_.find("validation_code=\"****\""), std::string::npos);
}

struct ErrorCase {
    const char* name;
    bool registration;
    std::vector<std::string> server;
    int error;
};

class EngineErrorTest : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(EngineErrorTest, GivesTheErrorCode) {
    const ErrorCase& c = GetParam();
    c.registration ? engine_.ConnectWithRegistration() : engine_.Connect();
    for (const std::string& text : c.server) {
        std::string expanded = text;
        if (expanded == "RESULT") expanded = Result();
        if (expanded.rfind("RESULT:", 0) == 0) expanded = Result(expanded.substr(7));
        if (expanded == "ERROR") expanded = "<iq type='error' id='" + LastIqId() + "'/>";
        if (expanded.rfind("ERROR:", 0) == 0) {
            expanded = "<iq type='error' id='" + LastIqId() + "'>" + expanded.substr(6) + "</iq>";
        }
        Feed(expanded);
    }
    EXPECT_EQ(engine_.GetState(), kStateClosed);
    EXPECT_EQ(Error(), c.error);
    EXPECT_EQ(closes_, 1);
    ExpectWellFormed(out_);
}

const std::string kNoVersionStart =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1'>";
const std::string kPlainFeatures = "<stream:features/>";
const std::string kTlsFailure = "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";

INSTANTIATE_TEST_SUITE_P(
    Login, EngineErrorTest,
    ::testing::Values(
        ErrorCase{"PlainNoTlsOffered", false, {kServerStart, kPlainFeatures, kTlsFailure}, 5},
        ErrorCase{"RegistrationNoTlsOffered", true, {kServerStart, kPlainFeatures}, 5},
        ErrorCase{"PlainNoVersion", false, {kNoVersionStart}, 3},
        ErrorCase{"NotFeatures", false, {kServerStart, kProceed}, 3},
        ErrorCase{"RegistrationRefused",
                  true,
                  {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures, "ERROR"},
                  4},
        ErrorCase{"RegistrationNotAcceptable",
                  true,
                  {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures,
                   "ERROR:<error type='modify'><not-acceptable "
                   "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"},
                  4},
        ErrorCase{"RegistrationNameTaken",
                  true,
                  {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures,
                   "ERROR:<error type='cancel'><conflict "
                   "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"},
                  13},
        ErrorCase{"SaslFailure",
                  false,
                  {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures,
                   "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>"},
                  4},
        ErrorCase{"SaslMissingUsername",
                  false,
                  {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures,
                   "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                   "<missing-username xmlns='google:auth'/></failure>"},
                  12},
        ErrorCase{"NoPlainMechanism",
                  false,
                  {kServerStart, kTlsFeatures, kProceed, kServerStart,
                   "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                   "<mechanism>SCRAM-SHA-1</mechanism></mechanisms></stream:features>"},
                  6},
        ErrorCase{"NoBindFeature",
                  false,
                  {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures, kSuccess,
                   kServerStart,
                   "<stream:features><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>"
                   "</stream:features>"},
                  7},
        ErrorCase{"SessionRefused",
                  false,
                  {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures, kSuccess,
                   kServerStart, kBindFeatures,
                   "RESULT:<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                   "<jid>alice@xmpp.test/desk</jid></bind>",
                   "ERROR"},
                  7},
        ErrorCase{"StreamError",
                  false,
                  {kServerStart,
                   "<stream:error><conflict "
                   "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"},
                  2},
        ErrorCase{"Malformed", false, {kServerStart, "<a></b>"}, 1},
        ErrorCase{"StreamClosedDuringLogin", false, {kServerStart, "</stream:stream>"}, 9}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// A connection that cannot switch to TLS after "proceed" ends the login with
// the TLS error; the stream is not taken as encrypted, so a server that goes
// on in the clear never gets the credentials.
TEST_F(EngineTest, TlsThatCannotStartFailsTheLoginBeforeAnyCredentials) {
    for (bool registration : {false, true}) {
        SCOPED_TRACE(registration ? "registration login" : "plain login");
        XmppEngineImpl engine;
        size_t mark = out_.size();
        Jid user("alice", "xmpp.test", "");
        engine.SetOutputHandler(this);
        engine.SetUser(user);
        engine.SetSaslHandler(std::make_unique<PlainSaslHandler>(user, kPassword, false));
        tls_starts_ = false;
        closes_ = 0;
        registration ? engine.ConnectWithRegistration() : engine.Connect();
        for (const char* text : {kServerStart, kTlsFeatures, kProceed, kServerStart, kSaslFeatures})
            engine.HandleInput(text, std::strlen(text));
        EXPECT_EQ(engine.GetState(), kStateClosed);
        EXPECT_EQ(engine.GetError(nullptr), kErrorTls);
        EXPECT_FALSE(engine.IsEncrypted());
        EXPECT_EQ(closes_, 1);
        std::string written = out_.substr(mark);
        EXPECT_EQ(written.find(kPassword), std::string::npos);
        EXPECT_EQ(written.find("<auth"), std::string::npos);
        EXPECT_EQ(written.find("jabber:iq:register"), std::string::npos);
    }
}

// What a network attacker writes in the clear behind the server's
// <proceed/>: in the same read it is refused unparsed; in a later read,
// while the handshake runs, it ends the login as a TLS error. Either way no
// injected stanza is handled, the engine never opens and no credential is
// written.
TEST_F(EngineTest, NothingInTheClearAfterProceedIsRead) {
    const std::string injected =
        std::string(kServerStart) + kSaslFeatures + kSuccess + kServerStart + kBindFeatures +
        "<iq type='result' id='0'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>mallory@xmpp.test/x</jid></bind></iq><message from='bob@xmpp.test/x'>"
        "<body>injected</body></message>";
    struct Counter : StanzaHandler {
        int seen = 0;
        bool HandleStanza(const xml::Element*) override {
            ++seen;
            return true;
        }
    };
    for (bool same_read : {true, false}) {
        for (bool registration : {false, true}) {
            SCOPED_TRACE(std::string(same_read ? "same read" : "next read") +
                         (registration ? ", registration login" : ""));
            XmppEngineImpl engine;
            Counter counter;
            Jid user("alice", "xmpp.test", "");
            engine.SetOutputHandler(this);
            engine.SetUser(user);
            engine.SetSaslHandler(std::make_unique<PlainSaslHandler>(user, kPassword, false));
            engine.AddStanzaHandler(&counter, kLevelAll);
            out_.clear();
            closes_ = 0;
            registration ? engine.ConnectWithRegistration() : engine.Connect();
            std::vector<std::string> reads = {kServerStart, kTlsFeatures};
            if (same_read) {
                reads.push_back(kProceed + injected);
            } else {
                reads.push_back(kProceed);
                reads.push_back(injected);
            }
            for (const std::string& text : reads) engine.HandleInput(text.data(), text.size());
            EXPECT_EQ(engine.GetState(), kStateClosed);
            EXPECT_EQ(engine.GetError(nullptr), same_read ? kErrorXml : kErrorTls);
            EXPECT_FALSE(engine.IsEncrypted());
            EXPECT_EQ(counter.seen, 0);
            EXPECT_EQ(closes_, 1);
            EXPECT_EQ(out_.find("<auth"), std::string::npos) << out_;
            EXPECT_EQ(out_.find("jabber:iq:register"), std::string::npos) << out_;
            EXPECT_FALSE(engine.FullJid().IsValid());
        }
    }
}

TEST_F(EngineTest, RegistrationAcceptsAStreamStartWithoutVersion) {
    engine_.ConnectWithRegistration();
    Feed(kNoVersionStart);
    Feed(kTlsFeatures);
    EXPECT_EQ(engine_.GetState(), kStateOpening);
    EXPECT_EQ(Error(), kErrorNone);
    EXPECT_NE(out_.find("<starttls"), std::string::npos);
}

TEST_F(EngineTest, ConnectionClosedCodes) {
    engine_.Connect();
    EXPECT_EQ(engine_.ConnectionClosed(0, kErrorSocket), kReturnOk);
    int subcode = -1;
    EXPECT_EQ(engine_.GetError(&subcode), kErrorConnectionClosed);
    EXPECT_EQ(subcode, 0);
    EXPECT_EQ(engine_.ConnectionClosed(104, kErrorSocket), kReturnBadState);

    XmppEngineImpl other;
    other.Connect();
    other.ConnectionClosed(104, kErrorSocket);
    EXPECT_EQ(other.GetError(&subcode), kErrorSocket);
    EXPECT_EQ(subcode, 104);
    EXPECT_EQ(other.Connect(), kReturnBadState);
    EXPECT_EQ(other.SetUseTls(false), kReturnBadState);
}

class RecordingHandler : public StanzaHandler, public IqHandler {
  public:
    explicit RecordingHandler(bool take) : take_(take) {}
    bool HandleStanza(const xml::Element* stanza) override {
        seen.push_back(stanza->Attr(qn::kAttrId));
        return take_;
    }
    void IqResponse(const std::string& id, const xml::Element*) override { answers.push_back(id); }
    std::vector<std::string> seen;
    std::vector<std::string> answers;

  private:
    bool take_;
};

TEST_F(EngineTest, HandlersAreTriedLevelByLevelAndIqAnswersGoToTheirSender) {
    LoginToOpen(false);
    ASSERT_EQ(engine_.GetState(), kStateOpen);
    RecordingHandler peek(true), single(false), type_first(true), type_second(true), all(true);
    engine_.AddStanzaHandler(&all, kLevelAll);
    engine_.AddStanzaHandler(&type_first, kLevelType);
    engine_.AddStanzaHandler(&type_second, kLevelType);
    engine_.AddStanzaHandler(&single, kLevelSingle);
    engine_.AddStanzaHandler(&peek, kLevelPeek);

    Feed("<message id='m1' from='bob@xmpp.test/x'/>");
    EXPECT_EQ(peek.seen, std::vector<std::string>{"m1"}) << "peek never takes a stanza";
    EXPECT_EQ(single.seen, std::vector<std::string>{"m1"});
    EXPECT_EQ(type_first.seen, std::vector<std::string>{"m1"});
    EXPECT_TRUE(type_second.seen.empty());
    EXPECT_TRUE(all.seen.empty());

    xml::Element iq(qn::kIq);
    iq.SetAttr(qn::kAttrType, "get");
    iq.SetAttr(qn::kAttrTo, "bob@xmpp.test/x");
    iq.SetAttr(qn::kAttrId, engine_.NextId());
    RecordingHandler asker(false);
    ASSERT_EQ(engine_.SendIq(&iq, &asker), kReturnOk);
    const std::string id = iq.Attr(qn::kAttrId);
    Feed("<iq type='result' id='" + id + "' from='carol@xmpp.test/x'/>");  // wrong sender
    EXPECT_TRUE(asker.answers.empty());
    Feed("<iq type='result' id='" + id + "' from='bob@xmpp.test/x'/>");
    EXPECT_EQ(asker.answers, std::vector<std::string>{id});
    EXPECT_EQ(engine_.RemoveStanzaHandler(&type_first), kReturnOk);
    EXPECT_EQ(engine_.RemoveStanzaHandler(&type_first), kReturnBadArgument);
}

TEST_F(EngineTest, UnhandledRequestsGetFeatureNotImplementedOthersNothing) {
    LoginToOpen(false);
    ASSERT_EQ(engine_.GetState(), kStateOpen);
    size_t mark = out_.size();
    Feed("<iq type='result' id='r1' from='bob@xmpp.test/x'/>");
    Feed("<message id='m1' from='bob@xmpp.test/x'><body>hi</body></message>");
    EXPECT_EQ(out_.size(), mark);
    Feed("<iq type='get' id='q1' from='bob@xmpp.test/x'><query xmlns='jabber:iq:version'/></iq>");
    std::string reply = out_.substr(mark);
    EXPECT_NE(reply.find("<iq to=\"bob@xmpp.test/x\" id=\"q1\" type=\"error\">"),
              std::string::npos);
    EXPECT_NE(reply.find("<feature-not-implemented "
                         "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"),
              std::string::npos);
    EXPECT_TRUE(xml::testing::XmllintAccepts(xml::testing::InStream(reply))) << reply;

    // The error reply copies the request's payload: one in the XML namespace
    // must still reach the server well-formed.
    mark = out_.size();
    Feed("<iq type='set' id='q2' from='bob@xmpp.test/x'><xml:x/></iq>");
    reply = out_.substr(mark);
    EXPECT_NE(reply.find("<xml:x/>"), std::string::npos) << reply;
    EXPECT_TRUE(xml::testing::XmllintAccepts(xml::testing::InStream(reply))) << reply;

    Feed("</stream:stream>");
    EXPECT_EQ(Error(), kErrorDocumentClosed);
}

TEST_F(EngineTest, DisconnectWritesTheStreamEndOnlyWhenOpen) {
    LoginToOpen(false);
    engine_.Disconnect();
    EXPECT_EQ(out_.substr(out_.size() - 16), "</stream:stream>");
    EXPECT_EQ(engine_.GetState(), kStateClosed);
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(engine_.AddStanzaHandler(nullptr, kLevelAll), kReturnBadState);
}

TEST_F(EngineTest, NextIdCountsFromZero) {
    EXPECT_EQ(engine_.NextId(), "0");
    EXPECT_EQ(engine_.NextId(), "1");
}

}  // namespace
}  // namespace buzz
