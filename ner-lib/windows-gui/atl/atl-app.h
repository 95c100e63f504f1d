// The message loop of a thread in the shape of WTL's: message filters asked before a message
// is translated and dispatched (the newest first), idle handlers run when the queue has
// emptied, and a loop per thread that the application module finds by thread.
//
// Threads: a loop and its filters belong to the thread that runs it; the module's table of
// loops is safe from any thread.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform/thread.h"

namespace WTL {

class CMessageFilter {
public:
    virtual ~CMessageFilter() = default;
    virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
};

class CIdleHandler {
public:
    virtual ~CIdleHandler() = default;
    virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
public:
    virtual ~CMessageLoop() = default;

    BOOL AddMessageFilter(CMessageFilter* pMessageFilter) {
        m_aMsgFilter.push_back(pMessageFilter);
        return TRUE;
    }
    BOOL RemoveMessageFilter(CMessageFilter* pMessageFilter) { return Remove(m_aMsgFilter, pMessageFilter); }
    BOOL AddIdleHandler(CIdleHandler* pIdleHandler) {
        m_aIdleHandler.push_back(pIdleHandler);
        return TRUE;
    }
    BOOL RemoveIdleHandler(CIdleHandler* pIdleHandler) { return Remove(m_aIdleHandler, pIdleHandler); }

    // Runs until WM_QUIT; its wParam is the answer.
    int Run() {
        bool bDoIdle = true;
        int nIdleCount = 0;
        for (;;) {
            while (bDoIdle && !::PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) {
                if (!OnIdle(nIdleCount++))
                    bDoIdle = false;
            }
            BOOL bRet = ::GetMessageW(&m_msg, nullptr, 0, 0);
            if (bRet == -1)
                continue;
            if (!bRet)
                break;
            if (!PreTranslateMessage(&m_msg)) {
                ::TranslateMessage(&m_msg);
                ::DispatchMessageW(&m_msg);
            }
            if (IsIdleMessage(&m_msg)) {
                bDoIdle = true;
                nIdleCount = 0;
            }
        }
        return static_cast<int>(m_msg.wParam);
    }

    // Messages that leave the thread idle as it was do not start the idle handlers again.
    static BOOL IsIdleMessage(MSG* pMsg) {
        switch (pMsg->message) {
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
        case WM_PAINT:
        case 0x0118: // the caret's blink timer
            return FALSE;
        default:
            return TRUE;
        }
    }

    virtual BOOL PreTranslateMessage(MSG* pMsg) {
        // Walked on a copy, newest first: a filter may remove itself or others.
        std::vector<CMessageFilter*> filters = m_aMsgFilter;
        for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
            if (std::find(m_aMsgFilter.begin(), m_aMsgFilter.end(), *it) == m_aMsgFilter.end())
                continue;
            if ((*it)->PreTranslateMessage(pMsg))
                return TRUE;
        }
        return FALSE;
    }

    virtual BOOL OnIdle(int /*nIdleCount*/) {
        std::vector<CIdleHandler*> handlers = m_aIdleHandler;
        for (CIdleHandler* h : handlers)
            if (std::find(m_aIdleHandler.begin(), m_aIdleHandler.end(), h) != m_aIdleHandler.end())
                h->OnIdle();
        return FALSE;
    }

    std::vector<CMessageFilter*> m_aMsgFilter;
    std::vector<CIdleHandler*> m_aIdleHandler;
    MSG m_msg{};

private:
    template <class P>
    static BOOL Remove(std::vector<P*>& list, P* p) {
        auto it = std::find(list.begin(), list.end(), p);
        if (it == list.end())
            return FALSE;
        list.erase(it);
        return TRUE;
    }
};

// The application module: the message loop of each thread that runs one.
class CAppModule {
public:
    BOOL AddMessageLoop(CMessageLoop* pMsgLoop) {
        std::lock_guard<std::mutex> g(m_lock);
        DWORD tid = NerPlatformThreadId();
        if (m_loops.count(tid))
            return FALSE;
        m_loops[tid] = pMsgLoop;
        return TRUE;
    }
    BOOL RemoveMessageLoop() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_loops.erase(NerPlatformThreadId()) != 0;
    }
    CMessageLoop* GetMessageLoop(DWORD dwThreadID = NerPlatformThreadId()) const {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_loops.find(dwThreadID);
        return it == m_loops.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex m_lock;
    std::map<DWORD, CMessageLoop*> m_loops;
};

} // namespace WTL

using WTL::CAppModule;
using WTL::CIdleHandler;
using WTL::CMessageFilter;
using WTL::CMessageLoop;
