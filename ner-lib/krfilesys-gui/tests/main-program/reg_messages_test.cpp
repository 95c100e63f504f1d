// The registered messages: eighteen distinct numbers in the registered range, the same number
// on every later registration of the name (by this code or by anyone else, any letter case) and
// after the window layer was shut down and started again; the process-wide mutexes and the tip
// anchors.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"

namespace NER::gui::test {
namespace {

// The tests check the name table, the struct that KrRegMsgs() returns and fresh
// RegisterWindowMessageW calls against one another, then post one of the numbers through a real
// message queue. The fixture adds nothing of its own: the backend, the handler map and the window
// helpers come from GuiTest.
class RegMessages : public GuiTest {};

TEST_F(RegMessages, EighteenDistinctNumbersThatEveryLaterRegistrationOfTheNameGives) {
    const KrRegisteredMessages& m = KrRegMsgs();
    EXPECT_EQ(&m, &KrRegMsgs()) << "registered once";
    std::set<UINT> numbers;
    std::set<std::u16string> names;
    for (const KrRegisteredMessageName& n : g_aKrRegisteredMessageNames) {
        // The member pointer in the row picks the struct field for that name, so a row tied to the
        // wrong field fails the lookup by name below.
        const UINT value = m.*n.m_pValue;
        SCOPED_TRACE(std::string(NerWideToUtf8(CStringW(n.m_szName)).GetString()));
        EXPECT_GE(value, 0xC000u);
        EXPECT_LE(value, 0xFFFFu);
        EXPECT_TRUE(numbers.insert(value).second) << "unique";
        EXPECT_TRUE(names.insert(n.m_szName).second);
        EXPECT_EQ(value, RegisterWindowMessageW(n.m_szName)) << "a second lookup gives the same number";
        std::u16string upper = n.m_szName;
        // Only ASCII letters change: "TaskbarCreated" becomes "TASKBARCREATED", while underscores
        // stay as they are.
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - 32);
        EXPECT_EQ(value, RegisterWindowMessageW(upper.c_str())) << "names compare without case";
    }
    EXPECT_EQ(static_cast<size_t>(kKrRegisteredMessageCount), numbers.size());
    // The loop would pass if table and struct shared a misspelled name; these literals pin the
    // spelling that other programs register.
    EXPECT_EQ(m.m_uTaskbarCreated, RegisterWindowMessageW(u"TaskbarCreated"));
    EXPECT_EQ(m.m_uDisableAutoUpdate, RegisterWindowMessageW(u"_KR_MSG_UWM_DISABLE_AUTOUPDATE"));
    EXPECT_EQ(m.m_uProgress, RegisterWindowMessageW(u"_KR_MSG_UWM_PROGRESS"));
}

TEST_F(RegMessages, TheNumbersHoldAcrossARestartOfTheWindowLayer) {
    const UINT before = KrRegMsgs().m_uAutoUpdate;
    NerGuiShutdown();
    ASSERT_TRUE(NerGuiInitialize(&m_backend));
    EXPECT_EQ(before, RegisterWindowMessageW(u"_KR_MSG_UWM_AUTOUPDATE"));
}

TEST_F(RegMessages, TheMessagesReachAWindowAsTheNumbersSay) {
    UINT got = 0;
    WPARAM wp = 0;
    // The number is known only at run time, so the handler is found by map key. It captures locals
    // by reference and must not run after this test returns.
    Handlers()[KrRegMsgs().m_uAutoUpdate] = [&](HWND, UINT m, WPARAM w, LPARAM, LRESULT& r) {
        got = m;
        wp = w;
        r = 0;
        return true;
    };
    HWND h = MakeTop("frame");
    ASSERT_TRUE(PostMessageW(h, KrRegMsgs().m_uAutoUpdate, 1, 0));
    Pump();
    EXPECT_EQ(KrRegMsgs().m_uAutoUpdate, got);
    EXPECT_EQ(1u, wp);
    DestroyWindow(h);
}

TEST_F(RegMessages, TheMutexesAndTipAnchorsAreTheSystemsOwn) {
    EXPECT_EQ(&KrAccountsMutex(), &KrAccountsMutex());
    EXPECT_EQ(std::u16string(u"Local\\KrAccounts"), std::u16string(KrAccountsMutex().GetName().GetString()));
    EXPECT_EQ(0, KrAccountsMutex().GetLockCount()) << "nobody owns it before the first lock";
    EXPECT_TRUE(KrRunJobCountMutex().GetName().StartsWith(u"Global\\KrRunJobCnt"));
    // Rows are compared by index, so order counts. If the count grows without a new row here, the
    // missing row is filled with zeros.
    const int want[kKrTipAnchorCount][2] = {{1057, 667}, {1059, 668}, {901, 670}, {907, 671}};
    for (int i = 0; i < kKrTipAnchorCount; ++i) {
        EXPECT_EQ(want[i][0], g_aTipAnchors[i].m_nCtrlId);
        EXPECT_EQ(want[i][1], g_aTipAnchors[i].m_nTextId);
    }
}

} // namespace
} // namespace NER::gui::test
