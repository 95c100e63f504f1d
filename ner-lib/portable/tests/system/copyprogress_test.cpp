// The stop control of the progress sinks: soft and hard stops, no-stop sections, the flagged
// source change, and a request from one thread while another checks (this suite also runs
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "portable/system/ner-copyprogress.h"
#include "portable/tests/support/test_util.h"

using testutil::U;

namespace {

// A sink that watches one source path, as the job's sink does.
class WatchingSink : public ICopyProgress {
public:
    void NotifyFileChanged(const CStringW& sPath) override {
        if (!GetSourcePath().IsEmpty() && GetSourcePath() == sPath)
            FlagSourceChanged();
    }
};

struct CheckResult {
    bool stop;
    DWORD code;
    std::u16string text;
};

CheckResult Check(ICopyProgress& sink) {
    DWORD eErr = 99;
    CStringW sErr = u"untouched";
    const bool stop = sink.CheckStop(eErr, sErr);
    return {stop, eErr, U(sErr)};
}

CheckResult CheckHard(ICopyProgress& sink) {
    DWORD eErr = 99;
    CStringW sErr = u"untouched";
    const bool stop = sink.CheckHardStop(eErr, sErr);
    return {stop, eErr, U(sErr)};
}

} // namespace

TEST(StopControl, ChecksByKindAndDepth) {
    struct Case {
        bool request;
        bool hard;
        int depth; // open no-stop sections when checked
        CheckResult stop;
        CheckResult hardStop;
        bool deferred;
    };
    const CheckResult none{false, 99, u"untouched"};
    const Case cases[] = {
        {false, false, 0, none, none, false},
        {false, false, 2, none, none, false},
        {true, false, 0, {true, 13, u"stopped by user"}, none, false},
        {true, false, 1, none, none, true},
        // Outside a section a hard stop reads like a soft one in CheckStop.
        {true, true, 0, {true, 13, u"stopped by user"}, {true, 13, u"hard-stopped by user"}, false},
        // Inside one, only CheckStop breaks through.
        {true, true, 1, {true, 13, u"hard-stopped by user"}, none, true},
        {true, true, 3, {true, 13, u"hard-stopped by user"}, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "request=" << c.request << " hard=" << c.hard << " depth=" << c.depth);
        ICopyProgress sink;
        for (int i = 0; i < c.depth; ++i)
            EXPECT_EQ(sink.BeginNoStop(), i + 1);
        if (c.request)
            sink.RequestStop(c.hard, "user");
        const CheckResult stop = Check(sink);
        EXPECT_EQ(stop.stop, c.stop.stop);
        EXPECT_EQ(stop.code, c.stop.code);
        EXPECT_EQ(stop.text, c.stop.text);
        const CheckResult hard = CheckHard(sink);
        EXPECT_EQ(hard.stop, c.hardStop.stop);
        EXPECT_EQ(hard.code, c.hardStop.code);
        EXPECT_EQ(hard.text, c.hardStop.text);
        EXPECT_EQ(sink.IsStopDeferred(), c.deferred);
    }
}

TEST(StopControl, SoftStopWaitsForTheSectionToEnd) {
    ICopyProgress sink;
    EXPECT_EQ(sink.BeginNoStop(), 1);
    EXPECT_EQ(sink.BeginNoStop(), 2);
    sink.RequestStop(false, "scheduler");
    EXPECT_FALSE(Check(sink).stop);
    EXPECT_EQ(sink.EndNoStop(), 1);
    EXPECT_FALSE(Check(sink).stop);
    EXPECT_TRUE(sink.IsStopDeferred());
    EXPECT_EQ(sink.EndNoStop(), 0);
    EXPECT_FALSE(sink.IsStopDeferred());
    const CheckResult r = Check(sink);
    EXPECT_TRUE(r.stop);
    EXPECT_EQ(r.text, u"stopped by scheduler");
    // A request stays until it is reset.
    EXPECT_TRUE(Check(sink).stop);
    sink.ResetStop();
    EXPECT_FALSE(Check(sink).stop);
    EXPECT_EQ(sink.GetStopBy().GetLength(), 0);
}

TEST(StopControl, ALaterRequestReplacesTheEarlierOne) {
    ICopyProgress sink;
    sink.RequestStop(true, "first");
    sink.RequestStop(false, "second");
    EXPECT_FALSE(CheckHard(sink).stop);
    EXPECT_EQ(Check(sink).text, u"stopped by second");
    EXPECT_EQ(sink.BeginNoStop(), 1);
    EXPECT_FALSE(Check(sink).stop); // soft now, so deferred
    sink.RequestStop(true, "third");
    EXPECT_EQ(Check(sink).text, u"hard-stopped by third");
}

TEST(StopControl, WhoIsReadAsUtf8) {
    ICopyProgress sink;
    sink.RequestStop(false, "J\xc3\xbcrgen");
    EXPECT_EQ(Check(sink).text, u"stopped by J\u00fcrgen");
}

TEST(StopControl, SourceChangeIsReportedOnceAndOnlyOutsideSections) {
    WatchingSink sink;
    sink.SetSourcePath(u"/data/a.txt");
    sink.NotifyFileChanged(u"/data/other.txt");
    DWORD eErr = 99;
    CStringW sErr = u"untouched";
    EXPECT_FALSE(sink.CheckSourceChanged(eErr, sErr));
    EXPECT_EQ(eErr, 99u);
    EXPECT_EQ(U(sErr), u"untouched");

    sink.NotifyFileChanged(u"/data/a.txt");
    EXPECT_EQ(sink.BeginNoStop(), 1);
    EXPECT_FALSE(sink.CheckSourceChanged(eErr, sErr));
    EXPECT_EQ(sink.EndNoStop(), 0);
    EXPECT_TRUE(sink.CheckSourceChanged(eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(U(sErr), u"file upload interrupted by source file change");
    EXPECT_FALSE(sink.CheckSourceChanged(eErr, sErr));
    // A change is not a stop.
    EXPECT_FALSE(Check(sink).stop);
}

TEST(StopControl, RequestAndResetDropAFlaggedChange) {
    for (bool reset : {false, true}) {
        WatchingSink sink;
        sink.SetSourcePath(u"/f");
        sink.NotifyFileChanged(u"/f");
        if (reset)
            sink.ResetStop();
        else
            sink.RequestStop(false, "user");
        // The watched path goes with it, so a later change of the file is not flagged either.
        EXPECT_EQ(U(sink.GetSourcePath()), u"");
        sink.NotifyFileChanged(u"/f");
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(sink.CheckSourceChanged(eErr, sErr)) << "reset=" << reset;
    }
}

TEST(StopControl, ResetInsideASectionLeavesTheDepthFreeToGoNegative) {
    ICopyProgress sink;
    EXPECT_EQ(sink.BeginNoStop(), 1);
    sink.ResetStop();
    EXPECT_EQ(sink.EndNoStop(), -1);
    sink.RequestStop(false, "user");
    EXPECT_FALSE(sink.IsStopDeferred());
    // A negative depth is not zero: the soft stop is not reported by CheckStop either.
    EXPECT_FALSE(Check(sink).stop);
    EXPECT_EQ(sink.BeginNoStop(), 0);
    EXPECT_TRUE(Check(sink).stop);
}

TEST(StopControl, BaseReportingDefaultsGoOn) {
    ICopyProgress sink;
    DWORD eErr = 99;
    CStringW sErr = u"untouched";
    EXPECT_TRUE(sink.OnProgress(100, 1, eErr, sErr));
    EXPECT_EQ(eErr, 99u);
    sink.Message(2, u"dropped");
    sink.NotifyFileChanged(u"/x");
    EXPECT_FALSE(sink.CheckSourceChanged(eErr, sErr));
    sink.SetLabel("left side");
    EXPECT_EQ(testutil::A(sink.GetLabel()), "left side");
    EXPECT_FALSE(sink.m_bCountBytes.load());
}

// One thread requests soft and hard stops, flags source changes and resets, another checks,
// inside and outside no-stop sections. A check must never mix the kind of one request with the
// name of another: soft requests come from "soft-asker", hard ones from "hard-asker". At the
// end the two threads meet once more, so that the checker is known to have seen a stop and a
// change that the other thread made.
TEST(StopControl, RequestsFromAnotherThreadWhileChecking) {
    WatchingSink sink;
    std::atomic<int> phase{0}; // 0 running, 1 asked to settle, 2 settled, 3 done
    std::atomic<int> stops{0}, changes{0};
    // A reset from the other thread may put the depth anywhere at or below the checker's own
    // count of open sections, so each text is only checked against every consistent one.
    auto checkOnce = [&] {
        DWORD eErr = 0;
        CStringW sErr;
        if (sink.CheckStop(eErr, sErr)) {
            stops.fetch_add(1);
            const std::u16string t = U(sErr);
            const bool ok = t == u"stopped by soft-asker" || t == u"stopped by hard-asker" ||
                            t == u"hard-stopped by hard-asker";
            EXPECT_TRUE(ok) << std::string(t.begin(), t.end());
            EXPECT_EQ(eErr, 13u);
        }
        if (sink.CheckHardStop(eErr, sErr)) {
            EXPECT_EQ(U(sErr), u"hard-stopped by hard-asker");
        }
        if (sink.CheckSourceChanged(eErr, sErr)) {
            changes.fetch_add(1);
            EXPECT_EQ(U(sErr), u"file upload interrupted by source file change");
        }
        (void)sink.GetLabel();
        (void)sink.IsStopDeferred();
    };
    std::thread checker([&] {
        while (phase.load() == 0) {
            checkOnce();
            sink.BeginNoStop();
            checkOnce();
            sink.EndNoStop();
        }
        phase.store(2);
        while (phase.load() != 3)
            checkOnce();
    });
    for (int i = 0; i < 20000; ++i) {
        switch (i % 5) {
        case 0:
            sink.RequestStop(false, "soft-asker");
            break;
        case 1:
            sink.RequestStop(true, "hard-asker");
            break;
        case 2:
            sink.SetSourcePath(u"/src/file");
            sink.NotifyFileChanged(u"/src/file");
            break;
        case 3:
            sink.SetLabel(i % 2 ? "one" : "two");
            break;
        default:
            sink.ResetStop();
            break;
        }
    }
    phase.store(1);
    while (phase.load() != 2)
        std::this_thread::yield();
    // The checker no longer opens sections: depth 0 from here on.
    sink.ResetStop();
    const int changesBefore = changes.load();
    sink.SetSourcePath(u"/src/file");
    sink.NotifyFileChanged(u"/src/file");
    while (changes.load() == changesBefore)
        std::this_thread::yield();
    const int stopsBefore = stops.load();
    sink.RequestStop(true, "hard-asker");
    while (stops.load() == stopsBefore)
        std::this_thread::yield();
    phase.store(3);
    checker.join();
}
