// The taskbar button and jump list on a display without taskbar buttons: every operation
// succeeds and does nothing, whatever version the system reports, and no shell object is made
// even when a class of that name is there to be made.
#include <gtest/gtest.h>

#include <functional>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerTaskbar.h"

namespace NER::gui::test {
namespace {

int g_made = 0;

HRESULT CountingFactory(IUnknown*, REFIID, void** ppv) {
    ++g_made;
    *ppv = nullptr;
    return E_NOINTERFACE;
}

class GuiTaskbar : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_made = 0;
        // Were the operations to reach for the shell's objects, these would count them.
        NerRegisterComClass(CLSID_TaskbarList, &CountingFactory);
        NerRegisterComClass(CLSID_DestinationList, &CountingFactory);
    }
    void TearDown() override {
        NerRegisterComClass(CLSID_TaskbarList, nullptr);
        NerRegisterComClass(CLSID_DestinationList, nullptr);
        GuiTest::TearDown();
    }
};

TEST_F(GuiTaskbar, TheLayerHasNoTaskbarButtonsWhateverTheVersion) {
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExW(&v));
    EXPECT_GE(v.dwMajorVersion, 7u) << "a version test would take the feature as there";
    EXPECT_FALSE(NerGuiHasTaskbarButtons());
    CNerTaskbar taskbar;
    EXPECT_FALSE(taskbar.IsSupported());
    NerRegisterComClass(CLSID_TaskbarList, nullptr);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(S_FALSE, NerSetAppUserModelID(CStringW(u"Korvelan.Main")));
}

TEST_F(GuiTaskbar, EveryOperationSucceedsAndLeavesNothing) {
    HWND h = MakeTop("main", WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 200});
    struct Row {
        const char* what;
        std::function<bool(CNerTaskbar&)> run;
    } rows[] = {
        {"a task inserted with commit", [](CNerTaskbar& t) {
             return t.InsertTask(0, CStringW(u"Analyse A"), CStringW(), 1, CStringW(u"/analyse A"), true);
         }},
        {"a task past the end", [](CNerTaskbar& t) {
             return t.InsertTask(5, CStringW(u"B"), CStringW(u"tip"), -101, CStringW(u"/analyse B"), false);
         }},
        {"seventeen tasks", [](CNerTaskbar& t) {
             bool all = true;
             for (int i = 0; i < 17; ++i)
                 all = t.AddTask(CStringW(u"T"), CStringW(), 0, CStringW(u"/x"), false) && all;
             return all;
         }},
        {"a separator", [](CNerTaskbar& t) { return t.AddTask(CStringW(), CStringW(), 0, CStringW(), true); }},
        {"the commit", [](CNerTaskbar& t) { return t.CommitJumpList() && t.Commit(); }},
        {"a rename with the arguments kept", [](CNerTaskbar& t) {
             return t.UpdateTask(CStringW(u"Analyse A"), CStringW(u"Analyse Z"), CStringW(), true);
         }},
        {"an icon for a title", [](CNerTaskbar& t) { return t.SetTaskIcon(CStringW(u"T"), 3, true); }},
        {"a removal past the count", [](CNerTaskbar& t) { return t.RemoveTaskAt(5, true); }},
        {"the taskbar list", [](CNerTaskbar& t) { return t.CreateTaskbarList(); }},
        {"the progress", [h](CNerTaskbar& t) {
             return t.CreateTaskbarList() && t.SetProgressState(h, TBPF_NORMAL) &&
                    t.SetProgressValue(h, 40, 100) && t.SetProgressState(h, TBPF_NOPROGRESS);
         }},
        {"the progress without a list", [h](CNerTaskbar& t) { return t.SetProgressValue(h, 1, 2); }},
        {"the destination list", [](CNerTaskbar& t) { return t.CreateDestinationList(); }},
        {"an app id", [](CNerTaskbar& t) { return t.SetAppID(CStringW(u"Korvelan.Main")); }},
        {"an empty app id", [](CNerTaskbar& t) { return t.SetAppID(CStringW()); }},
    };
    for (const Row& r : rows) {
        CNerTaskbar t;
        EXPECT_TRUE(r.run(t)) << r.what;
        EXPECT_EQ(0u, t.GetTaskCount()) << r.what;
        EXPECT_EQ(-1, t.FindSeparator(0)) << r.what;
        EXPECT_TRUE(t.GetAppID().IsEmpty()) << r.what;
        t.ReleaseAll();
    }
    EXPECT_EQ(0, g_made) << "no shell object was asked for";
    // The jump list's own name for the class answers the same.
    CNerJumpList list;
    EXPECT_TRUE(list.RemoveTaskAt(0, true));
    DestroyWindow(h);
}

} // namespace
} // namespace NER::gui::test
