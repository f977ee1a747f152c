// The XMPP engine fed by a server: login (plain or with registration) and
// the stanzas after it. Properties: every stream the engine writes back is
// well-formed, whatever the server sent; credentials (the SASL exchange, the
// registration request) are written only once TLS is established, and the
// engine opens only then. A TLS handshake the engine starts completes
// between two pieces, as with a real socket.
//
// Input: the first byte's bit 0 picks the login (1: with registration); the
// rest is what the server sends, in the pieces between 0xFF bytes. In each
// piece "@ID@" stands for the id of the last IQ the engine wrote, so that
// replies can reach the login's later steps.
#include <memory>
#include <string>

#include "client_core/libjingle/xmpp/sasl_mechanism.h"
#include "client_core/libjingle/xmpp/xmpp_engine_impl.h"
#include "fuzz/fuzz_support.h"
#include "stack/xml/stanza_parser.h"

namespace {

using namespace stack::xmpp;

class Server : public OutputHandler, public SessionHandler {
  public:
    void WriteOutput(const char* bytes, size_t length) override { out.append(bytes, length); }
    bool StartTls(const std::string&) override { return true; }
    void CloseConnection() override {}
    void OnStateChange(int) override {}

    // The id of the last IQ the engine wrote (empty before the first). Only
    // what was written since the last call is searched, so a long exchange
    // costs no more per piece than a short one.
    std::string LastIqId() {
        const std::string_view fresh = std::string_view(out).substr(searched_);
        const size_t at = fresh.rfind("<iq ");
        if (at != std::string_view::npos) last_iq_at_ = searched_ + at;
        // A start tag written in part is looked at again next time.
        searched_ = out.size() < 3 ? 0 : out.size() - 3;
        if (last_iq_at_ == std::string::npos) return {};
        const size_t tag_end = out.find('>', last_iq_at_);
        const std::string_view tag = std::string_view(out).substr(
            last_iq_at_, tag_end == std::string::npos ? std::string::npos : tag_end - last_iq_at_);
        const size_t id = tag.find("id=\"");
        if (id == std::string_view::npos) return {};
        const size_t end = tag.find('"', id + 4);
        return std::string(tag.substr(id + 4, end == std::string_view::npos ? end : end - id - 4));
    }

    std::string out;

  private:
    size_t searched_ = 0;
    size_t last_iq_at_ = std::string::npos;
};

class NoHandler : public stack::xml::StanzaParserHandler {
  public:
    void OnStreamStart(const stack::xml::Element&,
                       const std::vector<stack::xml::PrefixBinding>&) override {}
    void OnStanza(std::unique_ptr<stack::xml::Element>) override {}
    void OnStreamEnd() override {}
    void OnParseError(stack::xml::ParseStatus, const std::string& message) override {
        error = message;
    }
    std::string error;
};

// Each stream the engine began (a login restarts it) parses without error.
void CheckWellFormed(const std::string& out) {
    size_t start = 0;
    while (start < out.size()) {
        size_t next = out.find("<stream:stream", start + 1);
        std::string_view stream = std::string_view(out).substr(start, next - start);
        NoHandler handler;
        stack::xml::StanzaParser parser(&handler);
        FUZZ_CHECK(parser.Feed(stream) == stack::xml::kParseOk,
                   "the engine wrote a stream that is not well-formed: " + handler.error + "\n" +
                       std::string(stream));
        if (next == std::string::npos) break;
        start = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Server server;
    {
        buzz::XmppEngineImpl engine;
        Jid user("alice", "xmpp.test", "");
        engine.SetOutputHandler(&server);
        engine.SetSessionHandler(&server);
        engine.SetUser(user);
        engine.SetRequestedResource("desk");
        engine.SetSaslHandler(std::make_unique<buzz::PlainSaslHandler>(user, "secret", false));
        if (data[0] & 1)
            engine.ConnectWithRegistration();
        else
            engine.Connect();
        for (std::string_view piece : fuzz::SplitPieces(fuzz::AsText(data + 1, size - 1))) {
            // Each "@ID@" of the piece is replaced once: an id that itself
            // holds "@ID@" is not expanded again.
            const std::string id = server.LastIqId();
            std::string bytes;
            for (size_t from = 0;;) {
                const size_t at = piece.find("@ID@", from);
                bytes.append(piece.substr(from, at - from));
                if (at == std::string_view::npos) break;
                bytes += id;
                from = at + 4;
            }
            if (engine.TlsPending()) engine.TlsEstablished();
            const size_t written = server.out.size();
            engine.HandleInput(bytes.data(), bytes.size());
            const std::string_view fresh = std::string_view(server.out).substr(written);
            if (!engine.IsEncrypted()) {
                FUZZ_CHECK(fresh.find("<auth") == std::string_view::npos &&
                               fresh.find("jabber:iq:register") == std::string_view::npos,
                           "credentials written before TLS:\n" + std::string(fresh));
                FUZZ_CHECK(engine.GetState() != kStateOpen, "open without TLS");
            }
        }
        engine.Disconnect();
    }
    CheckWellFormed(server.out);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
