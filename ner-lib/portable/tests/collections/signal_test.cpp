/*
 * Checks the event handlers, NerInvokeDelegates over handler lists, and CNerSignal by running them
 * against fake targets and comparing what those targets logged. Targets write strings to a log, so
 * a single vector comparison covers who was called, in what order and with which argument. The
 * fixture installs a hook that collects assertion reports in g_signalReports, and tests compare
 * that vector too. Lifetime is observed through g_nHandlersDestroyed, which handler destructors
 * increment and which a test must zero itself. Many targets carry a stored action that edits the
 * list or signal in the middle of a walk, and the expected call tables say what the walk must then
 * do.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "portable/collections/ner-signal.h"

using namespace NER;

namespace {

// Holds one call of the hook. The file name and expression are copied into strings, so comparison
// is by content and not by pointer.
struct SignalReport {
    std::string file;
    int line, err, level;
    std::u16string expr;
    // Equality over all five fields lets a test compare the whole report vector at once, so an
    // extra, missing or reordered report fails as surely as a wrong line.
    bool operator==(const SignalReport&) const = default;
};
std::vector<SignalReport> g_signalReports;

// A null expression is stored as an empty string, because a std::u16string must not be built from
// a null pointer.
int SignalRecordingHook(const char* file, int line, int err, const char16_t* expr, int level) {
    g_signalReports.push_back({file, line, err, level, expr ? expr : u""});
    return 1;
}

// Delegate, InvokeDelegates and Signal are aliases of this one fixture, so each of their tests
// starts with an empty report vector and the hook in place.
class ReportingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_signalReports.clear();
        NerSetAssertHook(SignalRecordingHook);
    }
    // The hook is a global setting, so it is taken out here to keep reports raised after the test
    // from landing in this file's vector.
    void TearDown() override { NerSetAssertHook(nullptr); }
};

// --- Delegates and event handlers ---

struct CFakeUIEvent {
    int nCode;
};

// Shared by the three tracking handler classes below. The fixture does not reset it, so a test
// that reads it sets it to zero first, once per case where it loops.
int g_nHandlersDestroyed = 0;

// The object handlers are bound to: each member records its call and answers as told.
class CPane {
public:
    virtual ~CPane() = default;
    bool OnClick() {
        m_calls.push_back("click");
        return m_bAnswer;
    }
    // Answers false where the override in CDialogPane answers true, so the return value as well as
    // the log tells which body ran.
    virtual bool OnShow() {
        m_calls.push_back("pane-show");
        return false;
    }
    bool OnEvent(CFakeUIEvent* pEvent) {
        m_calls.push_back("event " + std::to_string(pEvent->nCode));
        return m_bAnswer;
    }
    // Answers with its own argument instead of m_bAnswer, which makes the passed flag visible in
    // the return value too.
    bool OnToggle(bool bOn) {
        m_calls.push_back(bOn ? "on" : "off");
        return bOn;
    }
    std::vector<std::string> m_calls;
    // Read at the time of the call by OnClick and OnEvent; OnShow and OnToggle ignore it.
    bool m_bAnswer = true;
};

class CDialogPane : public CPane {
public:
    bool OnShow() override {
        m_calls.push_back("dialog-show");
        return true;
    }
};

using CPaneHandler = CNerSimpleEventHandlerT<CPane>;
using CPaneEventHandler = CNer1ArgEventHandlerT<CPane, CFakeUIEvent*>;

class CTrackedHandler : public CPaneHandler {
public:
    using CPaneHandler::CPaneHandler;
    ~CTrackedHandler() override { ++g_nHandlersDestroyed; }
};

using Delegate = ReportingTest;

TEST_F(Delegate, HandlerBindsObjectAndMemberAndStartsUncounted) {
    CPane pane;
    auto* pHandler = new CPaneHandler(&pane, &CPane::OnClick);
    // The count starts at zero, so the first holder below raises it to 1 and deletes the handler
    // when it goes out of scope. Nothing else here may delete pHandler.
    EXPECT_EQ(pHandler->GetRefCount(), 0);
    EXPECT_EQ(pHandler->m_pObject, &pane);
    EXPECT_EQ(pHandler->m_pfnMethod, &CPane::OnClick);
    // The holder is typed on the delegate interface, not on the concrete handler, so Invoke is
    // reached the way a list of mixed handlers would reach it.
    CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>> holder(pHandler);
    EXPECT_TRUE(holder->Invoke());
    // Changed after binding: the second Invoke must see it, which shows that the handler refers to
    // the pane itself and not to a copy.
    pane.m_bAnswer = false;
    EXPECT_FALSE(holder->Invoke());
    EXPECT_EQ(pane.m_calls, (std::vector<std::string>{"click", "click"}));

    // The bare delegate under the counting mix-in starts with both fields null.
    using CBare = CNerDelegateImpl_Ret0T<INerReference, CPane, bool, CPane*>;
    CNerRefPtr<CNerReferenceCountingT<CBare, CBare>> bare(new CNerReferenceCountingT<CBare, CBare>);
    EXPECT_EQ(bare->m_pObject, nullptr);
    EXPECT_EQ(bare->m_pfnMethod, nullptr);
}

// Invoke behaves exactly as a direct call on the object would: inherited members and virtual
// dispatch included.
TEST_F(Delegate, InvokeCallsAsADirectCallWould) {
    // The members are held as pointers to members of CPane even though the object called is a
    // CDialogPane. A pointer to a base member converts implicitly to a pointer to a derived
    // member, and a virtual one still dispatches on the real object.
    struct Case {
        bool (CPane::*pfn)();
        std::string expected;
        bool answer;
    };
    const Case cases[] = {
        {&CPane::OnClick, "click", true}, {&CPane::OnShow, "dialog-show", true}, // the override runs
    };
    for (const Case& c : cases) {
        // A new object per case, so m_calls holds exactly the one call being checked.
        CDialogPane dialog;
        CNerRefPtr<CNerSimpleEventHandlerT<CDialogPane>> holder(
            new CNerSimpleEventHandlerT<CDialogPane>(&dialog, c.pfn));
        EXPECT_EQ(holder->Invoke(), c.answer);
        EXPECT_EQ(dialog.m_calls, std::vector<std::string>{c.expected});
    }
}

TEST_F(Delegate, OneArgumentHandlersPassTheArgument) {
    CPane pane;
    CFakeUIEvent event{42};
    CNerRefPtr<CPaneEventHandler> onEvent(new CPaneEventHandler(&pane, &CPane::OnEvent));
    CNerRefPtr<CNer1ArgEventHandlerT<CPane, bool>> onToggle(
        new CNer1ArgEventHandlerT<CPane, bool>(&pane, &CPane::OnToggle));
    EXPECT_TRUE(onEvent->Invoke(&event));
    // Both flag values are sent, since a handler that dropped its argument and passed a constant
    // would still get one of them right.
    EXPECT_FALSE(onToggle->Invoke(false));
    EXPECT_TRUE(onToggle->Invoke(true));
    EXPECT_EQ(pane.m_calls, (std::vector<std::string>{"event 42", "off", "on"}));
}

// The registration path: the list ends as the only owner, and dropping the entry deletes it.
TEST_F(Delegate, RegisteredHandlerIsOwnedByItsListAlone) {
    g_nHandlersDestroyed = 0;
    CPane pane;
    CNerHandlerList handlers;
    // The raw pointer is kept only to read the count. It stays valid after the block because the
    // list still holds a reference, and it dangles once RemoveAll has run, so from then on only
    // the counter is read.
    auto* pHandler = new CTrackedHandler(&pane, &CPane::OnClick);
    {
        // The count goes 0 to 1 with this holder, to 2 when the list adds its own reference, and
        // back to 1 when the block ends.
        CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>> local(pHandler);
        EXPECT_EQ(pHandler->GetRefCount(), 1);
        handlers.Add(local);
        EXPECT_EQ(pHandler->GetRefCount(), 2);
    }
    EXPECT_EQ(pHandler->GetRefCount(), 1);
    EXPECT_EQ(handlers.GetCount(), 1u);
    handlers.RemoveAll();
    // No walk is running, so the removal destroys the handler at once; compare the tests below
    // where removal happens during a walk.
    EXPECT_EQ(g_nHandlersDestroyed, 1);
    EXPECT_TRUE(handlers.IsEmpty());
    EXPECT_TRUE(pane.m_calls.empty()); // the bound object is never touched by the handler
}

// --- NerInvokeDelegates ---

using InvokeDelegates = ReportingTest;

// A handler that records its call in a shared log and answers as told.
struct CScriptedTarget {
    // All targets of a case share the log behind m_pLog, so the order of entries is the order of
    // calls across targets.
    bool Call() {
        m_pLog->push_back(m_name);
        return m_bAnswer;
    }
    // Appends the event code to the name, so for code 7 the target h0 logs "h0:7" and a lost or
    // wrong event shows up in the log.
    bool CallWithEvent(CFakeUIEvent* pEvent) {
        m_pLog->push_back(m_name + ":" + std::to_string(pEvent->nCode));
        return m_bAnswer;
    }
    std::string m_name;
    bool m_bAnswer;
    std::vector<std::string>* m_pLog;
};

TEST_F(InvokeDelegates, EmptyListsAnswerFalse) {
    CNerHandlerList plain;
    CNer1ArgHandlerList<CFakeUIEvent*> withEvent;
    CNer1ArgHandlerList<bool> withFlag;
    CFakeUIEvent event{1};
    EXPECT_FALSE(NerInvokeDelegates(plain));
    EXPECT_FALSE(NerInvokeDelegates(withEvent, &event));
    EXPECT_FALSE(NerInvokeDelegates(withEvent, &event, true));
    // The single bool here is the argument for the handlers, not the stop flag; a list whose
    // argument type is bool must not confuse the two.
    EXPECT_FALSE(NerInvokeDelegates(withFlag, true));
}

// The result is true when any called handler answered true. With answers false, true, false and no
// stop, all three are called and the result is true; with stop, h1 ends the walk and h2 is not
// called, with the same result.
TEST_F(InvokeDelegates, CallsInRegistrationOrderAndStopsOnlyWhenAsked) {
    struct Case {
        std::vector<bool> answers;
        bool bStop;
        bool expected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{false, true, false}, false, true, {"h0", "h1", "h2"}},
        {{false, true, false}, true, true, {"h0", "h1"}},
        {{false, false, false}, true, false, {"h0", "h1", "h2"}},
        {{true, true, true}, true, true, {"h0"}},
        {{true, true, true}, false, true, {"h0", "h1", "h2"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        std::vector<CScriptedTarget> targets;
        // All targets are created before any address is taken, because growing the vector would
        // move them and leave the handlers pointing at freed memory.
        for (size_t i = 0; i < c.answers.size(); ++i)
            targets.push_back({"h" + std::to_string(i), c.answers[i], &log});
        CNerHandlerList plain;
        CNer1ArgHandlerList<CFakeUIEvent*> withEvent;
        for (auto& target : targets) {
            plain.Add(new CNerSimpleEventHandlerT<CScriptedTarget>(&target, &CScriptedTarget::Call));
            withEvent.Add(new CNer1ArgEventHandlerT<CScriptedTarget, CFakeUIEvent*>(
                &target, &CScriptedTarget::CallWithEvent));
        }
        CFakeUIEvent event{7};
        EXPECT_EQ(NerInvokeDelegates(withEvent, &event, c.bStop), c.expected);
        // The table lists bare names; the event form logs them with the code of the event above,
        // so "h1" is expected as "h1:7".
        std::vector<std::string> expectedEventCalls;
        for (const auto& name : c.calls)
            expectedEventCalls.push_back(name + ":7");
        EXPECT_EQ(log, expectedEventCalls) << "stop " << c.bStop;
        // The two forms without a stop flag call everyone, so they can only be checked against the
        // rows that do not stop. The log is emptied before each walk because all of them write to
        // the same one.
        if (!c.bStop) {
            log.clear();
            EXPECT_EQ(NerInvokeDelegates(plain), c.expected);
            EXPECT_EQ(log, c.calls);
            log.clear();
            EXPECT_EQ(NerInvokeDelegates(withEvent, &event), c.expected);
            EXPECT_EQ(log, expectedEventCalls);
        }
    }
    EXPECT_TRUE(g_signalReports.empty());
}

TEST_F(InvokeDelegates, EmptyHolderIsReportedAndSkipped) {
    std::vector<std::string> log;
    CScriptedTarget first{"a", false, &log}, last{"b", false, &log};
    CNerHandlerList handlers;
    handlers.Add(new CNerSimpleEventHandlerT<CScriptedTarget>(&first, &CScriptedTarget::Call));
    // A null handler is accepted by the list and becomes an empty holder between two working ones.
    handlers.Add(nullptr);
    handlers.Add(new CNerSimpleEventHandlerT<CScriptedTarget>(&last, &CScriptedTarget::Call));
    EXPECT_FALSE(NerInvokeDelegates(handlers));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    // This is the same report that the arrow operator of an empty CNerRefPtr gives. One report and
    // both names in the log show that the walk went on past the empty entry.
    EXPECT_EQ(g_signalReports, (std::vector<SignalReport>{{"ner-base", 1250, 0, 1, u"p!=NULL"}}));
}

// Handlers that change their own list while it is walked. Each step is one handler: it logs
// its name, then runs its action against the list.
class CListChanger {
public:
    CListChanger(std::string name, std::vector<std::string>* pLog) : m_name(std::move(name)), m_pLog(pLog) {}
    bool Call() {
        m_pLog->push_back(m_name);
        if (m_action) {
            // The action runs from a local copy, because m_action may be cleared while it is still
            // executing, and destroying a std::function during its own call is not allowed.
            auto action = m_action;
            // Cleared before the call and not after it: an action that walks the list again comes
            // back into this method, and would recurse without end if it still found itself here.
            if (m_bOnce)
                m_action = nullptr;
            action();
        }
        // No changer ever answers true, so each walk over them is expected to return false.
        return false;
    }
    std::string m_name;
    std::vector<std::string>* m_pLog;
    std::function<void()> m_action;
    bool m_bOnce = true;
    // The position that Add returned for this target's handler, which the actions pass to
    // RemoveAt.
    POSITION m_pos = nullptr;
};

class CTrackedChangerHandler : public CNerSimpleEventHandlerT<CListChanger> {
public:
    using CNerSimpleEventHandlerT<CListChanger>::CNerSimpleEventHandlerT;
    ~CTrackedChangerHandler() override { ++g_nHandlersDestroyed; }
};

TEST_F(InvokeDelegates, HandlersMayChangeTheListTheyAreCalledFrom) {
    enum class Change { RemoveNext, RemoveSelf, RemoveAll, InvokeAgainAndRemoveNext };
    struct Case {
        const char* what;
        Change change;
        std::vector<std::string> calls;
        size_t remaining;
    };
    const Case cases[] = {
        {"remove the next", Change::RemoveNext, {"h0", "h1", "h3"}, 3},
        {"remove itself", Change::RemoveSelf, {"h0", "h1", "h2", "h3"}, 3},
        {"remove all", Change::RemoveAll, {"h0", "h1"}, 0},
        // h1 walks the list again from inside; in the inner walk h1 has no action left, so
        // the inner walk calls everyone; then h1 removes h2, which the outer walk must skip.
        {"nested walk, then remove the next",
         Change::InvokeAgainAndRemoveNext,
         {"h0", "h1", "h0", "h1", "h2", "h3", "h3"},
         3},
    };
    for (const Case& c : cases) {
        g_nHandlersDestroyed = 0;
        std::vector<std::string> log;
        // Held by pointer so that each target keeps its address while the vector grows; the
        // handlers and the actions refer to the targets directly.
        std::vector<std::unique_ptr<CListChanger>> targets;
        CNerHandlerList handlers;
        for (int i = 0; i < 4; ++i) {
            targets.push_back(std::make_unique<CListChanger>("h" + std::to_string(i), &log));
            targets.back()->m_pos =
                handlers.Add(new CTrackedChangerHandler(targets.back().get(), &CListChanger::Call));
        }
        // Starts at -1 so that the check for 0 below also fails when no action took the sample.
        int nDestroyedDuringWalk = -1;
        // h3 comes after the removal made by h1 but still inside the walk, so the counter it reads
        // tells whether a removed handler was destroyed too early.
        targets[3]->m_action = [&] { nDestroyedDuringWalk = g_nHandlersDestroyed; };
        CListChanger& changer = *targets[1];
        switch (c.change) {
        case Change::RemoveNext:
            changer.m_action = [&] { handlers.RemoveAt(targets[2]->m_pos); };
            break;
        case Change::RemoveSelf:
            changer.m_action = [&] { handlers.RemoveAt(changer.m_pos); };
            break;
        case Change::RemoveAll:
            changer.m_action = [&] {
                handlers.RemoveAll();
                // With the list emptied h3 is never called, so the sample is taken here, straight
                // after the removal.
                nDestroyedDuringWalk = g_nHandlersDestroyed;
            };
            break;
        case Change::InvokeAgainAndRemoveNext:
            changer.m_action = [&] {
                NerInvokeDelegates(handlers);
                handlers.RemoveAt(targets[2]->m_pos);
            };
            // h3 is called twice here. The inner walk reaches it before h2 is removed, and a
            // one-time action would be used up there; the call from the outer walk overwrites the
            // sample with one taken after the removal.
            targets[3]->m_bOnce = false;
            break;
        }
        EXPECT_FALSE(NerInvokeDelegates(handlers)) << c.what;
        EXPECT_EQ(log, c.calls) << c.what;
        // A removed handler stays alive (its node unreleased) until the outermost walk ends.
        EXPECT_EQ(nDestroyedDuringWalk, 0) << c.what;
        EXPECT_EQ(handlers.GetCount(), c.remaining) << c.what;
        // Once the outermost walk has returned, exactly the removed handlers are gone: one of four
        // when three remain, all four after RemoveAll.
        EXPECT_EQ(g_nHandlersDestroyed, static_cast<int>(4 - c.remaining)) << c.what;
        handlers.RemoveAll();
        EXPECT_EQ(g_nHandlersDestroyed, 4) << c.what;
    }
    EXPECT_TRUE(g_signalReports.empty());
}

// A handler whose destruction changes the list it was removed from (its bound object goes and
// takes another registration with it): the list is consistent when that code runs.
class CHandlerWithFarewell : public CNerSimpleEventHandlerT<CListChanger> {
public:
    using CNerSimpleEventHandlerT<CListChanger>::CNerSimpleEventHandlerT;
    ~CHandlerWithFarewell() override {
        // Counted before the farewell runs, so a removal nested inside it adds to a total that
        // already includes this handler.
        ++g_nHandlersDestroyed;
        if (m_farewell)
            m_farewell();
    }
    std::function<void()> m_farewell;
};

// Only the first handler has a farewell, and it removes the third. Removing the first therefore
// destroys two and leaves the middle one. With RemoveAll the farewell removes the third while the
// list is already being emptied, and the total of 3 shows that each handler was still destroyed
// just once.
TEST_F(InvokeDelegates, DestructionOfARemovedHandlerMayChangeTheList) {
    for (bool bRemoveAll : {false, true}) {
        g_nHandlersDestroyed = 0;
        std::vector<std::string> log;
        CListChanger target("t", &log);
        CNerHandlerList handlers;
        auto* pFirst = new CHandlerWithFarewell(&target, &CListChanger::Call);
        POSITION first = handlers.Add(pFirst);
        handlers.Add(new CHandlerWithFarewell(&target, &CListChanger::Call));
        POSITION third = handlers.Add(new CHandlerWithFarewell(&target, &CListChanger::Call));
        pFirst->m_farewell = [&] { handlers.RemoveAt(third); };
        if (bRemoveAll)
            handlers.RemoveAll();
        else
            handlers.RemoveAt(first);
        EXPECT_EQ(handlers.GetCount(), bRemoveAll ? 0u : 1u);
        EXPECT_EQ(g_nHandlersDestroyed, bRemoveAll ? 3 : 2);
        log.clear();
        // The answer does not matter here; the number of log entries shows how many handlers can
        // still be reached by a walk.
        NerInvokeDelegates(handlers);
        EXPECT_EQ(log.size(), bRemoveAll ? 0u : 1u);
    }
}

// --- CNerSignal ---

struct IJobListener {
    virtual void OnJobAdded(int nJob) = 0;
    virtual void OnRunState(int nJob, std::string state) = 0;
    virtual void OnProgress(int nJob, const std::string& file, long nBytes) = 0;

protected:
    // Protected and not virtual: deleting a listener through this interface does not compile
    // outside the class family. The listeners in these tests live on the stack, so the signal must
    // only point at them.
    ~IJobListener() = default;
};

class CRecordingListener : public IJobListener {
public:
    CRecordingListener(std::string name, std::vector<std::string>* pLog)
        : m_name(std::move(name)), m_pLog(pLog) {}
    void OnJobAdded(int nJob) override {
        m_pLog->push_back(m_name + " added " + std::to_string(nJob));
        if (m_action) {
            auto action = std::move(m_action);
            // A moved-from std::function has no specified content, so it is emptied explicitly.
            // That makes the action run once even if it calls Notify and comes back into this
            // method, or if it throws.
            m_action = nullptr;
            action();
        }
    }
    void OnRunState(int nJob, std::string state) override {
        m_pLog->push_back(m_name + " state " + std::to_string(nJob) + " " + state);
        state = "changed by a listener"; // the next listener gets its own copy
    }
    void OnProgress(int nJob, const std::string& file, long nBytes) override {
        m_pLog->push_back(m_name + " progress " + std::to_string(nJob) + " " + file + " " +
                          std::to_string(nBytes));
    }
    std::string m_name;
    std::vector<std::string>* m_pLog;
    std::function<void()> m_action;
};

// Gives the tests a way to put a null entry into the list, which AddListener refuses.
class CTestSignal : public CNerSignal<IJobListener> {
public:
    void AddNullEntry() { m_listeners.Add(nullptr); }
};

using Signal = ReportingTest;

TEST_F(Signal, NotifyPassesOneTwoOrThreeArgumentsToEveryListenerInOrder) {
    std::vector<std::string> log;
    CRecordingListener a("a", &log), b("b", &log);
    CNerSignal<IJobListener> signal;
    signal.AddListener(&a).AddListener(&b);
    signal.Notify(&IJobListener::OnJobAdded, 5);
    signal.Notify(&IJobListener::OnRunState, 6, std::string("running"));
    signal.Notify(&IJobListener::OnProgress, 7, std::string("f.txt"), 99L);
    EXPECT_EQ(log,
              (std::vector<std::string>{"a added 5", "b added 5", "a state 6 running", "b state 6 running",
                                        "a progress 7 f.txt 99", "b progress 7 f.txt 99"}));
    EXPECT_TRUE(g_signalReports.empty());
}

TEST_F(Signal, SameListenerTwiceIsCalledTwiceAndRemovedOnceAtATime) {
    std::vector<std::string> log;
    CRecordingListener a("a", &log), b("b", &log);
    CNerSignal<IJobListener> signal;
    signal.AddListener(&a).AddListener(&b).AddListener(&a);
    signal.Notify(&IJobListener::OnJobAdded, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a added 1", "b added 1", "a added 1"}));
    signal.RemoveListener(&a); // the first entry from the head
    log.clear();
    signal.Notify(&IJobListener::OnJobAdded, 2);
    // The entries were a, b, a. Taking out the head leaves b, a; had the last match been removed
    // instead, the log would read a, b.
    EXPECT_EQ(log, (std::vector<std::string>{"b added 2", "a added 2"}));
    EXPECT_EQ(signal.GetListenerCount(), 2u);
    EXPECT_TRUE(g_signalReports.empty());
}

TEST_F(Signal, RefusedListenersAreReportedAndChangeNothing) {
    std::vector<std::string> log;
    CRecordingListener a("a", &log), absent("x", &log);
    CNerSignal<IJobListener> signal;
    signal.AddListener(&a);
    signal.AddListener(nullptr);
    signal.RemoveListener(nullptr);
    signal.RemoveListener(&absent);
    // The reports come in the order of the three calls. A null pointer is reported at level 1 on
    // adding and on removing, a listener that was never registered at level 0. The line numbers
    // are part of the expected result, so they must stay as they are when the signal's code
    // changes.
    EXPECT_EQ(g_signalReports, (std::vector<SignalReport>{{"ner-signal", 49, 0, 1, u"listener_ptr"},
                                                          {"ner-signal", 68, 0, 1, u"listener_ptr"},
                                                          {"ner-signal", 77, 0, 0, u"pos"}}));
    // The refused calls must leave the one real registration in place, called once.
    signal.Notify(&IJobListener::OnJobAdded, 3);
    EXPECT_EQ(log, std::vector<std::string>{"a added 3"});
}

TEST_F(Signal, NullEntryIsReportedPerArityAndSkipped) {
    struct Case {
        int nArgs;
        int line;
    };
    // Each argument count has its own report line, so the three forms of Notify are told apart by
    // that number alone.
    for (const Case& c : {Case{1, 119}, Case{2, 142}, Case{3, 165}}) {
        // The fixture clears the reports once per test, not once per loop pass.
        g_signalReports.clear();
        std::vector<std::string> log;
        CRecordingListener a("a", &log), b("b", &log);
        CTestSignal signal;
        signal.AddListener(&a);
        signal.AddNullEntry();
        signal.AddListener(&b);
        if (c.nArgs == 1)
            signal.Notify(&IJobListener::OnJobAdded, 1);
        else if (c.nArgs == 2)
            signal.Notify(&IJobListener::OnRunState, 1, std::string("s"));
        else
            signal.Notify(&IJobListener::OnProgress, 1, std::string("f"), 2L);
        // The null entry sits between a and b, so two entries in the log mean that the walk
        // continued after reporting it.
        EXPECT_EQ(log.size(), 2u) << c.nArgs;
        EXPECT_EQ(g_signalReports, (std::vector<SignalReport>{{"ner-signal", c.line, 0, 1, u"listener_ptr"}}))
            << c.nArgs;
    }
}

// Counts its live copies, to see that Notify destroys every copy it made.
struct CCountedArg {
    static inline int s_nLive = 0;
    CCountedArg() { ++s_nLive; }
    // Declaring the copy constructor suppresses the implicit move constructor, so a move also
    // lands here and is counted. Without this count the destructor would drive s_nLive below the
    // true number.
    CCountedArg(const CCountedArg&) { ++s_nLive; }
    ~CCountedArg() { --s_nLive; }
};
struct IArgListener {
    virtual void OnArg(CCountedArg arg) = 0;

protected:
    ~IArgListener() = default;
};
struct CArgListener : IArgListener {
    void OnArg(CCountedArg) override {
        ++m_nCalls;
        // Sampled inside the call, while the by-value parameter still exists; after the return
        // that copy is already gone.
        m_nLiveDuringCall = CCountedArg::s_nLive;
    }
    int m_nCalls = 0;
    int m_nLiveDuringCall = 0;
};

TEST_F(Signal, ArgumentCopiesAreDestroyedWithOrWithoutListeners) {
    CNerSignal<IArgListener> signal;
    {
        CCountedArg arg;
        // With no listener to call, whatever copy Notify takes must still be destroyed, leaving
        // only the local arg.
        signal.Notify(&IArgListener::OnArg, arg);
        EXPECT_EQ(CCountedArg::s_nLive, 1);
        CArgListener listener;
        signal.AddListener(&listener);
        signal.Notify(&IArgListener::OnArg, arg);
        EXPECT_EQ(listener.m_nCalls, 1);
        EXPECT_EQ(listener.m_nLiveDuringCall, 3); // ours, Notify's copy, the callee's parameter
        EXPECT_EQ(CCountedArg::s_nLive, 1);
        // The listener dies at the end of this block but the signal lives on, so it is removed
        // first to leave no dangling pointer behind.
        signal.RemoveListener(&listener);
    }
    EXPECT_EQ(CCountedArg::s_nLive, 0);
}

TEST_F(Signal, ListenersMayChangeTheSignalDuringNotify) {
    enum class Change { RemoveSelf, RemoveNext, RemoveAll, AddListener, NotifyAgainThenRemoveNext };
    struct Case {
        const char* what;
        Change change;
        std::vector<std::string> calls;
        size_t remaining;
    };
    const Case cases[] = {
        {"remove itself", Change::RemoveSelf, {"a added 1", "b added 1", "c added 1"}, 2},
        {"remove the next", Change::RemoveNext, {"a added 1", "b added 1"}, 2},
        {"remove all", Change::RemoveAll, {"a added 1", "b added 1"}, 0},
        // appended at the tail before the walk passed the old tail: reached by this walk
        {"add one", Change::AddListener, {"a added 1", "b added 1", "c added 1", "d added 1"}, 4},
        {"nested notify, then remove the next",
         Change::NotifyAgainThenRemoveNext,
         {"a added 1", "b added 1", "a added 2", "b added 2", "c added 2"},
         2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        // The third listener is called cc because c is the loop's case; it still logs as "c".
        CRecordingListener a("a", &log), b("b", &log), cc("c", &log), d("d", &log);
        CNerSignal<IJobListener> signal;
        signal.AddListener(&a).AddListener(&b).AddListener(&cc);
        LONG nDepthInside = 0;
        switch (c.change) {
        case Change::RemoveSelf:
            b.m_action = [&] { signal.RemoveListener(&b); };
            break;
        case Change::RemoveNext:
            b.m_action = [&] { signal.RemoveListener(&cc); };
            break;
        case Change::RemoveAll:
            b.m_action = [&] { signal.RemoveListener(&a).RemoveListener(&b).RemoveListener(&cc); };
            break;
        case Change::AddListener:
            b.m_action = [&] { signal.AddListener(&d); };
            break;
        case Change::NotifyAgainThenRemoveNext:
            // The outer walk has called a and b when this runs. The inner walk calls a, b and c
            // with 2, where b has no action left and c records a depth of 2. Then c is removed, so
            // the outer walk ends without a "c added 1".
            b.m_action = [&] {
                cc.m_action = [&] { nDepthInside = signal.GetNotifyDepth(); };
                signal.Notify(&IJobListener::OnJobAdded, 2);
                signal.RemoveListener(&cc);
            };
            break;
        }
        signal.Notify(&IJobListener::OnJobAdded, 1);
        EXPECT_EQ(log, c.calls) << c.what;
        EXPECT_EQ(signal.GetListenerCount(), c.remaining) << c.what;
        EXPECT_EQ(signal.GetNotifyDepth(), 0) << c.what;
        if (c.change == Change::NotifyAgainThenRemoveNext) {
            EXPECT_EQ(nDepthInside, 2);
        }
        // The signal is sound afterwards: one more walk calls exactly the remaining listeners.
        log.clear();
        // The actions that ran were used up by the first walk, so this one changes nothing and
        // just counts the listeners that are left.
        signal.Notify(&IJobListener::OnJobAdded, 9);
        EXPECT_EQ(log.size(), c.remaining) << c.what;
    }
    EXPECT_TRUE(g_signalReports.empty());
}

// A listener that throws still leaves the count of calls at zero, and a removal it made
// before throwing is carried out.
TEST_F(Signal, ExceptionFromAListenerLeavesTheSignalSound) {
    std::vector<std::string> log;
    CRecordingListener a("a", &log), b("b", &log);
    CNerSignal<IJobListener> signal;
    signal.AddListener(&a).AddListener(&b);
    // The removal comes before the throw, so the exception passes through Notify while a change
    // made during the walk is still to be settled.
    a.m_action = [&] {
        signal.RemoveListener(&b);
        throw std::runtime_error("listener failed");
    };
    // The exception must reach the caller of Notify and not be swallowed on the way.
    EXPECT_THROW(signal.Notify(&IJobListener::OnJobAdded, 1), std::runtime_error);
    // The depth has to go down while the stack unwinds; if it stayed at 1, the signal would look
    // as if a walk were still running.
    EXPECT_EQ(signal.GetNotifyDepth(), 0);
    EXPECT_EQ(signal.GetListenerCount(), 1u);
    log.clear();
    // The action of a was emptied before it threw, so this call goes through without throwing and
    // reaches only a.
    signal.Notify(&IJobListener::OnJobAdded, 2);
    EXPECT_EQ(log, std::vector<std::string>{"a added 2"});
}

} // namespace
