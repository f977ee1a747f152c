// Sessions and the session manager: every message type in every session
// state, the manager's placing and refusing of stanzas, error replies, failed
// sends, the terminate marker and the modify collision.
#include <gtest/gtest.h>

#include "client_core/libjingle/session/session_test_util.h"
#include "stack/xml/printer.h"
#include "stack/xml/xmllint_test_support.h"

namespace cricket::testing {
namespace {

using stack::xml::Element;
using State = Session::State;

const std::string kMessageTypes[] = {
    "initiate",       "accept",     "reject",    "redirect", "info",           "transport-accept",
    "transport-info", "candidates", "terminate", "modify",   "no-such-message"};

std::string BodyFor(const std::string& type) {
    if (type == "initiate" || type == "accept" || type == "modify") return kPeerDescription;
    if (type == "redirect") {
        return "<target name='other@vemba.test/x'/><cookie><regarding name='q'/></cookie>";
    }
    if (type == "terminate") return "<mc xmlns='' acc='1'/>";
    if (type == "info") return "<ring xmlns='urn:example:info'/>";
    return "";
}

struct Outcome {
    State state;
    std::string replies;
    std::string signals;  // besides the state change
};

// What the session does with a message in a state (this side initiated the
// sessions in STATE_SENTMODIFY of the table).
Outcome Expected(State s, const std::string& type) {
    const std::string not_allowed = "error:not-allowed";
    auto when = [&](bool ok, State next, std::string replies = "result") {
        return ok ? Outcome{next, replies, ""} : Outcome{s, not_allowed, ""};
    };
    if (type == "initiate") return when(s == Session::STATE_INIT, Session::STATE_RECEIVEDINITIATE);
    if (type == "accept") {
        bool ok = s == Session::STATE_SENTINITIATE || s == Session::STATE_SENTMODIFY;
        return ok ? Outcome{Session::STATE_RECEIVEDACCEPT, "result", ""} : Outcome{s, "", ""};
    }
    if (type == "reject") {
        return when(s == Session::STATE_SENTINITIATE, Session::STATE_RECEIVEDREJECT);
    }
    if (type == "redirect") return when(s == Session::STATE_SENTINITIATE, s, "set:initiate,result");
    if (type == "info") return {s, "result", "info:1"};
    if (type == "transport-accept") return when(s == Session::STATE_SENTINITIATE, s);
    if (type == "transport-info" || type == "candidates") return {s, "result", ""};
    if (type == "terminate") return {Session::STATE_RECEIVEDTERMINATE, "result", "reason:mc"};
    if (type == "modify") {
        if (s == Session::STATE_SENTMODIFY) return {s, "result", ""};
        bool ok = s == Session::STATE_SENTACCEPT || s == Session::STATE_RECEIVEDMODIFY ||
                  s == Session::STATE_INPROGRESS;
        return when(ok, Session::STATE_RECEIVEDMODIFY);
    }
    return {s, "error:bad-request", ""};
}

class SessionStateTest : public SessionLayerTest {
  protected:
    // An outgoing session that has been accepted and is up.
    Session* Established() {
        Session* session = nullptr;
        Run([&] {
            Call* call = client_->CreateCall();
            session = call->InitiateSession(kPeer, nullptr, 42, "call-1", "acct-1");
            session->OnIncomingMessage(PeerStanza("accept", kPeerDescription, "42", kMe).get());
        });
        Settle();
        EXPECT_EQ(session->state(), Session::STATE_INPROGRESS);
        return session;
    }

    Session* Incoming() {
        manager_->OnIncomingMessage(PeerStanza("initiate", kPeerDescription).get());
        return manager_->GetSession(SessionID{"42", kPeer});
    }

    // Brings a session into `state`. Runs on the loop, in the same item as
    // what follows, so that no posted follow-up moves the session on.
    Session* Reach(State state, Session* established) {
        Call* call = nullptr;
        Session* session = nullptr;
        auto outgoing = [&] {
            call = client_->CreateCall();
            return call->InitiateSession(kPeer, nullptr, 42, "call-1", "acct-1");
        };
        switch (state) {
            case Session::STATE_INIT:
                call = client_->CreateCall();
                session = client_->CreateSession(call, 42, "call-1", "acct-1");
                call->AddSession(session);
                return session;
            case Session::STATE_SENTINITIATE:
                return outgoing();
            case Session::STATE_RECEIVEDINITIATE:
                return Incoming();
            case Session::STATE_SENTACCEPT:
                session = Incoming();
                session->Accept(client_->CreateAcceptSessionDescription(nullptr), nullptr);
                return session;
            case Session::STATE_RECEIVEDACCEPT:
                session = outgoing();
                session->OnIncomingMessage(PeerStanza("accept", kPeerDescription, "42", kMe).get());
                return session;
            case Session::STATE_SENTMODIFY:
                established->Modify(VideoSessionDescription().Write());
                return established;
            case Session::STATE_RECEIVEDMODIFY:
                established->OnIncomingMessage(
                    PeerStanza("modify", kPeerDescription, "42", kMe).get());
                return established;
            case Session::STATE_SENTREJECT:
                session = Incoming();
                session->Reject();
                return session;
            case Session::STATE_RECEIVEDREJECT:
                session = outgoing();
                session->OnIncomingMessage(PeerStanza("reject", "", "42", kMe).get());
                return session;
            case Session::STATE_SENTREDIRECT:
                session = Incoming();
                session->Redirect("elsewhere@vemba.test/x");
                return session;
            case Session::STATE_SENTTERMINATE:
                session = outgoing();
                session->Terminate(false, {});
                return session;
            case Session::STATE_RECEIVEDTERMINATE:
                session = outgoing();
                session->OnIncomingMessage(PeerStanza("terminate", "", "42", kMe).get());
                return session;
            case Session::STATE_INPROGRESS:
                return established;
            default:
                return nullptr;
        }
    }
};

TEST_F(SessionStateTest, EveryMessageTypeInEveryState) {
    for (int s = Session::STATE_INIT; s <= Session::STATE_INPROGRESS; ++s) {
        for (const std::string& type : kMessageTypes) {
            SCOPED_TRACE("state " + std::to_string(s) + ", message " + type);
            State state = static_cast<State>(s);
            bool needs_established = state == Session::STATE_SENTMODIFY ||
                                     state == Session::STATE_RECEIVEDMODIFY ||
                                     state == Session::STATE_INPROGRESS;
            Session* established = needs_established ? Established() : nullptr;
            Session* session = nullptr;
            Run([&] {
                session = Reach(state, established);
                ASSERT_EQ(session->state(), state);
                Clear();
                session->OnIncomingMessage(
                    PeerStanza(type, BodyFor(type), session->id().id_str, session->id().initiator)
                        .get());
                Outcome expected = Expected(state, type);
                EXPECT_EQ(session->state(), expected.state);
                EXPECT_EQ(SentKinds(), expected.replies);
                std::string signals = expected.signals;
                if (expected.state != state) {
                    signals = "state:" + std::to_string(expected.state) +
                              (signals.empty() ? "" : "," + signals);
                }
                if (type == "terminate") signals = "reason:mc,state:11";
                if (type == "terminate" && state == Session::STATE_RECEIVEDTERMINATE) {
                    signals = "reason:mc";
                }
                EXPECT_EQ(Events(), signals);
                for (const auto& stanza : sent_) {
                    if (stanza->Attr(kQnType) == "result") {
                        EXPECT_EQ(stanza->Attr(kQnId), "peer-iq");
                        EXPECT_EQ(stanza->Attr(kQnTo), kPeer);
                    }
                }
                // Start the next case from an empty manager.
                delete client_;
                client_ = new PhoneSessionClient(kMe, manager_);
                client_->SetLocalIdentification("Me Myself");
                listen(client_->SignalCallCreate, [this](Call*) { events_.push_back("call+"); });
                EXPECT_EQ(manager_->GetSession(SessionID{"42", kPeer}), nullptr);
                EXPECT_EQ(manager_->GetSession(SessionID{"42", kMe}), nullptr);
            });
            Settle();
            Run([&] { Clear(); });
        }
    }
}

TEST_F(SessionStateTest, AMessageNotAllowedNowGetsTheStateError) {
    Run([&] {
        Session* session = Incoming();
        Clear();
        session->OnIncomingMessage(PeerStanza("initiate", kPeerDescription).get());
        ASSERT_EQ(sent_.size(), 1u);
        const Element* error = sent_[0]->FirstNamed(vocab::kError);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->Attr(kQnType), "modify");
        EXPECT_EQ(error->TextNamed(kQnErrorText), "message not allowed in current state");
        EXPECT_EQ(session->state(), Session::STATE_RECEIVEDINITIATE);
    });
}

TEST_F(SessionStateTest, MissingChildrenAndAttributesAreNamedInTheReply) {
    struct Case {
        std::string type;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"redirect", "",
         "element 'http://www.google.com/session:session' missing required child "
         "'http://www.google.com/session:target'"},
        {"redirect", "<target/>",
         "element 'http://www.google.com/session:target' missing required attribute 'name'"},
        {"accept", "<description/>",
         "element 'http://www.google.com/session:session' missing required child "
         "'http://www.google.com/session/phone:description'"},
    };
    for (const Case& test : cases) {
        Run([&] {
            Call* call = client_->CreateCall();
            Session* session = call->InitiateSession(kPeer, nullptr, 42, "c", "a");
            Clear();
            session->OnIncomingMessage(PeerStanza(test.type, test.body, "42", kMe).get());
            ASSERT_EQ(SentKinds(), "error:bad-request") << test.type << test.body;
            EXPECT_EQ(sent_[0]->FirstNamed(vocab::kError)->TextNamed(kQnErrorText), test.text);
            EXPECT_EQ(session->state(), Session::STATE_SENTINITIATE);
            client_->DestroyCall(call);
        });
    }
}

TEST_F(SessionStateTest, TerminateMarkerIsReadFromMc) {
    struct Case {
        std::string body;
        std::optional<bool> marker;
    };
    const Case cases[] = {
        {"<mc xmlns='' acc='1'/>", true},
        {"<mc xmlns='' acc='0'/>", false},
        {"<mc xmlns='' acc='yes'/>", false},
        {"<mc xmlns=''/>", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        Run([&] {
            Call* call = client_->CreateCall();
            Session* session = call->InitiateSession(kPeer, nullptr, 42, "c", "a");
            session->OnIncomingMessage(PeerStanza("terminate", test.body, "42", kMe).get());
            EXPECT_EQ(session->terminate_accepted(), test.marker) << test.body;
            client_->DestroyCall(call);
        });
    }
}

TEST_F(SessionStateTest, ModifyCollisionTheInitiatorsModifyStands) {
    // This side did not initiate: it gives way.
    Session* session = nullptr;
    Run([&] {
        session = Incoming();
        session->Accept(client_->CreateAcceptSessionDescription(nullptr), nullptr);
    });
    Settle();
    Run([&] {
        ASSERT_EQ(session->state(), Session::STATE_INPROGRESS);
        VideoSessionDescription video;
        video.set_action("start");
        EXPECT_TRUE(session->Modify(video.Write()));
        Clear();
        session->OnIncomingMessage(PeerStanza("modify", kPeerDescription).get());
        EXPECT_EQ(Events(), "failed:modify,state:6");
        EXPECT_EQ(SentKinds(), "result");
        EXPECT_EQ(session->state(), Session::STATE_RECEIVEDMODIFY);
        EXPECT_EQ(client_->video_description().sender(), "peer");
    });
}

TEST_F(SessionStateTest, RejectingAModifyEndsTheSessionWithoutATerminate) {
    Session* session = Established();
    Run([&] {
        session->OnIncomingMessage(PeerStanza("modify", kPeerDescription, "42", kMe).get());
        Clear();
        EXPECT_TRUE(session->Reject());
    });
    Settle();
    Settle();
    EXPECT_EQ(SentKinds(), "set:reject");
    EXPECT_EQ(Events(), "state:7,state:10,destroy,state:13,call-");
    Run([&] { EXPECT_EQ(manager_->GetSession(SessionID{"42", kMe}), nullptr); });
}

TEST_F(SessionStateTest, TerminateOnlyOnceAndNothingOutsideItsState) {
    Session* session = Established();
    Run([&] {
        Clear();
        EXPECT_FALSE(session->Initiate(kPeer, nullptr, nullptr));
        EXPECT_FALSE(session->Accept(nullptr, nullptr));
        EXPECT_FALSE(session->AcceptModify(nullptr));
        EXPECT_FALSE(session->Reject());
        EXPECT_FALSE(session->Redirect("x@y/z"));
        EXPECT_TRUE(session->Terminate(true, {}));
        EXPECT_FALSE(session->Terminate(false, {}));
        EXPECT_EQ(SentKinds(), "set:terminate");
        const Element* mc =
            sent_[0]->FirstNamed(vocab::kSessionSession)->FirstNamed(kQnTerminateMarker);
        ASSERT_NE(mc, nullptr);
        EXPECT_EQ(mc->Attr(kQnAccepted), "1");
    });
}

TEST_F(SessionStateTest, FailedSendsEndTheSessionExceptTransportInfoAndRetryableErrors) {
    struct Case {
        std::string sent_type;
        std::string error_xml;  // empty: no answer at all
        bool ends;
    };
    const Case cases[] = {
        {"initiate", "", true},
        {"initiate",
         "<error type='cancel'><item-not-found xmlns='" + std::string(kNsStanzas) + "'/></error>",
         true},
        {"initiate", "<error type='wait'/>", false},
        {"initiate", "<error type='continue'/>", false},
        {"initiate", "<error/>", true},
        {"transport-info", "", false},
        {"candidates", "<error type='cancel'/>", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.sent_type + " " + test.error_xml);
        Session* session = nullptr;
        Run([&] {
            Call* call = client_->CreateCall();
            session = call->InitiateSession(kPeer, nullptr, 42, "c", "a");
            auto sent = ParseXml("<iq xmlns='jabber:client' type='set' id='s1' to='" + kPeer +
                                 "'><session xmlns='http://www.google.com/session' type='" +
                                 test.sent_type + "' id='42' initiator='" + kMe + "'/></iq>");
            Clear();
            if (test.error_xml.empty()) {
                manager_->OnFailedSend(sent.get(), nullptr);
            } else {
                auto error = ParseXml("<iq xmlns='jabber:client' type='error' id='s1' from='" +
                                      kPeer + "'>" + test.error_xml + "</iq>");
                manager_->OnFailedSend(sent.get(), error.get());
            }
            EXPECT_EQ(session->error(), test.ends ? Session::ERROR_RESPONSE : Session::ERROR_NONE);
        });
        Settle();
        Settle();
        if (test.ends) {
            EXPECT_EQ(SentKinds(), "set:terminate");
            EXPECT_EQ(Events(), "error:2,state:10,destroy,state:13,call-");
        } else {
            EXPECT_EQ(SentKinds(), "");
            Run([&] {
                EXPECT_EQ(session->state(), Session::STATE_SENTINITIATE);
                client_->DestroyCall(client_->calls().begin()->second);
            });
        }
        Run([&] { Clear(); });
    }
}

TEST_F(SessionLayerTest, AnInitiateCreatesOneCallAndCarriesTheCallersIds) {
    Run([&] {
        client_->SetRemoteIdentification("stale");
        auto initiate = PeerStanza("initiate", kPeerDescription, "42", kPeer, kPeer,
                                   " call_id='call-9' account_id='acct-9'");
        Session* seen_in_state = nullptr;
        std::string identification_seen;
        listen(manager_->SignalSessionCreate, [&](Session* session, bool) {
            listen(session->SignalState, [&, session](Session*, Session::State state) {
                if (state == Session::STATE_RECEIVEDINITIATE) {
                    seen_in_state = session;
                    identification_seen = client_->GetRemoteIdentification();
                }
            });
        });
        manager_->OnIncomingMessage(initiate.get());
        Session* session = manager_->GetSession(SessionID{"42", kPeer});
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(seen_in_state, session);
        EXPECT_EQ(identification_seen, "") << "an absent identification clears the old one";
        EXPECT_EQ(Events(), "create:in,call+,state:2");
        EXPECT_EQ(SentKinds(), "result");
        EXPECT_EQ(session->name(), kMe);
        EXPECT_EQ(session->remote_name(), kPeer);
        EXPECT_EQ(session->remote_candidates().candidates, "peer-list");
        EXPECT_EQ(session->remote_candidates().entries.at("ip"), "10.0.0.1");
        EXPECT_EQ(client_->video_description().codecs(), "H264");

        Clear();
        EXPECT_TRUE(session->Accept(client_->CreateAcceptSessionDescription(nullptr), nullptr));
        ASSERT_EQ(SentKinds(), "set:accept");
        const Element* element = sent_[0]->FirstNamed(vocab::kSessionSession);
        EXPECT_EQ(element->Attr(kQnCallId), "call-9");
        EXPECT_EQ(element->Attr(kQnAccountId), "acct-9");
        EXPECT_EQ(element->Attr(kQnInitiator), kPeer);
        EXPECT_EQ(element->Attr(kQnIdentification), "Me Myself");
        EXPECT_EQ(
            element->FirstNamed(vocab::kTransportTransport)->Attr(vocab::kTransportAttrCandidates),
            "A List Of _IP- + Port (s)");
    });
}

TEST_F(SessionLayerTest, AccountIdFallsBackToTheSenderAndIdentificationIsStored) {
    Run([&] {
        manager_->OnIncomingMessage(PeerStanza("initiate", kPeerDescription, "42", kPeer, kPeer,
                                               " identification='Peer Person'")
                                        .get());
        Session* session = manager_->GetSession(SessionID{"42", kPeer});
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->account_id(), kPeer);
        EXPECT_EQ(client_->GetRemoteIdentification(), "Peer Person");
    });
}

TEST_F(SessionLayerTest, StanzasThatFitNoSessionAreRefused) {
    struct Case {
        std::string type;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"accept", kPeerDescription, "unknown session"},
        {"terminate", "", "unknown session"},
        {"initiate", "<description xmlns='urn:unknown'/>", "unknown session description type"},
        {"initiate", "", "unknown session description type"},
    };
    for (const Case& test : cases) {
        Run([&] {
            Clear();
            manager_->OnIncomingMessage(PeerStanza(test.type, test.body).get());
            ASSERT_EQ(SentKinds(), "error:bad-request") << test.type;
            const Element* error = sent_[0]->FirstNamed(vocab::kError);
            EXPECT_EQ(error->Attr(kQnType), "modify");
            EXPECT_EQ(error->TextNamed(kQnErrorText), test.text);
            EXPECT_EQ(Events(), "");
        });
    }
}

// The programs' own call ids are short decimal numbers; a stranger's call id
// of any length would go into every statistics line and log of the call.
TEST_F(SessionLayerTest, AnInitiateWithACallIdLongerThanAnyProgramsIsRefused) {
    struct Case {
        std::string call_id;
        bool refused;
    };
    const Case cases[] = {
        {"4242", false},
        {std::string(vocab::kLongestPeerCallId, '7'), false},
        {std::string(vocab::kLongestPeerCallId + 1, '7'), true},
        {std::string(25000, '&'), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.call_id.size());
        Run([&] {
            Clear();
            // As it stands in the stanza's text.
            std::string attribute = test.call_id;
            for (size_t at = 0; (at = attribute.find('&', at)) != std::string::npos; at += 5) {
                attribute.replace(at, 1, "&amp;");
            }
            manager_->OnIncomingMessage(PeerStanza("initiate", kPeerDescription, "42", kPeer, kPeer,
                                                   " call_id='" + attribute + "'")
                                            .get());
            Session* session = manager_->GetSession(SessionID{"42", kPeer});
            if (test.refused) {
                ASSERT_EQ(SentKinds(), "error:bad-request");
                const Element* error = sent_[0]->FirstNamed(vocab::kError);
                EXPECT_EQ(error->Attr(kQnType), "modify");
                EXPECT_EQ(error->TextNamed(kQnErrorText), "call id too long");
                EXPECT_EQ(session, nullptr);
                EXPECT_EQ(Events(), "");
            } else {
                EXPECT_EQ(SentKinds(), "result");
                ASSERT_NE(session, nullptr);
                EXPECT_EQ(session->call_id(), test.call_id);
                client_->DestroyCall(client_->calls().begin()->second);
            }
        });
        Settle();
    }
}

TEST_F(SessionLayerTest, TheFirstDescriptionWithARegisteredClientIsUsed) {
    Run([&] {
        manager_->OnIncomingMessage(
            PeerStanza("initiate", "<description xmlns='urn:unknown'/>" + kPeerDescription).get());
        Session* session = manager_->GetSession(SessionID{"42", kPeer});
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->session_type(), vocab::kNsPhone);
        EXPECT_EQ(session->client(), client_);
    });
}

TEST_F(SessionLayerTest, AnotherSenderCannotTakeOverALiveSessionId) {
    Run([&] {
        manager_->OnIncomingMessage(PeerStanza("initiate", kPeerDescription).get());
        Session* live = manager_->GetSession(SessionID{"42", kPeer});
        ASSERT_NE(live, nullptr);
        Clear();
        const std::string intruder = "mallory@vemba.test/x";
        manager_->OnIncomingMessage(
            PeerStanza("initiate", kPeerDescription, "42", kPeer, intruder).get());
        EXPECT_EQ(SentKinds(), "error:conflict");
        EXPECT_EQ(sent_[0]->Attr(kQnTo), intruder);
        EXPECT_EQ(manager_->GetSession(SessionID{"42", kPeer}), live);
        EXPECT_EQ(live->remote_name(), kPeer);
        EXPECT_EQ(live->state(), Session::STATE_RECEIVEDINITIATE);
        EXPECT_EQ(Events(), "");

        // Other messages from the intruder are not for that session either.
        Clear();
        manager_->OnIncomingMessage(PeerStanza("terminate", "", "42", kPeer, intruder).get());
        EXPECT_EQ(SentKinds(), "error:bad-request");
        EXPECT_EQ(live->state(), Session::STATE_RECEIVEDINITIATE);
    });
}

TEST_F(SessionLayerTest, ANewOutgoingSessionWithALiveIdEndsTheOldOne) {
    Run([&] {
        client_->CreateCall()->InitiateSession(kPeer, nullptr, 42, "call-1", "acct-1");
        Clear();
        Session* second =
            client_->CreateCall()->InitiateSession(kPeer, nullptr, 42, "call-2", "acct-1");
        EXPECT_EQ(Events(), "call+,destroy,state:13,create:out,state:1");
        EXPECT_EQ(manager_->GetSession(SessionID{"42", kMe}), second);
        EXPECT_EQ(second->call_id(), "call-2");
    });
    Settle();
    EXPECT_EQ(Events(), "call+,destroy,state:13,create:out,state:1,call-");
    Run([&] { EXPECT_EQ(client_->calls().size(), 1u); });
}

TEST_F(SessionLayerTest, DestroySessionTwiceSignalsOnce) {
    Run([&] {
        manager_->OnIncomingMessage(PeerStanza("initiate", kPeerDescription).get());
        Session* session = manager_->GetSession(SessionID{"42", kPeer});
        Clear();
        manager_->DestroySession(session);
        EXPECT_EQ(Events(), "destroy,state:13");
        manager_->DestroySession(session);
        manager_->DestroySession(nullptr);
        EXPECT_EQ(Events(), "destroy,state:13");
    });
    Settle();
    EXPECT_EQ(Events(), "destroy,state:13,call-");
}

TEST_F(SessionLayerTest, ErrorRepliesRepeatTheStanzaAndParseWithXmllint) {
    auto stanza = PeerStanza("accept", kPeerDescription);
    Element extra(QName("urn:example:app", "detail"));
    auto reply = SessionManager::CreateErrorMessage(stanza.get(), QName("urn:example:app", "odd"),
                                                    "cancel", "", &extra);
    std::string text = stack::xml::Print(*reply, vocab::StanzaPrefixes());
    EXPECT_TRUE(stack::xml::testing::XmllintAccepts(stack::xml::testing::InStream(text))) << text;
    EXPECT_EQ(reply->Attr(kQnTo), kPeer);
    EXPECT_EQ(reply->Attr(kQnId), "peer-iq");
    EXPECT_EQ(reply->Attr(kQnType), "error");
    std::vector<const Element*> children = reply->Elements();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->Str(), stanza->FirstNamed(vocab::kSessionSession)->Str());
    std::vector<const Element*> error = children[1]->Elements();
    ASSERT_EQ(error.size(), 3u) << text;
    EXPECT_EQ(error[0]->Name(), kQnUndefinedCondition);
    EXPECT_EQ(error[1]->Name(), QName("urn:example:app", "odd"));
    EXPECT_EQ(error[2]->Name(), extra.Name());

    auto plain = SessionManager::CreateErrorMessage(stanza.get(), kQnBadRequest, "modify",
                                                    "unknown session", nullptr);
    EXPECT_EQ(stack::xml::Print(*plain->FirstNamed(vocab::kError), vocab::StanzaPrefixes()),
              "<error type=\"modify\"><bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
              "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\" xml:lang=\"en\">unknown "
              "session</text></error>");
}

TEST_F(SessionLayerTest, TheInitiateStanzaIsWrittenAsPeersExpectIt) {
    Run([&] {
        Call* call = client_->CreateCall();
        XmlElements extras;
        extras.push_back(std::make_unique<Element>(QName("urn:example:x", "extra")));
        call->InitiateSession(kPeer, std::make_unique<XmlElements>(std::move(extras)), 4000000000u,
                              "call-1", "");
        ASSERT_EQ(sent_.size(), 1u);
        std::string text = stack::xml::Print(*sent_[0], vocab::StanzaPrefixes());
        EXPECT_EQ(text,
                  "<iq to=\"peer@vemba.test/phone\" type=\"set\">"
                  "<session xmlns=\"http://www.google.com/session\" type=\"initiate\" "
                  "id=\"4000000000\" call_id=\"call-1\" account_id=\"\" "
                  "initiator=\"me@vemba.test/desk\" identification=\"Me Myself\">"
                  "<description xmlns=\"http://www.google.com/session/phone\">"
                  "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"1\" "
                  "name=\"PCMU\" clockrate=\"10\" channels=\"10\" bitrate=\"23400\"/>"
                  "</description><extra xmlns=\"urn:example:x\"/></session></iq>");
        EXPECT_TRUE(stack::xml::testing::XmllintAccepts(stack::xml::testing::InStream(text)));
    });
}

}  // namespace
}  // namespace cricket::testing
