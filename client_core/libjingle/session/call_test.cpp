// Calls: the unanswered-call time-out in fake time, what cancels it, the
// session operations on sessions of other calls, focus, and when an empty
// call goes away.
#include <gtest/gtest.h>

#include "client_core/libjingle/session/session_test_util.h"

namespace cricket::testing {
namespace {

using stack::xml::Element;

class CallTest : public SessionLayerTest {
  protected:
    void SetUp() override {
        SessionLayerTest::SetUp();
        Run([&] {
            call_ = client_->CreateCall();
            listen(call_->SignalSetupToCallVoicemail, [this] { events_.push_back("voicemail"); });
            session_ = call_->InitiateSession(kPeer, nullptr, 42, "call-1", "acct-1");
            Clear();
        });
        Settle();
    }

    Call* call_ = nullptr;
    Session* session_ = nullptr;
};

TEST_F(CallTest, AnUnansweredInitiateEndsAfter100000Ms) {
    clock_.advance(Call::kCallTimeoutMs - 1);
    Settle();
    EXPECT_EQ(SentKinds(), "");
    clock_.advance(1);
    Settle();
    Settle();
    ASSERT_EQ(SentKinds(), "set:terminate");
    const Element* mc =
        sent_[0]->FirstNamed(vocab::kSessionSession)->FirstNamed(kQnTerminateMarker);
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->Attr(kQnAccepted), "0");
    EXPECT_EQ(Events(), "voicemail,state:10,destroy,state:13,call-");
    Run([&] { EXPECT_TRUE(client_->calls().empty()); });
}

TEST_F(CallTest, AnAcceptCancelsTheTimeOutForGood) {
    Run([&] {
        session_->OnIncomingMessage(PeerStanza("accept", kPeerDescription, "42", kMe).get());
    });
    Settle();
    clock_.advance(Call::kCallTimeoutMs);
    Settle();
    EXPECT_EQ(Events(), "state:4,state:12");
    Run([&] {
        EXPECT_EQ(session_->state(), Session::STATE_INPROGRESS);
        EXPECT_EQ(session_->extended_config().entries.size(), 0u);
    });
}

TEST_F(CallTest, SessionOperationsIgnoreSessionsOfOtherCalls) {
    Run([&] {
        Call* other = client_->CreateCall();
        EXPECT_NE(other->id(), call_->id());
        Clear();
        EXPECT_TRUE(other->ModifySession(session_, VideoSessionDescription()));
        other->AcceptSession(session_, nullptr);
        other->AcceptModify(session_);
        other->RejectSession(session_);
        other->TerminateSession(session_, true, {});
        other->RemoveSession(session_);
        EXPECT_EQ(SentKinds(), "");
        EXPECT_EQ(Events(), "");
        EXPECT_EQ(session_->state(), Session::STATE_SENTINITIATE);
        EXPECT_FALSE(call_->ModifySession(session_, VideoSessionDescription()))
            << "not in progress yet";
    });
    Settle();
    EXPECT_EQ(Events(), "") << "the other call is not empty-checked";
}

TEST_F(CallTest, ModifyAndAcceptModifyCarryTheVideoDescriptions) {
    Run([&] {
        session_->OnIncomingMessage(PeerStanza("accept", kPeerDescription, "42", kMe).get());
    });
    Settle();
    Run([&] {
        Clear();
        VideoSessionDescription video;
        video.set_action("start");
        video.set_codecs("H264");
        EXPECT_TRUE(call_->ModifySession(session_, video));
        ASSERT_EQ(SentKinds(), "set:modify");
        const Element* element = sent_[0]->FirstNamed(vocab::kSessionSession);
        EXPECT_NE(element->FirstNamed(vocab::kPhoneDescription), nullptr);
        EXPECT_EQ(element->FirstNamed(vocab::kVideoDescription)->Attr(vocab::kVideoAttrCodecs),
                  "H264");
        // The peer's accept, then its own modify, answered with its own video text.
        session_->OnIncomingMessage(PeerStanza("accept", kPeerDescription, "42", kMe).get());
    });
    Settle();
    Run([&] {
        session_->OnIncomingMessage(PeerStanza("modify", kPeerDescription, "42", kMe).get());
        Clear();
        call_->AcceptModify(session_);
        ASSERT_EQ(SentKinds(), "set:accept");
        EXPECT_EQ(sent_[0]
                      ->FirstNamed(vocab::kSessionSession)
                      ->FirstNamed(vocab::kVideoDescription)
                      ->Attr(vocab::kVideoAttrSender),
                  "peer");
    });
}

TEST_F(CallTest, TerminateWithTheAcceptedElsewhereMarkerCopiesTheExtras) {
    Run([&] {
        XmlElements extras;
        extras.push_back(std::make_unique<Element>(QName("urn:example:x", "why")));
        call_->Terminate(true, extras);
        ASSERT_EQ(SentKinds(), "set:terminate");
        std::vector<const Element*> children =
            sent_[0]->FirstNamed(vocab::kSessionSession)->Elements();
        ASSERT_EQ(children.size(), 2u);
        EXPECT_EQ(children[0]->Name().LocalPart(), "why");
        EXPECT_EQ(children[1]->Attr(kQnAccepted), "1");
        EXPECT_EQ(extras.size(), 1u) << "the caller keeps its list";
    });
}

TEST_F(CallTest, AnEmptyCallGoesAwayOnTheNextPassNotInsideRemoveSession) {
    Run([&] {
        call_->RemoveSession(session_);
        EXPECT_EQ(client_->calls().count(call_->id()), 1u);
        EXPECT_EQ(Events(), "");
        manager_->DestroySession(session_);
    });
    Settle();
    EXPECT_EQ(Events(), "destroy,state:13,call-");
}

TEST_F(CallTest, DestroyingTheFocusedCallLeavesNoFocusAndNoSignal) {
    Run([&] {
        int focus_signals = 0;
        listen(client_->SignalFocus, [&](Call*, Call*) { ++focus_signals; });
        client_->SetFocus(call_);
        client_->SetFocus(call_);
        EXPECT_EQ(focus_signals, 1);
        client_->DestroyCall(call_);
        EXPECT_EQ(client_->GetFocus(), nullptr);
        EXPECT_EQ(focus_signals, 1);
        EXPECT_EQ(manager_->GetSession(SessionID{"42", kMe}), nullptr);
        stopListening();
    });
}

}  // namespace
}  // namespace cricket::testing
