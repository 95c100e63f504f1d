/*
 * Checks single events and the wait for the first of several. No test shares an event with
 * another. Small helpers hide the error number and text, or fold them with the result into one
 * value to compare. Most waits have a limit of 0 and so only ask for the state at that moment; the
 * two without a limit are ended by a second thread. A wait is itself a step of a test, because
 * success resets an automatic event, so the order of sets and waits matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "portable/system/ner-mutex.h"
#include "portable/tests/support/sync_test_util.h"
#include "portable/tests/support/test_util.h"

using testutil::U;

namespace {

struct Outcome {
    bool ok;
    DWORD eErr;
    std::u16string sErr;
};

Outcome WaitOn(CNerEvent& e, DWORD ms) {
    DWORD eErr = 0;
    CStringW sErr;
    // The result is stored before the braces copy eErr and sErr, which hold the answers of the
    // wait only once it has returned.
    bool ok = e.Wait(ms, eErr, sErr);
    return {ok, eErr, U(sErr)};
}

bool SetIt(CNerEvent& e) {
    DWORD eErr = 0;
    CStringW sErr;
    return e.Set(eErr, sErr);
}

} // namespace

TEST(Event, AnUnsignalledWaitOfZeroTimesOut) {
    CNerEvent e;
    ASSERT_TRUE(e.Create(u"idle", false, false));
    EXPECT_EQ(U(e.GetName()), u"idle");
    Outcome o = WaitOn(e, 0);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.eErr, 15u);
    EXPECT_EQ(o.sErr, u"event timeout");
}

TEST(Event, AClosedOrNeverMadeEventFailsSetAndWait) {
    synctest::ReportRecorder reports;
    CNerEvent never, closed;
    ASSERT_TRUE(closed.Create(u"x", true, true));
    closed.Close();
    EXPECT_FALSE(closed.IsCreated());
    for (CNerEvent* e : {&never, &closed}) {
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(e->Set(eErr, sErr));
        EXPECT_EQ(eErr, 6u);
        EXPECT_EQ(U(sErr), u"cannot set closed event");
        Outcome o = WaitOn(*e, 0);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.eErr, 9u);
        EXPECT_EQ(o.sErr, u"cannot wait for closed event");
    }
    // The loop makes four failing calls, two for each event, yet two reports are expected. The
    // assertion on the size also keeps r[0] from being read out of an empty list.
    auto r = reports.Take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].file, "ner-lock");
    EXPECT_EQ(r[0].line, 137);
}

struct ResetCase {
    bool manual;
    bool initial;
    bool afterFirstWait; // signalled still after one successful wait
};

TEST(Event, ManualEventsStaySignalledAndAutomaticOnesResetOnAWait) {
    const ResetCase cases[] = {
        {true, true, true},
        {true, false, true},
        {false, true, false},
        {false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        CNerEvent e;
        ASSERT_TRUE(e.Create(u"e", c.manual, c.initial));
        // For the automatic event that starts signalled this wait takes the signal, so the sets
        // below begin from an unsignalled event there too.
        EXPECT_EQ(WaitOn(e, 0).ok, c.initial);
        ASSERT_TRUE(SetIt(e));
        ASSERT_TRUE(SetIt(e)); // a second set of a set event changes nothing
        EXPECT_TRUE(WaitOn(e, 0).ok);
        EXPECT_EQ(WaitOn(e, 0).ok, c.afterFirstWait);
        DWORD eErr = 0;
        CStringW sErr;
        // A manual event is still signalled here and needs the reset; an automatic one is already
        // clear, and resetting it must succeed all the same.
        ASSERT_TRUE(e.Reset(eErr, sErr));
        EXPECT_FALSE(WaitOn(e, 0).ok);
    }
}

TEST(Event, ASetFromAnotherThreadEndsAWaitWithoutLimit) {
    CNerEvent e;
    ASSERT_TRUE(e.Create(u"wake", false, false));
    std::thread setter([&] { SetIt(e); });
    // Either thread may come first: a set made before the wait begins stays until the wait takes
    // it. A lost set would hang the test here.
    Outcome o = WaitOn(e, INFINITE);
    setter.join();
    EXPECT_TRUE(o.ok);
}

// --- waiting for the first of several ---

class EventSet {
public:
    explicit EventSet(int n, bool manual = false) {
        // Each event has its own allocation, so the raw pointers stay valid while the vector
        // grows. A constructor cannot use ASSERT_TRUE, which returns from the function, hence the
        // EXPECT_TRUE.
        for (int i = 0; i < n; ++i) {
            m_events.push_back(std::make_unique<CNerEvent>());
            EXPECT_TRUE(m_events.back()->Create(u"member", manual, false));
            m_pointers.push_back(m_events.back().get());
        }
    }
    CNerEvent& operator[](int i) { return *m_events[i]; }
    CNerEvent* const* Data() const { return m_pointers.data(); }
    int Count() const { return static_cast<int>(m_pointers.size()); }

private:
    std::vector<std::unique_ptr<CNerEvent>> m_events;
    std::vector<CNerEvent*> m_pointers;
};

TEST(Event, WaitForAnyRefusesMoreThan64AndWaitsFor64) {
    EventSet many(65);
    int index = 7;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerWaitForAnyEvent(many.Data(), 65, 0, index, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(U(sErr), u"too many handles to wait for");

    // Only the last of the 64 is set, so index 63 proves that the wait looks at the whole range.
    ASSERT_TRUE(SetIt(many[63]));
    EXPECT_TRUE(NerWaitForAnyEvent(many.Data(), 64, 0, index, eErr, sErr));
    EXPECT_EQ(index, 63);
}

TEST(Event, WaitForAnyNamesTheLowestSignalledAndTakesOnlyThatOne) {
    EventSet set(4);
    // 3 is set before 1, so an answer of 1 comes from the place in the array and not from the
    // order of the sets.
    ASSERT_TRUE(SetIt(set[3]));
    ASSERT_TRUE(SetIt(set[1]));
    int index = -5;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerWaitForAnyEvent(set.Data(), set.Count(), 0, index, eErr, sErr));
    EXPECT_EQ(index, 1);
    // The automatic event 1 was reset by the wait; 3 is still set.
    ASSERT_TRUE(NerWaitForAnyEvent(set.Data(), set.Count(), 0, index, eErr, sErr));
    EXPECT_EQ(index, 3);
    // Both signals are used up by now. Unlike the wait on one event, which returns false on a
    // time-out, this one returns true with index -1.
    ASSERT_TRUE(NerWaitForAnyEvent(set.Data(), set.Count(), 0, index, eErr, sErr));
    EXPECT_EQ(index, -1) << "a time-out is no failure";
}

TEST(Event, WaitForAnyWakesWhenAnotherThreadSets) {
    EventSet set(3, true);
    std::thread setter([&] { SetIt(set[2]); });
    int index = -5;
    DWORD eErr = 0;
    CStringW sErr;
    bool ok = NerWaitForAnyEvent(set.Data(), set.Count(), INFINITE, index, eErr, sErr);
    setter.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(WaitOn(set[2], 0).ok) << "a manual event stays set";
}

TEST(Event, WaitForAnyFailsOnAClosedEventWithTheSystemText) {
    EventSet set(2);
    set[1].Close();
    int index = 0;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerWaitForAnyEvent(set.Data(), set.Count(), 0, index, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_NE(U(sErr).find(u"(error 6)"), std::u16string::npos);
}

TEST(Event, InterlockedDecrementAtCountsEveryRelease) {
    // Four threads of 1000 decrements bring 4000 to exactly 0; a lost one would leave it above.
    // The call returns the new value, so one more gives -1.
    LONG counter = 4000;
    LONG* p = &counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&p] {
            for (int i = 0; i < 1000; ++i)
                NerInterlockedDecrementAt(&p);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(NerInterlockedDecrementAt(&p), -1);
}
