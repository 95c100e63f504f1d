// Thread message filters driven by the thread's own hooks: a filter of kind 0 sees every
// message taken from the thread's queue (WH_GETMESSAGE), also in modal loops the program does
// not own, and may consume it (it is dispatched as WM_NULL); a filter of kind 1 sees the
// messages sent to the thread's windows (WH_CALLWNDPROC) and only watches them. The newest
// filter of a thread is asked first; adding one twice moves it to the front.
//
// A thread's entries and hooks go when its message queue goes, so a later thread that gets
// the same id never calls filters of objects that ended with the first one.
//
// Threads: any thread registers filters for itself; one lock guards the registry and is let
// go before filters run, so a filter may add or remove filters while it runs.
#pragma once

#include "platform-gui/api/win32.h"
#include "windows-gui/atl/atl-app.h"

namespace NER {

// A filter that removes itself from both kinds of its thread when destroyed.
class CNerMessageFilter : public WTL::CMessageFilter {
public:
    ~CNerMessageFilter() override;
};

void NerAddThreadMessageFilter(WTL::CMessageFilter* filter, int kind);
void NerRemoveThreadMessageFilter(WTL::CMessageFilter* filter, int kind);
inline void NerAddGetMessageFilter(WTL::CMessageFilter* filter) {
    NerAddThreadMessageFilter(filter, 0);
}
inline void NerAddCallWndProcFilter(WTL::CMessageFilter* filter) {
    NerAddThreadMessageFilter(filter, 1);
}
inline void NerRemoveMessageFilter(WTL::CMessageFilter* filter) {
    NerRemoveThreadMessageFilter(filter, 0);
    NerRemoveThreadMessageFilter(filter, 1);
}

// How many filters of a kind the registry holds for a thread (for diagnosis and tests).
size_t NerGetThreadMessageFilterCount(DWORD threadId, int kind);

} // namespace NER

using NER::CNerMessageFilter;
using NER::NerAddCallWndProcFilter;
using NER::NerAddGetMessageFilter;
using NER::NerAddThreadMessageFilter;
using NER::NerRemoveMessageFilter;
using NER::NerRemoveThreadMessageFilter;
