// The common frame part: the menu bar's six distinct empty popups with their localised titles
// (filling one leaves the others as they were), the placement it starts from, its release
// (closing mark, icons destroyed), the element forwarders over toolkit elements (visibility,
// enabling, captions and tooltips by string id, an empty reference changing nothing) and the
// operations of later parts that note "not in this build" once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/tests/support/frame_stand_in.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/language.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace NER::gui::test {
namespace {

std::string U8(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

// Lets a text that is held by id find its words in the localised strings. SetUp installs it, since
// the tooltip test reads its text back through the id.
bool Translate(int id, CStringW& text) {
    text = CLocalizedString::LookupString(id);
    return true;
}

// The event callback has no parameter for a context of the test's own, so the events are collected
// in a static.
std::vector<DWORD>& NameChanges() {
    static std::vector<DWORD> events;
    return events;
}
// The hook's range admits a single event code, so the number of entries is the number of name
// changes.
void OnWinEvent(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
    NameChanges().push_back(event);
}

// A window of the toolkit that hosts one element.
class CHost : public CNerUIWindowT<CHost> {};

// The frame side: only what the common part needs to exist.
using TestFrame = FrameStandIn;

class MainFrmCommon : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        KrRegisterBuiltInStrings();
        SetTextIDTranslator(&Translate);
    }
    void TearDown() override {
        SetTextIDTranslator(nullptr);
        // ReleaseResources sets this process-wide mark, and a later test that expects it clear
        // would fail if it stayed.
        g_bKrMainFrameClosing.store(false);
        GuiTest::TearDown();
    }
};

// Reads a title by position, cut at 127 characters. The zeroed buffer makes a failed read come
// back as an empty string.
std::string MenuText(HMENU menu, int pos) {
    char16_t buf[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(pos), buf, 128, MF_BYPOSITION);
    return U8(CStringW(buf));
}

TEST_F(MainFrmCommon, TheMenuBarHasSixDistinctEmptyPopupsWithTheirTitles) {
    HMENU bar = nullptr;
    KrMainFrmCommon::CreateMenuBar(bar);
    ASSERT_NE(nullptr, bar);
    ASSERT_EQ(6, GetMenuItemCount(bar));
    const std::vector<std::string> titles = {"Job", "All", "View", "Action", "Tools", "Help"};
    std::vector<HMENU> popups;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(titles[static_cast<size_t>(i)], MenuText(bar, i)) << i;
        HMENU p = GetSubMenu(bar, i);
        ASSERT_NE(nullptr, p) << i;
        EXPECT_EQ(0, GetMenuItemCount(p)) << i;
        // Comparing with the popups collected so far covers each pair once.
        for (HMENU q : popups)
            EXPECT_NE(q, p) << "every position has a popup of its own";
        popups.push_back(p);
    }
    // Filling "All" (as the frame does when it opens) leaves "Job" empty.
    ASSERT_TRUE(AppendMenuW(popups[KR_MENU_ALL], MF_STRING, 908, u"Analyze All"));
    EXPECT_EQ(1, GetMenuItemCount(popups[KR_MENU_ALL]));
    EXPECT_EQ(0, GetMenuItemCount(popups[KR_MENU_JOB]));
    // Destroying the bar also destroys the popups attached to it, so they need no calls of their
    // own.
    DestroyMenu(bar);
}

TEST_F(MainFrmCommon, TheTitlesFollowTheLanguage) {
    testutil::TempFolder folder("kr-menulang");
    // The file translates two of the titles. "Job" is left out on purpose of the check below,
    // which expects a string without a translation to stay English.
    testutil::WriteAll(folder.Path("fr-francais.pls"), "Menu_Tools \"Outils\"\nMenu_Help \"Aide\"\n");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(CLocalizedString::LoadLanguage(u"fr-francais", folder.W(), false, eErr, sErr)) << U8(sErr);
    HMENU bar = nullptr;
    KrMainFrmCommon::CreateMenuBar(bar);
    // The titles were copied into the menu when it was made, so they stay French after this.
    // Resetting before the next ASSERT keeps an early return from leaving French on for later
    // tests.
    CLocalizedString::ResetToEnglish();
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ("Job", MenuText(bar, KR_MENU_JOB));
    EXPECT_EQ("Outils", MenuText(bar, KR_MENU_TOOLS));
    EXPECT_EQ("Aide", MenuText(bar, KR_MENU_HELP));
    DestroyMenu(bar);
}

TEST_F(MainFrmCommon, ConstructionPlacesTheWindowInsideTheWorkAreaAndReleaseDestroysTheIcons) {
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    TestFrame frame;
    // 44 is the size of WINDOWPLACEMENT: three 4-byte fields, two points and a rectangle, 12 + 16
    // + 16. The Windows placement calls expect the length to be set.
    EXPECT_EQ(44u, frame.m_wpSaved.length);
    EXPECT_EQ(0u, frame.m_wpSaved.flags);
    EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), frame.m_wpSaved.showCmd);
    // The window starts 100 pixels inside the work area on each side. A work area of 0,0 to
    // 1280,1024 gives 100,100 to 1180,924.
    EXPECT_EQ(work.left + 100, frame.m_wpSaved.rcNormalPosition.left);
    EXPECT_EQ(work.top + 100, frame.m_wpSaved.rcNormalPosition.top);
    EXPECT_EQ(work.right - 100, frame.m_wpSaved.rcNormalPosition.right);
    EXPECT_EQ(work.bottom - 100, frame.m_wpSaved.rcNormalPosition.bottom);
    EXPECT_FALSE(frame.m_bShutdownDone);
    EXPECT_FALSE(frame.m_bFirstIdleDone);
    EXPECT_EQ(-1, frame.m_nBalloonCounter);

    // The release destroys the icons it finds, and shared stock icons must not be destroyed, so
    // the frame gets copies. Slots 0 and 5 are filled and the others stay null, which the release
    // has to cope with.
    frame.m_aIcons[0] = CopyIcon(LoadIconW(nullptr, IDI_WARNING));
    frame.m_aIcons[5] = CopyIcon(LoadIconW(nullptr, IDI_ERROR));
    ASSERT_NE(nullptr, frame.m_aIcons[0]);
    EXPECT_FALSE(g_bKrMainFrameClosing.load());
    frame.ReleaseResources();
    EXPECT_TRUE(g_bKrMainFrameClosing.load()) << "the update thread's sign to end";
    for (HICON h : frame.m_aIcons)
        EXPECT_EQ(nullptr, h);
}

TEST_F(MainFrmCommon, TheForwardersShowEnableAndLabelTheReferencedElement) {
    CNerRefPtr<CNerUIText> text(new CNerUIText(u"Pause"));
    KrUIElementRef ref;
    // The reference holds raw pointers; the smart pointer above keeps the element alive while they
    // are used.
    ref.m_pElement = text.operator->();
    ref.m_pText = text.operator->();
    struct Case {
        int caption;
        const char* captionText;
        int tip;
        const char* tipText;
    };
    const Case cases[] = {{17, "Resume", 255, "Paused. Click here to resume"},
                          {16, "Pause", 256, "Temporarily suspend Analyze or Sync"}};
    // The element starts as "Pause", so "Resume" comes first and both passes really change the
    // caption.
    for (const Case& c : cases) {
        KrMainFrmCommon::SetElementCaptionById(ref, c.caption);
        KrMainFrmCommon::SetElementTooltipById(ref, c.tip);
        EXPECT_EQ(c.captionText, U8(text->GetText()));
        // The tooltip keeps its id, and its text is looked up from that id by the translator.
        EXPECT_EQ(c.tip, text->GetTooltipText().GetID());
        EXPECT_EQ(c.tipText, U8(text->GetTooltipText().GetText()));
    }
    // Starting with false and going back to it makes both settings change in both directions.
    for (bool b : {false, true, false}) {
        KrMainFrmCommon::ShowElement(ref, b);
        EXPECT_EQ(b, text->IsVisible());
        KrMainFrmCommon::EnableElement(ref, b);
        EXPECT_EQ(b, text->IsEnabled());
        EXPECT_EQ(b, KrMainFrmCommon::IsElementEnabled(ref));
    }
    const KrUIElementRef empty;
    EXPECT_EQ(nullptr, empty.m_pElement);
    EXPECT_EQ(nullptr, empty.m_pNative);
    EXPECT_EQ(nullptr, empty.m_pText);
    // With its three pointers null, the four setters must return without touching an element.
    KrMainFrmCommon::ShowElement(empty, true);
    KrMainFrmCommon::EnableElement(empty, true);
    KrMainFrmCommon::SetElementCaptionById(empty, 16);
    KrMainFrmCommon::SetElementTooltipById(empty, 256);
    EXPECT_FALSE(KrMainFrmCommon::IsElementEnabled(empty)) << "an empty reference is never enabled";
}

TEST_F(MainFrmCommon, AChangedCaptionRaisesTheNameChangeOfTheElementAndAnUnchangedOneNone) {
    auto* host = new CHost;
    // This reference keeps the host object alive past DestroyWindow, until the Release at the end.
    host->AddRef();
    auto* text = new CNerUIText(u"Pause");
    host->GetRootPane()->AddPage(text);
    RECT r{0, 0, 200, 60};
    ASSERT_NE(nullptr, host->Create(nullptr, &r, u"frame", WS_POPUP | WS_VISIBLE));
    // Delivers what creating the window queued, so that events from the creation are not counted
    // as caption changes.
    Pump();
    NameChanges().clear();
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                         &OnWinEvent, 0, 0, WINEVENT_INCONTEXT);
    ASSERT_NE(nullptr, hook);
    KrUIElementRef ref;
    // The native and the text pointer name the same element, so a forwarder that announced the
    // name by itself would add a second event to the element's own.
    ref.m_pElement = text;
    ref.m_pNative = text;
    ref.m_pText = text;
    KrMainFrmCommon::SetElementCaptionById(ref, 17); // "Resume"
    Pump();
    const size_t afterChange = NameChanges().size();
    KrMainFrmCommon::SetElementCaptionById(ref, 17);
    Pump();
    UnhookWinEvent(hook);
    EXPECT_EQ(1u, afterChange) << "one announcement of the new name, not one more for the reference";
    EXPECT_EQ(afterChange, NameChanges().size()) << "the same caption again changes no name";
    EXPECT_EQ("Resume", U8(text->GetText()));
    DestroyWindow(host->m_hWnd);
    host->Release();
}

TEST_F(MainFrmCommon, LaterPartsNoteOnceThatTheyAreNotInThisBuild) {
    testutil::MainLogFile log;
    // The note is written once per process and name, so an earlier test that caused it would
    // otherwise leave this log empty.
    KrResetNotInThisBuildForTesting();
    TestFrame frame;
    MSG msg{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(frame.TranslateKey(&msg));
    }
    const std::string text = log.Text();
    for (const char* name : {"KrMainFrmCommon::TranslateKey"}) {
        const std::string line = std::string(name) + ": not in this build\n";
        // Finding the line and then searching again from one character later shows that three
        // calls wrote it exactly once.
        const size_t at = text.find(line);
        ASSERT_NE(std::string::npos, at) << line << text;
        EXPECT_EQ(std::string::npos, text.find(line, at + 1)) << "once: " << line;
    }
}

} // namespace
} // namespace NER::gui::test
