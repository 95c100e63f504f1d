// The COM identity of toolkit windows: external and internal references, the window's own
// destruction when only internal ones remain, on the window's own thread, and the deletion
// once its parts let go.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace NER::gui::test {
namespace {

// Atomic because the object may be released, and its window messages handled, on a thread other
// than the one that checks.
std::atomic<int> g_deleted{0};
std::atomic<DWORD> g_destroyedOn{0};
std::atomic<int> g_destroys{0};
int g_reportsFalse = 0;

// Counts only the reports whose expression text is FALSE; other assertions, and those without a
// text, pass uncounted.
int CountFalse(const char*, int, int, const char16_t* expr, int) {
    if (expr != nullptr && std::u16string(expr) == u"FALSE")
        ++g_reportsFalse;
    return 1;
}

class CTestHost : public CNerUIWindowT<CTestHost> {
public:
    // Counting comes first, so a second deletion set off by the references below would show as 2.
    ~CTestHost() override {
        ++g_deleted;
        if (m_releaseInDestructor) {
            // References taken and dropped while the object goes do not delete it again.
            AddRef();
            Release();
        }
    }
    BEGIN_MSG_MAP(CTestHost)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(CNerUIWindowT<CTestHost>)
    END_MSG_MAP()

    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        g_destroyedOn = NerPlatformThreadId();
        ++g_destroys;
        // Left unhandled so that the message goes on through the chained map to the base class,
        // which has its own work at destruction.
        bHandled = FALSE;
        return 0;
    }
    bool m_releaseInDestructor = false;
};

class UIWindowIdentity : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_deleted = 0;
        g_destroys = 0;
        g_destroyedOn = 0;
        g_reportsFalse = 0;
        NerSetAssertHook(&CountFalse);
    }
    void TearDown() override {
        NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }
    // The caller gets one external reference and has to release it. The creation is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    CTestHost* MakeHost() {
        auto* host = new CTestHost;
        host->AddRef();
        RECT r{0, 0, 200, 100};
        EXPECT_NE(nullptr, host->Create(nullptr, &r, u"host", WS_OVERLAPPEDWINDOW));
        return host;
    }
};

TEST_F(UIWindowIdentity, AnObjectWithoutWindowOrPartsGoesWithItsLastHolder) {
    auto* host = new CTestHost;
    // A new object starts at a count of 0, so the first holder makes it 1 and its release ends the
    // object, with no window to destroy.
    EXPECT_EQ(1u, host->AddRef());
    EXPECT_EQ(0u, host->Release());
    EXPECT_EQ(1, g_deleted.load());
    EXPECT_EQ(0, g_destroys.load());
}

TEST_F(UIWindowIdentity, TheLastExternalReleaseDestroysTheWindowAndThePartsEndTheObject) {
    CTestHost* host = MakeHost();
    HWND h = host->m_hWnd;
    INerWindowCallQueue* queue = host->GetCallQueue();
    queue->AddRef(); // another thread's hold on the queue: an internal reference
    EXPECT_EQ(3, host->m_nInternalRefsCount.load())
        << "the window's own, the drop target's registration and the queue's";
    // The only external reference goes, which destroys the window. The references of the window
    // and the drop target go with it, and the queue's is left.
    host->Release();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(1, g_destroys.load());
    EXPECT_EQ(0, g_deleted.load()) << "the part still holds the object";
    queue->Release();
    EXPECT_EQ(1, g_deleted.load());
}

TEST_F(UIWindowIdentity, AnInternalReleaseDoesNotDestroyTheWindow) {
    CTestHost* host = MakeHost();
    HWND h = host->m_hWnd;
    INerWindowCallQueue* queue = host->GetCallQueue();
    queue->AddRef();
    queue->AddRef();
    // One of two internal references goes while the host still has its external one, so nothing
    // may happen to the window.
    queue->Release();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(0, g_destroys.load());
    // Only internal references left now: the external release destroys.
    host->Release();
    EXPECT_FALSE(IsWindow(h));
    queue->Release();
    EXPECT_EQ(1, g_deleted.load());
}

TEST_F(UIWindowIdentity, QueryInterfaceAnswersOnlyIUnknownAndContainedPartsCountAtTheOwner) {
    CTestHost* host = MakeHost();
    // Starts as something other than null, to show that a refused query clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, host->QueryInterface(IID_IDropTarget, &p));
    EXPECT_EQ(nullptr, p);
    // This count takes in external and internal references alike: 1 external and 2 internal here,
    // and 4 once the queue is held below.
    EXPECT_EQ(3, host->m_nRefsCount.load())
        << "the holder's, the window's own and the drop target's registration";
    auto* queue = static_cast<CNerWindowCallQueue*>(host->GetCallQueue());
    queue->AddRef();
    EXPECT_EQ(0, queue->m_nRefsCount.load()) << "a contained identity never changes its own count";
    EXPECT_EQ(4, host->m_nRefsCount.load());
    queue->Release();
    host->m_releaseInDestructor = true;
    // The window goes first while the external reference still holds the object, so the release
    // after it is the last one and runs the destructor with its extra AddRef and Release.
    DestroyWindow(host->m_hWnd);
    host->Release();
    EXPECT_EQ(1, g_deleted.load());
}

TEST_F(UIWindowIdentity, TheLastExternalReleaseOnAWorkerDestroysTheWindowOnItsOwnThread) {
    CTestHost* host = MakeHost();
    HWND h = host->m_hWnd;
    INerWindowCallQueue* queue = host->GetCallQueue();
    queue->AddRef();
    std::thread worker([host]() { host->Release(); });
    // Joined before any check, so whatever the worker's release did is done and the counters can
    // be read.
    worker.join();
    EXPECT_EQ(0, g_reportsFalse) << "no destruction was tried on the wrong thread";
    EXPECT_TRUE(IsWindow(h)) << "the destruction waits for the window's thread";
    EXPECT_EQ(0, g_deleted.load());
    // Only now does the window's own thread get to handle the destruction the worker's release
    // asked for.
    Pump();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(NerPlatformThreadId(), g_destroyedOn.load());
    EXPECT_EQ(0, g_deleted.load()) << "the queue's holder still keeps the object";
    queue->Release();
    EXPECT_EQ(1, g_deleted.load());
}

} // namespace
} // namespace NER::gui::test
