// COM without a run time: the class table, the accessibility tokens and window events.
#include <gtest/gtest.h>

#include <thread>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"

namespace NER::gui::test {
namespace {

// Follows the references to one static object through the class table and the accessibility
// tokens, and writes window events down as text lines. The object is shared by the tests and its
// count is not reset between them, so a test gives back what it takes and compares with the count
// it started from.
constexpr CLSID kTestClass = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};

// The count starts at 1 for the static object itself, and Release does not delete. It is a plain
// int: the thread below touches it while the test waits in join.
struct Counted : IUnknown {
    int refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
};

Counted g_object;

// QueryInterface adds the reference, so the caller of CoCreateInstance owns one.
HRESULT MakeTest(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    return g_object.QueryInterface(iid, ppv);
}

std::vector<std::string> g_events;
// EVENT_OBJECT_FOCUS (0x8005) on OBJID_CLIENT (-4), raised by the thread that runs this callback,
// gives "32773 -4 same".
void OnEvent(HWINEVENTHOOK, DWORD event, HWND, LONG idObject, LONG, DWORD thread, DWORD) {
    g_events.push_back(std::to_string(event) + " " + std::to_string(idObject) + " " +
                       (thread == NerPlatformThreadId() ? "same" : "other"));
}

class GuiCom : public GuiTest {};

TEST_F(GuiCom, CoCreateInstanceServesRegisteredClassesOnly) {
    EXPECT_EQ(S_OK, OleInitialize(nullptr));
    void* p = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
    EXPECT_EQ(nullptr, p);
    NerRegisterComClass(kTestClass, &MakeTest);
    EXPECT_EQ(S_OK, CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p));
    EXPECT_EQ(&g_object, p);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(kTestClass, &g_object, CLSCTX_ALL, IID_IUnknown, &p));
    // The class is registered at this point, but the table does not serve a request for a local
    // server alone.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p));
    // A null function takes the class out again, which leaves the table without it for later
    // tests.
    NerRegisterComClass(kTestClass, nullptr);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p));
    g_object.Release();
    OleUninitialize();
}

TEST_F(GuiCom, LresultFromObjectHoldsAReferenceUntilRedeemedOnce) {
    int before = g_object.refs;
    LRESULT token = LresultFromObject(IID_IUnknown, 0, &g_object);
    EXPECT_GT(token, 0);
    EXPECT_EQ(before + 1, g_object.refs);
    void* p = nullptr;
    EXPECT_EQ(S_OK, ObjectFromLresult(token, IID_IUnknown, 0, &p));
    EXPECT_EQ(&g_object, p);
    // From a count of 1, the token makes it 2, redeeming leaves it at 2, and the Release below
    // brings it back to 1.
    EXPECT_EQ(before + 1, g_object.refs) << "the token's reference became the caller's";
    EXPECT_EQ(E_INVALIDARG, ObjectFromLresult(token, IID_IUnknown, 0, &p));
    g_object.Release();
    // A token nobody redeems is released when its thread's queue goes.
    std::thread t([]() { LresultFromObject(IID_IUnknown, 0, &g_object); });
    t.join();
    EXPECT_EQ(before, g_object.refs);
}

TEST_F(GuiCom, WinEventsReachHooksInContextOrFromTheHookersQueue) {
    g_events.clear();
    HWND a = MakeTop("a");
    EXPECT_FALSE(IsWinEventHookInstalled(EVENT_OBJECT_FOCUS));
    HWINEVENTHOOK h = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, &OnEvent, 0, 0,
                                      WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(nullptr, h);
    EXPECT_TRUE(IsWinEventHookInstalled(EVENT_OBJECT_FOCUS));
    NotifyWinEvent(EVENT_OBJECT_FOCUS, a, OBJID_CLIENT, CHILDID_SELF);
    // Outside the hook's range, which begins and ends at the focus event, so it leaves no line.
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, a, OBJID_CLIENT, CHILDID_SELF);
    std::thread t([a]() { NotifyWinEvent(EVENT_OBJECT_FOCUS, a, OBJID_WINDOW, CHILDID_SELF); });
    t.join();
    // The hooking thread's own event has already been delivered, without a pump, although the hook
    // is out of context.
    EXPECT_EQ(1u, g_events.size()) << "the other thread's event waits for this thread's queue";
    Pump();
    std::vector<std::string> expected{"32773 -4 same", "32773 0 other"};
    EXPECT_EQ(expected, g_events);
    EXPECT_TRUE(UnhookWinEvent(h));
    EXPECT_FALSE(UnhookWinEvent(h));
}

} // namespace
} // namespace NER::gui::test
