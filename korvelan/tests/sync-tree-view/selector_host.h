// The shared panes' tests: the real sync tree view selector in a host window of its own, with
// one job's view added and made current, on top of the sync view tests' profile, texts and jobs.
//
// Threads: the test's thread is the UI thread.
#pragma once

#include <gtest/gtest.h>

#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/tests/support/sync_view_host.h"

namespace korvelantest {

class SelectorHostTest : public SyncViewTest {
protected:
    void SetUp() override {
        SyncViewTest::SetUp();
        m_selector = new CSyncTreeDlgSelector();
    }
    void TearDown() override {
        TearDownSelector();
        m_selector = nullptr;
        SyncViewTest::TearDown();
    }

    // The shown selector's window destroyed and its view let go; a fresh selector in its place.
    void TearDownSelector() {
        if (m_selHost != nullptr) {
            if (::IsWindow(m_selHost->m_hWnd))
                ::DestroyWindow(m_selHost->m_hWnd);
            Pump();
            m_selHost->Release();
            m_selHost = nullptr;
        }
        m_selView = nullptr;
        m_selector = new CSyncTreeDlgSelector();
    }

    // The selector shown (its window made, so its panes exist) with the job's view current.
    CSyncTreeDlgV10* ShowSelector(CSyncJobFromList* pJob) {
        m_selHost = new CSyncViewHostWindow;
        m_selHost->AddRef();
        m_selHost->GetRootPane()->AddPage(m_selector);
        RECT r{0, 0, 900, 500};
        EXPECT_NE(nullptr, m_selHost->Create(nullptr, &r, u"selector", WS_POPUP | WS_VISIBLE));
        Settle();
        m_selView = new CSyncTreeDlgV10(pJob);
        m_selView->SetFrame(&m_frame);
        EXPECT_TRUE(m_selector->AddView(pJob, m_selView));
        EXPECT_TRUE(m_selector->SetCurrentJob(pJob));
        Settle();
        return m_selView.p;
    }

    CNerRefPtr<CSyncTreeDlgSelector> m_selector;
    CSyncViewHostWindow* m_selHost = nullptr;
    CNerRefPtr<CSyncTreeDlgV10> m_selView;
};

} // namespace korvelantest
