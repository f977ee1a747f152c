// The media engine's dispatch and state stack, with real states where they
// exist and a probe state where a case needs a handle of a given shape.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_core/session/media_engine/media_engine_test_support.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"

namespace zindrok::media_engine_test {
namespace {

using xmpp::UIState;
using xmpp::UIStatePtr;

// A state whose handle answers as the case says, keeping the types it saw;
// its broadcast posts 35114 to "ui" so that a test can count broadcasts.
class ProbeState : public UIState {
  public:
    enum class Answer { kSelf, kSameIdCopy, kGoBack };
    explicit ProbeState(Answer answer, std::string name = "Probe")
        : UIState(std::move(name), 90), answer_(answer) {}
    UIStatePtr handle(int32_t type, const messaging::MsgPtr&) override {
        seen.push_back(type);
        switch (answer_) {
            case Answer::kSameIdCopy:
                return std::make_shared<ProbeState>(Answer::kSelf, "ProbeCopy");
            case Answer::kGoBack:
                return popPreviousState();
            default:
                return self();
        }
    }
    void broadcast() override {
        messaging::postMessage("ui", make<xmpp::event::SMS_RATE_LIMITED_TYPE>());
    }
    std::vector<int32_t> seen;  // engine thread

  private:
    Answer answer_;
};

struct DispatchCase {
    const char* name;
    // The probe made current (and the only element of the stack), if any.
    std::optional<ProbeState::Answer> probe;
    bool registered;
    std::vector<int32_t> types;
    std::string current;
    std::vector<std::string> stack;
    std::vector<int32_t> probeSaw;
    std::vector<int32_t> ui;
    std::vector<int32_t> jingle;
};

messaging::MsgPtr messageOf(int32_t type) {
    switch (type) {
        case xmpp::message::LOGIN_TYPE:
            return make<xmpp::message::LOGIN_TYPE>();
        case xmpp::message::PUT_APP_IN_BACKGROUND_TYPE:
            return make<xmpp::message::PUT_APP_IN_BACKGROUND_TYPE>();
        case xmpp::message::PUT_APP_IN_FOREGROUND_TYPE:
            return make<xmpp::message::PUT_APP_IN_FOREGROUND_TYPE>();
        case 10014:
            return make<10014>();
        default:
            return make<xmpp::message::END_STATE_NO_CHANGE_TYPE>();
    }
}

using Answer = ProbeState::Answer;
constexpr int32_t kOther = xmpp::message::END_STATE_NO_CHANGE_TYPE;
constexpr int32_t kBackground = xmpp::message::PUT_APP_IN_BACKGROUND_TYPE;
constexpr int32_t kForeground = xmpp::message::PUT_APP_IN_FOREGROUND_TYPE;
constexpr int32_t kLogin = xmpp::message::LOGIN_TYPE;
constexpr int32_t kLoginCompleted = xmpp::event::LOGIN_COMPLETED_TYPE;
constexpr int32_t kProbeEvent = xmpp::event::SMS_RATE_LIMITED_TYPE;

const DispatchCase kDispatchCases[] = {
    {"a new object with the current id is dropped",
     Answer::kSameIdCopy,
     true,
     {kOther},
     "Probe",
     {"Probe"},
     {kOther},
     {},
     {}},
    {"a handle returning itself changes nothing",
     Answer::kSelf,
     true,
     {kOther},
     "Probe",
     {"Probe"},
     {kOther},
     {},
     {}},
    {"30086 always broadcasts the current state",
     Answer::kSelf,
     true,
     {kForeground},
     "Probe",
     {"Probe"},
     {kForeground},
     {kProbeEvent},
     {}},
    {"30086 broadcasts the kept state when a same-id copy comes back",
     Answer::kSameIdCopy,
     true,
     {kForeground},
     "Probe",
     {"Probe"},
     {kForeground},
     {kProbeEvent},
     {}},
    {"in the background no state sees a message until 30086",
     Answer::kSelf,
     true,
     {kBackground, 10014, kForeground},
     "Probe",
     {"Probe"},
     {kForeground},
     {kProbeEvent},
     {}},
    {"going back from the only element gives a new main screen",
     Answer::kGoBack,
     true,
     {kOther},
     "LoginCompletedState",
     {"LoginCompletedState"},
     {kOther},
     {kLoginCompleted},
     {}},
    {"the first change leaves only the login state on the stack",
     std::nullopt,
     true,
     {kLogin},
     "LoginState",
     {"LoginState"},
     {},
     {kLoginCompleted},
     {}},
    {"30086 to the initial state signs in once",
     std::nullopt,
     true,
     {kForeground},
     "LoginState",
     {"LoginState"},
     {},
     {kLoginCompleted},
     {kLogin}},
    {"a message the initial state does not know leaves it",
     std::nullopt,
     true,
     {kOther},
     "InitState",
     {},
     {},
     {},
     {}},
};

class MediaEngineDispatchTest : public MediaEngineTest,
                                public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(MediaEngineDispatchTest, Dispatch) {
    const DispatchCase& c = GetParam();
    if (c.registered) info().setRegistered(true);
    std::shared_ptr<ProbeState> probe;
    if (c.probe) {
        probe = std::make_shared<ProbeState>(*c.probe);
        onEngine([&] {
            engine_->setCurrentStateForTest(probe);
            engine_->getStateStack()->add(probe);
        });
    }
    for (int32_t type : c.types) engine_->PostMsg(messageOf(type));
    settle();
    EXPECT_EQ(currentName(), c.current);
    EXPECT_EQ(stackNames(), c.stack);
    if (probe) {
        std::vector<int32_t> saw;
        onEngine([&] { saw = probe->seen; });
        EXPECT_EQ(saw, c.probeSaw);
    }
    EXPECT_EQ(ui_->types(), c.ui);
    EXPECT_EQ(jingle_->types(), c.jingle);
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaEngineDispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_F(MediaEngineTest, NullMessageIsLoggedAndDropped) {
    onEngine([&] { engine_->receiveJingleMessage(nullptr); });
    EXPECT_TRUE(
        logged("WARN|jingle|MediaEngine::zindrok::xmpp::MediaEngine::receiveJingleMessage() "
               "dropping a null message."));
    EXPECT_EQ(currentName(), "InitState");
}

TEST_F(MediaEngineTest, LogsTheChangeAndTheBroadcast) {
    info().setRegistered(true);
    deliver(make<xmpp::message::LOGIN_TYPE>());
    const std::string prefix =
        "|jingle|MediaEngine::zindrok::xmpp::MediaEngine::receiveJingleMessage() ";
    EXPECT_TRUE(logged("DEBUG" + prefix + "ENTER. Message-Id = [30005]."));
    EXPECT_TRUE(
        logged("DEBUG" + prefix +
               "Current-State = [InitState], Next-State = [LoginState], Message-Id = [30005]."));
    EXPECT_TRUE(logged("INFO" + prefix + "State changed from InitState to LoginState "));
    EXPECT_TRUE(logged("DEBUG" + prefix + "Broadcast state [LoginState] to UI..."));
    EXPECT_TRUE(logged("TRACE|jingle|UIStateStack::replace() LoginState"));
}

TEST_F(MediaEngineTest, GoingBackReturnsTheScreenUnderneath) {
    auto below = std::make_shared<xmpp::UILoginCompletedState>();
    auto probe = std::make_shared<ProbeState>(ProbeState::Answer::kGoBack);
    onEngine([&] {
        engine_->getStateStack()->add(below);
        engine_->getStateStack()->add(probe);
        engine_->setCurrentStateForTest(probe);
    });
    deliver(make<kOther>());
    UIStatePtr current;
    onEngine([&] { current = engine_->currentState(); });
    EXPECT_EQ(current, below);  // the same object, not a new main screen
    EXPECT_EQ(stackNames(), std::vector<std::string>{"LoginCompletedState"});
    EXPECT_TRUE(
        logged("TRACE|jingle|UIStateStack::popAndGetTop LoginCompletedState , return "
               "LoginCompletedState"));
}

TEST(StateCatalogue, FiftyThreeClassesWithDistinctNumbersAndTheGapsLeftOpen) {
    std::set<int32_t> ids;
    int abstract = 0;
    for (const auto& row : xmpp::stateClasses()) {
        if (row.id < 0) {
            ++abstract;
            EXPECT_TRUE(row.name.empty()) << row.className;
            continue;
        }
        EXPECT_TRUE(ids.insert(row.id).second) << row.className;
        EXPECT_FALSE(row.name.empty()) << row.className;
    }
    EXPECT_EQ(xmpp::stateClasses().size(), 53u);
    EXPECT_EQ(abstract, 4);
    for (int32_t gap : {10, 16, 18, 25, 34, 36, 37, 54, 56}) EXPECT_EQ(ids.count(gap), 0u) << gap;
    EXPECT_EQ(*ids.rbegin(), 57);
    EXPECT_EQ(xmpp::stateName(44), "CibtactSearchInvitePhoneNumberState");
    EXPECT_EQ(xmpp::stateName(10), "");
}

}  // namespace
}  // namespace zindrok::media_engine_test
